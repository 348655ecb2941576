/* FidelityFX: the records the host passes to the API, shared by the binding (host/src/upscale)
 * and the stand-ins (testing/). So far the resource description. */
#ifndef ZANTREL_VENDOR_ABI_ZV_FFX_H_
#define ZANTREL_VENDOR_ABI_ZV_FFX_H_

#include "platform/vendor/abi/zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_FFX_RESOURCE_TYPE_TEXTURE2D 2u

/* Resource usage bits. */
#define ZV_FFX_RESOURCE_USAGE_UAV 0x2u
#define ZV_FFX_RESOURCE_USAGE_DEPTHTARGET 0x4u
#define ZV_FFX_RESOURCE_USAGE_STENCILTARGET 0x20u

/* Resource states the host passes. */
#define ZV_FFX_RESOURCE_STATE_UNORDERED_ACCESS 2u
#define ZV_FFX_RESOURCE_STATE_COMPUTE_READ 12u

/* A texture as the API sees it. No reference to the texture is taken. */
typedef struct ZvFfxResourceDescription {
  uint32_t type;
  uint32_t format;
  uint32_t width;
  uint32_t height;
  uint32_t depth_or_array_size;
  uint32_t mip_count;
  uint32_t flags;
  uint32_t usage;
} ZvFfxResourceDescription;

typedef struct ZvFfxResource {
  ZvResource resource;
  ZvFfxResourceDescription description;
  uint32_t state;
} ZvFfxResource;

#ifdef __cplusplus
}
#endif

#endif /* ZANTREL_VENDOR_ABI_ZV_FFX_H_ */
