/* FidelityFX: the records the host passes to the API, shared by the binding (host/src/upscale)
 * and the stand-ins (testing/): the entry points, the chain header, the return codes, the
 * resource description and every descriptor the host builds or is handed back. */
#ifndef ZANTREL_VENDOR_ABI_ZV_FFX_H_
#define ZANTREL_VENDOR_ABI_ZV_FFX_H_

#include <stdbool.h>

#include "platform/vendor/abi/zv_present.h"
#include "platform/vendor/abi/zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
#define ZV_FFX_OK 0
#define ZV_FFX_ERROR 1
#define ZV_FFX_ERROR_UNKNOWN_DESCTYPE 2
#define ZV_FFX_ERROR_RUNTIME_ERROR 3
#define ZV_FFX_NO_PROVIDER 4
#define ZV_FFX_ERROR_MEMORY 5
#define ZV_FFX_ERROR_PARAMETER 6
#define ZV_FFX_PROVIDER_NO_SUPPORT_NEW_DESCTYPE 7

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

/* Descriptor types. The high half names the component: 0x1xxxx upscaling, 0x2xxxx frame
 * generation, 0x3xxxx frame-generation swap chains; below 0x10000 the API's own. */
#define ZV_FFX_DESC_BACKEND 0x2u
#define ZV_FFX_DESC_VERSIONS 0x4u
#define ZV_FFX_DESC_OVERRIDE_VERSION 0x5u
#define ZV_FFX_DESC_PROVIDER_VERSION 0x6u
#define ZV_FFX_DESC_CREATE_UPSCALE 0x10000u
#define ZV_FFX_DESC_DISPATCH_UPSCALE 0x10001u
#define ZV_FFX_DESC_RENDER_RESOLUTION 0x10003u
#define ZV_FFX_DESC_UPSCALE_GPU_MEMORY 0x10008u
#define ZV_FFX_DESC_UPSCALE_VERSION 0x1000bu
#define ZV_FFX_DESC_CREATE_FRAMEGEN 0x20001u
#define ZV_FFX_DESC_CONFIGURE_FRAMEGEN 0x20002u
/* The two descriptors the API hands to the host's frame-generation callbacks; their values are
 * this ABI's own choice. */
#define ZV_FFX_DESC_DISPATCH_FRAMEGEN 0x20003u
#define ZV_FFX_DESC_PRESENT_CALLBACK 0x20004u
#define ZV_FFX_DESC_FRAMEGEN_GPU_MEMORY 0x20007u
#define ZV_FFX_DESC_DISPATCH_FRAMEGEN_PREPARE 0x2000cu
#define ZV_FFX_DESC_FRAMEGEN_VERSION 0x2000eu
#define ZV_FFX_DESC_SWAPCHAIN_WRAP 0x30001u
#define ZV_FFX_DESC_SWAPCHAIN_NEW 0x30005u
#define ZV_FFX_DESC_SWAPCHAIN_FOR_WINDOW 0x30006u
#define ZV_FFX_DESC_SWAPCHAIN_WAIT_FOR_PRESENTS 0x30007u
#define ZV_FFX_DESC_SWAPCHAIN_VERSION 0x3000bu

/* The API versions the host is written against, sent with every create. */
#define ZV_FFX_UPSCALE_API_VERSION 0x1001001u
#define ZV_FFX_FRAMEGEN_API_VERSION 0x1000001u
#define ZV_FFX_SWAPCHAIN_API_VERSION 0xC01007u

/* Last in every upscaling and frame-generation create chain. */
typedef struct ZvFfxBackendDesc {
  ZvFfxHeader header;
  const ZvDevice* device;
} ZvFfxBackendDesc;

/* The version of a component: ZV_FFX_DESC_*_VERSION. */
typedef struct ZvFfxApiVersionDesc {
  ZvFfxHeader header;
  uint32_t version;
} ZvFfxApiVersionDesc;

/* Picks one provider by its version id (from a versions query). */
typedef struct ZvFfxOverrideVersionDesc {
  ZvFfxHeader header;
  uint64_t version_id;
} ZvFfxOverrideVersionDesc;

