// Textures described in the FidelityFX API's terms, for the descriptors the FidelityFX binding
// builds on the stack per call.
#pragma once

#include <cstdint>

#include "platform/vendor/abi/zv_ffx.h"

namespace zantrel_host {

// The API's surface format for a DXGI format code; 0 (unknown) for every code it has none for.
uint32_t FfxSurfaceFormat(uint32_t dxgi_format);

// `texture` (no reference taken) in `state`: sizes, layers and mips from WebGPU, the format Dawn's
// Direct3D 12 back end would give it.
ZvFfxResource FfxResource(WGPUTexture texture, uint32_t state);

}  // namespace zantrel_host
