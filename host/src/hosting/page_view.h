// The page view set-up after the own swapchain exists: with a page (a page run, product mode or
// --hud), the page layer; in a page run also its init script, the browser switches and the page
// wire with its pacer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "host/src/hosting/link_opener.h"
#include "platform/browser/switches.h"
#include "platform/browser/web_view.h"
#include "platform/gpu/adapter.h"

namespace zantrel_host {

struct App;

namespace presentation {
class OwnSwapchain;
}

struct PageHostingParts {
  // The swapchain the set-up made before (the wire presents through it).
  std::shared_ptr<presentation::OwnSwapchain> own_swapchain;
  // The page wire's WebGPU back end: Vulkan in the executable, Null where nothing is drawn.
  zplatform::gpu::Backend backend = zplatform::gpu::Backend::kVulkan;
  // Where off-origin addresses open; the desktop's handler when none is given.
  std::shared_ptr<LinkOpener> opener;
  std::string browser_executable{zplatform::browser::kChromiumPath};
};

// Builds the layer into Shared::hud and App::page_layer and, in a page run, the wire into
// App::wire. Nothing without a page address. The error is the text the caller prints after
// "[host] ".
[[nodiscard]] zb::Status HostPage(App& app, uint32_t width, uint32_t height,
                                  PageHostingParts parts);

// Where the page's frames go: each fills the web view layer of the own swapchain's composition
// and wakes the loop, and App::show_page_layer shows it between the swapchain's presents. None
// unless the window composes the layer (without a display the page is never captured).
std::function<void(const zplatform::browser::Frame&)> ComposePageLayer(
    App& app, const std::shared_ptr<presentation::OwnSwapchain>& own_swapchain);

// Where the browser keeps its profile: --hud-data; product mode: webview2-data in the data
// folder; else webview2-data beside the executable (a relative folder when its path is unknown).
std::string UserDataFolder(const App& app);

}  // namespace zantrel_host
