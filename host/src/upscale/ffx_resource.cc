/*
 * Describing a texture goes through two mappings: its WebGPU format and usage give a DXGI code,
 * and a switch turns that code into the API's surface format. The same DXGI code also decides the
 * depth and stencil usage bits.
 */
#include "host/src/upscale/ffx_resource.h"

#include "host/src/presentation/dxgi_format.h"

namespace zantrel_host {

uint32_t FfxSurfaceFormat(uint32_t dxgi_format) {
  switch (dxgi_format) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 2;
    case 9: return 30;
    case 10: return 4;
    case 15: return 31;
    case 16: return 6;
    case 19: case 20: case 40: case 41: return 28;
    case 23: return 32;
    case 24: return 17;
    case 26: return 16;
    case 27: return 9;
    case 28: return 10;
    case 29: return 12;
    case 31: return 11;
    case 33: return 33;
    case 34: return 18;
    case 36: return 19;
    case 39: return 37;
    case 42: case 44: case 45: return 8;
    case 49: return 26;
    case 53: return 34;
    case 54: return 21;
    case 55: case 56: return 23;
    case 57: return 22;
    case 60: return 35;
    case 61: return 25;
    case 87: return 14;
    case 90: return 13;
    case 91: return 15;
    default: return 0;
  }
}

ZvFfxResource FfxResource(WGPUTexture texture, uint32_t state) {
  ZvFfxResource out{};
  out.resource = texture;
  out.state = state;
  // The texture getters need a real texture, so a null one leaves with a zeroed description and
  // only its state set.
  if (texture == nullptr) return out;
  const WGPUTextureUsage usage = wgpuTextureGetUsage(texture);
  const uint32_t dxgi = DxgiTextureFormatOf(wgpuTextureGetFormat(texture), usage);
  ZvFfxResourceDescription& d = out.description;
  d.type = ZV_FFX_RESOURCE_TYPE_TEXTURE2D;
  d.format = FfxSurfaceFormat(dxgi);
  d.width = wgpuTextureGetWidth(texture);
  d.height = wgpuTextureGetHeight(texture);
  d.depth_or_array_size = wgpuTextureGetDepthOrArrayLayers(texture);
  d.mip_count = wgpuTextureGetMipLevelCount(texture);
  d.flags = 0;
  if ((usage & WGPUTextureUsage_StorageBinding) != 0) d.usage |= ZV_FFX_RESOURCE_USAGE_UAV;
  // Depth usage follows the DXGI code and not the WebGPU usage. A Depth32Float render target has
  // code 40 and gets the depth bit; once it can also be sampled its code is the typeless 39, which
  // gets none.
  if (dxgi == 20 || dxgi == 45) {
    d.usage |= ZV_FFX_RESOURCE_USAGE_DEPTHTARGET | ZV_FFX_RESOURCE_USAGE_STENCILTARGET;
  } else if (dxgi == 40 || dxgi == 55) {
    d.usage |= ZV_FFX_RESOURCE_USAGE_DEPTHTARGET;
  }
  return out;
}

}  // namespace zantrel_host
