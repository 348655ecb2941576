// The host's extension of the script runtime, `zantrel_host`: the bootstrap module, the 27 host
// operations that it wraps into the script API, and the per-runtime state the operations use.
//
// Fast entries on V8 10.2: fast calls there take numbers, booleans and typed arrays of 32- and
// 64-bit elements, and return numbers, booleans or nothing. So the ops whose fast form would take
// a string (title, UI message, file path) or an object (the surface-presented notice), or return
// a handle, have the general entry only; the others that the op table marks fast have both. The
// client size's fast entry takes a Uint32Array; any other view goes to the general entry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/src/window/shared.h"
#include "runtime/extension.h"

namespace kestrine::hal_canvas {
class HalCanvas;
}

namespace zantrel_host {

class OwnSwapchainLink;
class UpscalerHost;

inline constexpr std::string_view kHostExtensionName = "zantrel_host";
inline constexpr std::string_view kBootstrapSpecifier = "ext:zantrel_host/bootstrap.js";

// `host_present_callback`: the WebGPU binding calls it after a present of the window surface on
// the Direct3D 12 back end, to record scanout timing in Shared. No surface here has a Direct3D 12
// part, so it finds none and records nothing.
class HostPresentCallback {
 public:
  explicit HostPresentCallback(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void operator()(const void* webgpu_global, uint64_t surface_id) const;

 private:
  std::shared_ptr<Shared> shared_;
};

// The op table in registration order.
std::vector<zrt::OpDecl> HostOps();

// The extension with the bootstrap module as its entry point; its state function puts the
// present callback and a reference to `shared` into the runtime's state.
// `own_swapchain` is the App's own swapchain in script mode with --swapchain own, else null.
// `hal_canvas` is the script canvas over that swapchain, else null. `upscalers` is the shared
// upscaler registry, null when no vendor library loaded (stored either way).
zrt::Extension MakeHostExtension(
    std::shared_ptr<Shared> shared, std::shared_ptr<OwnSwapchainLink> own_swapchain = nullptr,
    std::shared_ptr<kestrine::hal_canvas::HalCanvas> hal_canvas = nullptr,
    std::shared_ptr<UpscalerHost> upscalers = nullptr);

// The same extension without its state function, for a runtime built before the App's parts
// exist; PutHostExtensionState must then run before any host operation is called. Evaluating the
// bootstrap module calls none.
zrt::Extension MakeHostExtensionWithoutState();

// What the state function of MakeHostExtension puts into a runtime's state, in its order.
void PutHostExtensionState(zrt::StateStore& state, std::shared_ptr<Shared> shared,
                           std::shared_ptr<OwnSwapchainLink> own_swapchain,
                           std::shared_ptr<kestrine::hal_canvas::HalCanvas> hal_canvas,
                           std::shared_ptr<UpscalerHost> upscalers);

}  // namespace zantrel_host
