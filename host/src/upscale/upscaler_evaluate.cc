// One evaluation of an upscaler instance.
#include "host/src/upscale/upscaler_host.h"

namespace zantrel_host {

zb::Status UpscalerHost::Evaluate(uint32_t /*id*/, UpscalerEvalTextures /*textures*/,
                                  std::span<const float> /*floats*/) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, "evaluate: not built yet");
}

}  // namespace zantrel_host
