// Creating and destroying upscaler instances.
#include "host/src/upscale/upscaler_host.h"

namespace zantrel_host {

zb::Result<nlohmann::ordered_json> UpscalerHost::Create(UpscalerDevice /*device*/,
                                                        const UpscalerCreateArgs& args) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, args.kind + ": not built yet");
}

void UpscalerHost::Destroy(uint32_t /*id*/) {}

}  // namespace zantrel_host
