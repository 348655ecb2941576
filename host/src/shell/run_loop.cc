#include "host/src/shell/run_loop.h"

#include <utility>

#include "host/src/script/pump_swapchain_link.h"
#include "host/src/script/script_runtime.h"
#include "host/src/window/game_window.h"

namespace zantrel_host {

// The window loop runs every mode; script mode joins it through these links.
zb::Status RunLoop(App& app) {
  app.script.create = [](App& a, zplatform::window::LoopProxy proxy) {
    return CreateScriptRuntime(a, WakeLoop(std::move(proxy)));
  };
  app.script.run_frame = RunScriptFrame;
  app.script.resize = CallResizeHook;
  app.script.deliver_events = CallEventsHook;
  app.create_page_view = CreateOwnSwapchainView;
  return RunGameLoop(app);
}

}  // namespace zantrel_host