typedef struct ZvFfxSize {
  uint32_t width;
  uint32_t height;
} ZvFfxSize;

typedef struct ZvFfxCreateUpscaleDesc {
  ZvFfxHeader header;
  uint32_t flags;
  ZvFfxSize max_render_size;
  ZvFfxSize max_upscale_size;
  ZvFfxMessageCallback message;
} ZvFfxCreateUpscaleDesc;

typedef struct ZvFfxRenderResolutionDesc {
  ZvFfxHeader header;
  uint32_t display_width;
  uint32_t display_height;
  uint32_t quality_mode; /* 0 native ... 4 ultra performance */
  uint32_t* render_width;
  uint32_t* render_height;
} ZvFfxRenderResolutionDesc;

/* GPU memory of a context, written by a query. */
typedef struct ZvFfxGpuMemory {
  uint64_t total_bytes;
  uint64_t aliasable_bytes;
} ZvFfxGpuMemory;

typedef struct ZvFfxGpuMemoryDesc { /* ZV_FFX_DESC_UPSCALE_GPU_MEMORY or _FRAMEGEN_GPU_MEMORY */
  ZvFfxHeader header;
  ZvFfxGpuMemory* usage;
} ZvFfxGpuMemoryDesc;

typedef struct ZvFfxFloat2 {
  float x;
  float y;
} ZvFfxFloat2;

typedef struct ZvFfxFloat3 {
  float x;
  float y;
  float z;
} ZvFfxFloat3;

/* Recorded on `command_list`; optional resources are all zeros when absent. */
typedef struct ZvFfxDispatchUpscaleDesc {
  ZvFfxHeader header;
  const ZvCommandList* command_list;
  ZvFfxResource color;
  ZvFfxResource depth;
  ZvFfxResource motion_vectors;
  ZvFfxResource exposure;
  ZvFfxResource reactive;
  ZvFfxResource transparency_and_composition;
  ZvFfxResource output;
  ZvFfxFloat2 jitter_offset;
  ZvFfxFloat2 motion_vector_scale;
  ZvFfxSize render_size;
  ZvFfxSize upscale_size;
  bool enable_sharpening;
  float sharpness;
  float frame_time_delta_ms;
  float pre_exposure;
  bool reset;
  float camera_near;
  float camera_far;
  float camera_fov_angle_vertical;
  float view_space_to_meters_factor;
  uint32_t flags;
} ZvFfxDispatchUpscaleDesc;

typedef struct ZvFfxCreateFramegenDesc {
  ZvFfxHeader header;
  uint32_t flags;
  ZvFfxSize display_size;
  ZvFfxSize max_render_size;
  uint32_t backbuffer_format; /* a surface format of the resource description */
} ZvFfxCreateFramegenDesc;

typedef struct ZvFfxDispatchFramegenPrepareDesc {
  ZvFfxHeader header;
  uint64_t frame_id;
  uint32_t flags;
  const ZvCommandList* command_list;
  ZvFfxSize render_size;
  ZvFfxFloat2 jitter_offset;
  ZvFfxFloat2 motion_vector_scale;
  float frame_time_delta_ms;
  bool reset;
  float camera_near;
  float camera_far;
  float camera_fov_angle_vertical;
  float view_space_to_meters_factor;
  ZvFfxResource depth;
  ZvFfxResource motion_vectors;
  ZvFfxFloat3 camera_position;
  ZvFfxFloat3 camera_up;
  ZvFfxFloat3 camera_right;
  ZvFfxFloat3 camera_forward;
} ZvFfxDispatchFramegenPrepareDesc;

/* Handed to the host's present callback for every frame the swap chain presents. */
typedef struct ZvFfxPresentCallbackDesc {
  ZvFfxHeader header;
  const ZvCommandList* command_list;
  ZvFfxResource current_back_buffer;
  ZvFfxResource output_swapchain_buffer;
  bool is_generated_frame;
  uint64_t frame_id;
} ZvFfxPresentCallbackDesc;

