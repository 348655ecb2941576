// The canvas operations of the own swapchain and the window surface's present notice. Their
// bodies belong to the WebGPU binding, which finds the canvas (HalCanvas) and the present callback
// in the runtime's state.
#include "host/src/script/host_ops_entries.h"
#include "kestrine/hal_canvas.h"

namespace zantrel_host::hostops {

void HalCanvasConfigure(zrt::OpCall& call) { kestrine::hal_canvas::OpConfigure(call); }

void HalCanvasGetCurrentTexture(zrt::OpCall& call) {
  kestrine::hal_canvas::OpGetCurrentTexture(call);
}

void HalCanvasPresent(zrt::OpCall& call) { kestrine::hal_canvas::OpPresent(call); }

void HalCanvasPresentFast(zrt::FastCall& call) { kestrine::hal_canvas::OpPresentFast(call); }

void HalCanvasSurfacePresented(zrt::OpCall& call) {
  kestrine::hal_canvas::OpSurfacePresented(call);
}

}  // namespace zantrel_host::hostops
