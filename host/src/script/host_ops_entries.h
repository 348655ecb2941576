// The entries of the host operations, shared by the op table (host_ops.cc) and the files that
// hold the bodies. Slow entries see the call's script values; fast entries the converted ones.
#pragma once

#include <cstdint>
#include <memory>

#include "host/src/window/shared.h"
#include "runtime/op.h"

namespace zantrel_host::hostops {

// Shared as the runtime's state holds it; always there in a runtime with the host extension.
// A lookup by type costs several times what a whole fast call may, so while one host runtime
// lives on the thread (every run, most tests) its Shared is at hand without one.
Shared& SharedOf(zrt::OpCall& call);
Shared& SharedOf(zrt::FastCall& call);

// Registers a host runtime's Shared with its thread for the runtime's life; kept in the
// runtime's state, which is destroyed with the runtime on the same thread.
class FastSharedRegistration {
 public:
  explicit FastSharedRegistration(Shared* shared);
  FastSharedRegistration(FastSharedRegistration&& other) noexcept;
  FastSharedRegistration& operator=(FastSharedRegistration&&) = delete;
  ~FastSharedRegistration();

 private:
  bool armed_ = true;
};

// host_ops_window.cc: the window, exit and pointer lock.
void WindowHandle(zrt::OpCall& call);
void Hinstance(zrt::OpCall& call);
void ClientSize(zrt::OpCall& call);
void ClientSizeFast(zrt::FastCall& call, const v8::FastApiTypedArray<uint32_t>& out);
void SetTitle(zrt::OpCall& call);
void Exit(zrt::OpCall& call);
void ExitFast(zrt::FastCall& call, int32_t code);
void UiPost(zrt::OpCall& call);
void LockPointer(zrt::OpCall& call);
void LockPointerFast(zrt::FastCall& call, bool lock);
void PointerLocked(zrt::OpCall& call);
bool PointerLockedFast(zrt::FastCall& call);

// host_ops_files.cc
void ReadFile(zrt::OpCall& call);
void WriteResult(zrt::OpCall& call);
void WriteFile(zrt::OpCall& call);

// host_ops_services.cc: upscalers, Reflex, frame generation, present statistics, updates.
void UpscalerQuery(zrt::OpCall& call);
void UpscalerCreate(zrt::OpCall& call);
void UpscalerEvaluate(zrt::OpCall& call);
void UpscalerDestroy(zrt::OpCall& call);
void UpscalerDestroyFast(zrt::FastCall& call, uint32_t id);
void UpscalerStats(zrt::OpCall& call);
void ReflexSet(zrt::OpCall& call);
void ReflexSetFast(zrt::FastCall& call, uint32_t mode, uint32_t frame_limit_us);
void ReflexStats(zrt::OpCall& call);
void FramegenSet(zrt::OpCall& call);
void FramegenPrepare(zrt::OpCall& call);
void PresentStats(zrt::OpCall& call);
void UpdateState(zrt::OpCall& call);
void UpdateRestart(zrt::OpCall& call);
bool UpdateRestartFast(zrt::FastCall& call);

// host_ops_canvas.cc: the canvas of the own swapchain.
void HalCanvasConfigure(zrt::OpCall& call);
void HalCanvasGetCurrentTexture(zrt::OpCall& call);
void HalCanvasPresent(zrt::OpCall& call);
void HalCanvasPresentFast(zrt::FastCall& call);
void HalCanvasSurfacePresented(zrt::OpCall& call);

}  // namespace zantrel_host::hostops
