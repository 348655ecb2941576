#include "host/src/shell/run_loop.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/src/hosting/page_view.h"
#include "host/src/process/logger.h"
#include "host/src/process/startup_marks.h"
#include "host/src/script/pump_swapchain_link.h"
#include "host/src/script/script_runtime.h"
#include "host/src/window/game_window.h"

namespace zantrel_host {
namespace {

// The composition target and the own swapchain, then the page layer and, in a page run, the wire.
zb::Status CreatePageView(App& app, uint32_t width, uint32_t height) {
  TRY(CreateOwnSwapchainView(app, width, height));
  PageHostingParts parts;
  parts.own_swapchain = static_cast<OwnSwapchainAdapter&>(*app.own_swapchain).swapchain();
  // The page wire draws on the back end the binding uses: the test host runs both on Null.
  const char* backend = std::getenv("KESTRINE_BACKEND");
  if (backend != nullptr && std::strcmp(backend, "noop") == 0) {
    parts.backend = zplatform::gpu::Backend::kNull;
  }
  return HostPage(app, width, height, std::move(parts));
}

}  // namespace

// The window loop runs every mode; script mode joins it through these links.
zb::Status RunLoop(App& app, std::unique_ptr<zrt::Runtime> prepared) {
  // Shared: the link is a copyable function; the runtime is taken by its one call.
  app.script.create = [prepared = std::make_shared<std::unique_ptr<zrt::Runtime>>(
                           std::move(prepared))](App& a, zplatform::window::LoopProxy proxy) {
    zb::Status created = CreateScriptRuntime(a, WakeLoop(std::move(proxy)), std::move(*prepared));
    // The runtime goes when the loop has ended, and the process right after it.
    if (a.script_runtime) a.script_runtime->runtime->LeaveHeapToProcessExit();
    Log(LogLevel::kDebug, "host", StartupMarksLine(StartupMarks()));
    return created;
  };
  app.script.run_frame = RunScriptFrame;
  app.script.resize = CallResizeHook;
  app.script.deliver_events = CallEventsHook;
  app.create_page_view = CreatePageView;
  return RunGameLoop(app);
}

}  // namespace zantrel_host
