/*
 * Describes the WebIDL extension as a name and two JavaScript modules, with no native ops to
 * register.
 */
#include "runtime/ext/webidl/webidl_extension.h"

#include "runtime/ext/webidl_js_gen.h"

namespace zrt::ext {

Extension MakeWebIdlExtension() {
  Extension ext;
  ext.name = "webidl";
  ext.modules = {
      {"ext:webidl/messages.js", js::webidl::kMessagesJs},
      {"ext:webidl/00_webidl.js", js::webidl::k00WebidlJs},
  };
  return ext;
}

}  // namespace zrt::ext