/* Handed to the host's frame-generation callback, which passes it on to ffxDispatch. */
typedef struct ZvFfxDispatchFramegenDesc {
  ZvFfxHeader header;
  const ZvCommandList* command_list;
  ZvFfxResource present_color;
  ZvFfxResource output;
  uint32_t generated_frame_count;
  bool reset;
  uint64_t frame_id;
} ZvFfxDispatchFramegenDesc;

/* Both return a return code; `user_data` is what the configure call gave with the callback. */
typedef int32_t (*ZvFfxPresentCallback)(ZvFfxPresentCallbackDesc* desc, void* user_data);
typedef int32_t (*ZvFfxFramegenCallback)(ZvFfxDispatchFramegenDesc* desc, void* user_data);

typedef struct ZvFfxRect {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
} ZvFfxRect;

typedef struct ZvFfxConfigureFramegenDesc {
  ZvFfxHeader header;
  ZvPresentTarget* swapchain; /* no reference taken */
  ZvFfxPresentCallback present_callback;
  void* present_user_data;
  ZvFfxFramegenCallback framegen_callback;
  void* framegen_user_data;
  bool enabled;
  bool allow_async_workloads;
  ZvFfxResource hudless_color; /* all zeros: none */
  uint32_t flags;
  bool only_present_generated;
  ZvFfxRect generation_rect;
  uint64_t frame_id;
} ZvFfxConfigureFramegenDesc;

/* What a swap chain is made with. The game queue is the device's: a swap chain presents on the
 * queue of `game_queue->device`. */
typedef struct ZvFfxSwapchainDesc {
  ZvPresentTargetDesc buffers;
  uint32_t refresh_numerator;
  uint32_t refresh_denominator;
  uint32_t scanline_ordering;
  uint32_t scaling;
  uint32_t sample_count;
  uint32_t sample_quality;
  void* output_window;
  bool windowed;
  uint32_t swap_effect;
  uint32_t flags;
} ZvFfxSwapchainDesc;

typedef struct ZvFfxSwapchainDesc1 {
  ZvPresentTargetDesc buffers;
  bool stereo;
  uint32_t sample_count;
  uint32_t sample_quality;
  uint32_t scaling;
  uint32_t swap_effect;
  uint32_t alpha_mode;
  uint32_t flags;
} ZvFfxSwapchainDesc1;

/* `swapchain` names the target to wrap, with a reference for the API; on success the API has
 * put its own swap chain (one reference, the caller's) in its place. */
typedef struct ZvFfxSwapchainWrapDesc {
  ZvFfxHeader header;
  ZvPresentTarget** swapchain;
  const ZvDevice* game_queue;
} ZvFfxSwapchainWrapDesc;

/* On success `*swapchain` is the new swap chain, one reference, the caller's. */
typedef struct ZvFfxSwapchainNewDesc {
  ZvFfxHeader header;
  ZvPresentTarget** swapchain;
  const ZvFfxSwapchainDesc* desc;
  ZvPresentFactory* factory;
  const ZvDevice* game_queue;
} ZvFfxSwapchainNewDesc;

typedef struct ZvFfxSwapchainForWindowDesc {
  ZvFfxHeader header;
  ZvPresentTarget** swapchain;
  void* window;
  const ZvFfxSwapchainDesc1* desc;
  const void* fullscreen_desc; /* always none */
  ZvPresentFactory* factory;
  const ZvDevice* game_queue;
} ZvFfxSwapchainForWindowDesc;

/* The providers of a create descriptor type on a device. With both arrays none the API writes
 * the count; otherwise it fills at most `*count` entries and writes how many it has. */
typedef struct ZvFfxVersionsDesc {
  ZvFfxHeader header;
  uint64_t create_desc_type;
  const ZvDevice* device;
  uint64_t* count;
  uint64_t* ids;
  const char** names; /* UTF-8; an entry may be none */
} ZvFfxVersionsDesc;

typedef struct ZvFfxProviderVersionDesc {
  ZvFfxHeader header;
  uint64_t version_id;
  const char* version_name; /* UTF-8, owned by the API; may be none */
} ZvFfxProviderVersionDesc;

#ifdef __cplusplus
}
#endif

#endif /* ZANTREL_VENDOR_ABI_ZV_FFX_H_ */
