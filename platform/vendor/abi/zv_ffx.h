/* FidelityFX: the records the host passes to the API, shared by the binding (host/src/upscale)
 * and the stand-ins (testing/). So far the entry points, the chain header, the return codes and
 * the resource description; the descriptor records come with the wrappers. */
#ifndef ZANTREL_VENDOR_ABI_ZV_FFX_H_
#define ZANTREL_VENDOR_ABI_ZV_FFX_H_

#include "platform/vendor/abi/zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
#define ZV_FFX_OK 0
#define ZV_FFX_ERROR_PARAMETER 6

/* Creation flags the binding adds. */
#define ZV_FFX_UPSCALE_DEBUG_CHECKING 0x80u
#define ZV_FFX_FRAMEGEN_DEBUG_CHECKING 64u
#define ZV_FFX_FRAMEGEN_ASYNC_WORKLOAD 1u

typedef void* ZvFfxContext;

/* Every descriptor starts with this header; `next` chains them. */
typedef struct ZvFfxHeader {
  uint64_t type;
  struct ZvFfxHeader* next;
} ZvFfxHeader;

/* Message types. */
#define ZV_FFX_MESSAGE_ERROR 0u
#define ZV_FFX_MESSAGE_WARNING 1u

/* May be called on any thread of the API's. */
typedef void (*ZvFfxMessageCallback)(uint32_t type, const ZvWideChar* message);

typedef int32_t (*ZvFfxCreateContext)(ZvFfxContext* context, ZvFfxHeader* chain,
                                      const void* allocation_callbacks);
typedef int32_t (*ZvFfxDestroyContext)(ZvFfxContext* context, const void* allocation_callbacks);
typedef int32_t (*ZvFfxConfigure)(ZvFfxContext* context, const ZvFfxHeader* chain);
typedef int32_t (*ZvFfxQuery)(ZvFfxContext* context, ZvFfxHeader* chain);
typedef int32_t (*ZvFfxDispatch)(ZvFfxContext* context, const ZvFfxHeader* chain);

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
