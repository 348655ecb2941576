// The canvas operations of the own swapchain and the window surface's present notice. Their
// bodies belong to the WebGPU binding, which finds the canvas (HalCanvas) and the present callback
// in the runtime's state. No run of this build holds a HalCanvas: without one there is nothing to
// configure, no texture to hand out and nothing to present.
#include "host/src/host_ops_args.h"
#include "host/src/host_ops_entries.h"
#include "host/src/script_messages.h"

namespace zantrel_host::hostops {

void HalCanvasConfigure(zrt::OpCall& call) {
  call.Throw(zrt::OpError::Dom("NotSupportedError", std::string(msg::kNoHalCanvas)));
}

void HalCanvasGetCurrentTexture(zrt::OpCall& call) {
  call.Throw(zrt::OpError::Dom("InvalidStateError", std::string(msg::kContextNotConfigured)));
}

void HalCanvasPresent(zrt::OpCall& call) { call.ReturnNull(); }

void HalCanvasPresentFast(zrt::FastCall&) {}

// The binding waits for the context's last present and calls the present callback only for a
// configured context on the Direct3D 12 back end; there is none here.
void HalCanvasSurfacePresented(zrt::OpCall& call) { call.ReturnNull(); }

}  // namespace zantrel_host::hostops
