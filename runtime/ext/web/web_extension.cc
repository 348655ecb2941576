/*
 * Assembles the web extension's description: its name, its JavaScript modules under their
 * "ext:web/" specifiers, and one flat list of native ops.
 */
#include "runtime/ext/web/web_extension.h"

#include "runtime/ext/web/web_ops.h"
#include "runtime/ext/web_js_gen.h"

namespace zrt::ext {

Extension MakeWebExtension() {
  Extension ext;
  ext.name = "web";
  ext.modules = {
      {"ext:web/messages.js", js::web::kMessagesJs},
      {"ext:web/00_infra.js", js::web::k00InfraJs},
      {"ext:web/01_dom_exception.js", js::web::k01DomExceptionJs},
      {"ext:web/02_event.js", js::web::k02EventJs},
      {"ext:web/02_structured_clone.js", js::web::k02StructuredCloneJs},
      {"ext:web/02_timers.js", js::web::k02TimersJs},
      {"ext:web/04_global_interfaces.js", js::web::k04GlobalInterfacesJs},
      {"ext:web/05_base64.js", js::web::k05Base64Js},
      {"ext:web/08_text_encoding.js", js::web::k08TextEncodingJs},
      {"ext:web/15_performance.js", js::web::k15PerformanceJs},
      {"ext:web/16_image_data.js", js::web::k16ImageDataJs},
  };
  // Each group is taken by value because the elements of an initializer list are const; the copy
  // is what allows its ops to be moved out.
  for (auto group : {TextOps(), ClockOps(), CloneOps(), ExceptionOps()}) {
    for (OpDecl& op : group) ext.ops.push_back(std::move(op));
  }
  return ext;
}

}  // namespace zrt::ext
