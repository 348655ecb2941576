#include "host/src/script/host_ops.h"

#include "host/src/script/host_ops_entries.h"
#include "host/src/upscale/upscaler_host.h"
#include "kestrine/hal_canvas.h"
#include "native/host/src/bootstrap/bootstrap_module.h"
#include "runtime/ext/web/web_extension.h"
#include "runtime/runtime.h"

namespace zantrel_host {

namespace hostops {
namespace {

// The host runtimes alive on this thread, and the Shared of the first while it is the only one.
// A runtime lives on one thread from creation to destruction.
struct ThreadRuntimes {
  int live = 0;
  Shared* only_shared = nullptr;
};
thread_local ThreadRuntimes thread_runtimes;

}  // namespace

Shared& SharedOf(zrt::OpCall& call) {
  if (Shared* shared = thread_runtimes.only_shared) return *shared;
  return *call.state<std::shared_ptr<Shared>>();
}

Shared& SharedOf(zrt::FastCall& call) {
  if (Shared* shared = thread_runtimes.only_shared) return *shared;
  return *call.state<std::shared_ptr<Shared>>();
}

FastSharedRegistration::FastSharedRegistration(Shared* shared) {
  thread_runtimes.live += 1;
  thread_runtimes.only_shared = thread_runtimes.live == 1 ? shared : nullptr;
}

FastSharedRegistration::FastSharedRegistration(FastSharedRegistration&& other) noexcept
    : armed_(other.armed_) {
  other.armed_ = false;
}

FastSharedRegistration::~FastSharedRegistration() {
  if (!armed_) return;
  thread_runtimes.live -= 1;
  // A runtime that outlives another finds its Shared through its state from now on.
  thread_runtimes.only_shared = nullptr;
}

}  // namespace hostops

void HostPresentCallback::operator()(const void* /*webgpu_global*/, uint64_t /*surface_id*/) const {
  // The scanout record needs the surface's Direct3D 12 swapchain; every surface here lacks one,
  // so the lookup ends before anything is recorded.
  (void)shared_;
}

std::vector<zrt::OpDecl> HostOps() {
  using namespace hostops;
  using zrt::MakeFastEntry;
  // Registration order is the op table's; the bootstrap imports all of them by name.
  return {
      {"op_host_window_handle", &WindowHandle},
      {"op_host_hinstance", &Hinstance},
      {"op_host_client_size", &ClientSize, MakeFastEntry<&ClientSizeFast>()},
      {"op_host_set_title", &SetTitle},
      {"op_host_exit", &Exit, MakeFastEntry<&ExitFast>()},
      {"op_host_read_file", &ReadFile},
      {"op_host_write_result", &WriteResult},
      {"op_host_ui_post", &UiPost},
      {"op_host_lock_pointer", &LockPointer, MakeFastEntry<&LockPointerFast>()},
      {"op_host_pointer_locked", &PointerLocked, MakeFastEntry<&PointerLockedFast>()},
      {"op_host_write_file", &WriteFile},
      {"op_host_upscaler_query", &UpscalerQuery},
      {"op_host_upscaler_create", &UpscalerCreate},
      {"op_host_upscaler_evaluate", &UpscalerEvaluate},
      {"op_host_upscaler_destroy", &UpscalerDestroy, MakeFastEntry<&UpscalerDestroyFast>()},
      {"op_host_upscaler_stats", &UpscalerStats},
      {"op_host_reflex_set", &ReflexSet, MakeFastEntry<&ReflexSetFast>()},
      {"op_host_reflex_stats", &ReflexStats},
      {"op_host_framegen_set", &FramegenSet},
      {"op_host_framegen_prepare", &FramegenPrepare},
      {"op_host_present_stats", &PresentStats},
      {"op_host_update_state", &UpdateState},
      {"op_host_update_restart", &UpdateRestart, MakeFastEntry<&UpdateRestartFast>()},
      {"op_hal_canvas_configure", &HalCanvasConfigure},
      {"op_hal_canvas_get_current_texture", &HalCanvasGetCurrentTexture},
      {"op_hal_canvas_present", &HalCanvasPresent, MakeFastEntry<&HalCanvasPresentFast>()},
      {"op_hal_canvas_surface_presented", &HalCanvasSurfacePresented},
  };
}

zrt::Extension MakeHostExtensionWithoutState() {
  zrt::Extension ext;
  ext.name = std::string(kHostExtensionName);
  ext.modules = {{std::string(kBootstrapSpecifier), BootstrapModuleSource()}};
  // The entry point: the bootstrap module runs while the runtime is created, so
  // globalThis.bootstrap exists when creation returns.
  ext.entry_point = std::string(kBootstrapSpecifier);
  ext.ops = HostOps();
  return ext;
}

void PutHostExtensionState(zrt::StateStore& state, std::shared_ptr<Shared> shared,
                           std::shared_ptr<OwnSwapchainLink> own_swapchain,
                           std::shared_ptr<kestrine::hal_canvas::HalCanvas> hal_canvas,
                           std::shared_ptr<UpscalerHost> upscalers) {
  // performance.now() needs the permission to read the clock.
  state.Put(zrt::ext::TimersPermission{});
  state.Put(HostPresentCallback(shared));
  state.Put(shared);
  state.Put(hostops::FastSharedRegistration(shared.get()));
  // The upscaler registry and the own swapchain are stored even when null, so their ops can tell
  // a run without them; the canvas over the swapchain only when there is one. No present
  // callback is stored: no surface here has the Direct3D 12 part whose scanout it would record.
  state.Put(std::move(own_swapchain));
  state.Put(std::move(upscalers));
  if (hal_canvas) state.Put(kestrine::hal_canvas::HalCanvasState(std::move(hal_canvas)));
}

zrt::Extension MakeHostExtension(std::shared_ptr<Shared> shared,
                                 std::shared_ptr<OwnSwapchainLink> own_swapchain,
                                 std::shared_ptr<kestrine::hal_canvas::HalCanvas> hal_canvas,
                                 std::shared_ptr<UpscalerHost> upscalers) {
  zrt::Extension ext = MakeHostExtensionWithoutState();
  ext.init_state = [shared = std::move(shared), own_swapchain = std::move(own_swapchain),
                    hal_canvas = std::move(hal_canvas),
                    upscalers = std::move(upscalers)](zrt::StateStore& state) {
    PutHostExtensionState(state, shared, own_swapchain, hal_canvas, upscalers);
  };
  return ext;
}

}  // namespace zantrel_host
