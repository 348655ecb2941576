#include "runtime/ext/url/url_extension.h"

#include "runtime/ext/url_js_gen.h"

namespace zrt::ext {

Extension MakeUrlExtension() {
  Extension ext;
  ext.name = "url";
  ext.modules = {
      {"ext:url/messages.js", js::url::kMessagesJs},
      {"ext:url/00_url.js", js::url::k00UrlJs},
  };
  return ext;
}

}  // namespace zrt::ext
