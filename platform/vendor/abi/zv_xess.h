/* XeSS: the records the host passes to the library and the library's entry points, shared by the
 * binding (host/src/upscale) and the stand-in (testing/). */
#ifndef ZANTREL_VENDOR_ABI_ZV_XESS_H_
#define ZANTREL_VENDOR_ABI_ZV_XESS_H_

#include "platform/vendor/abi/zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Negative is failure; 0 and the positive warnings are success. */
#define ZV_XESS_WARNING_OLD_DRIVER 2
#define ZV_XESS_ERROR_UNSUPPORTED_DEVICE (-1)
#define ZV_XESS_ERROR_UNSUPPORTED_DRIVER (-2)
#define ZV_XESS_ERROR_UNSUPPORTED (-10)

/* Quality settings. */
#define ZV_XESS_QUALITY_ULTRA_PERFORMANCE 100
#define ZV_XESS_QUALITY_PERFORMANCE 101
#define ZV_XESS_QUALITY_BALANCED 102
#define ZV_XESS_QUALITY_QUALITY 103
#define ZV_XESS_QUALITY_ULTRA_QUALITY 104
#define ZV_XESS_QUALITY_ULTRA_QUALITY_PLUS 105
#define ZV_XESS_QUALITY_AA 106

/* Initialisation flags. */
#define ZV_XESS_INIT_INVERTED_DEPTH 0x2u
#define ZV_XESS_INIT_LDR_INPUT_COLOR 0x40u
#define ZV_XESS_INIT_ENABLE_AUTOEXPOSURE 0x100u

/* Logging levels. */
#define ZV_XESS_LOGGING_LEVEL_WARNING 2

typedef void* ZvXessContext;

typedef struct ZvXessVersion {
  uint16_t major;
  uint16_t minor;
  uint16_t patch;
  uint16_t reserved;
} ZvXessVersion;

typedef struct ZvXess2d {
  uint32_t x;
  uint32_t y;
} ZvXess2d;

typedef struct ZvXessInitParams {
  ZvXess2d output_resolution;
  int32_t quality_setting;
  uint32_t init_flags;
  uint32_t creation_node_mask;
  uint32_t visible_node_mask;
  void* temp_buffer_heap;
  uint64_t buffer_heap_offset;
  void* temp_texture_heap;
  uint64_t texture_heap_offset;
  void* pipeline_library;
} ZvXessInitParams;

typedef struct ZvXessExecuteParams {
  ZvResource color_texture;
  ZvResource velocity_texture;
  ZvResource depth_texture;
  ZvResource exposure_scale_texture; /* none from the host */
  ZvResource responsive_pixel_mask_texture; /* none from the host */
  ZvResource output_texture;
  float jitter_offset_x;
  float jitter_offset_y;
  float exposure_scale;
  uint32_t reset_history;
  uint32_t input_width;
  uint32_t input_height;
  ZvXess2d input_color_base;
  ZvXess2d input_motion_vector_base;
  ZvXess2d input_depth_base;
  ZvXess2d input_responsive_mask_base;
  ZvXess2d reserved0;
  ZvXess2d output_color_base;
  void* descriptor_heap; /* none from the host */
  uint32_t descriptor_heap_offset;
} ZvXessExecuteParams;

typedef struct ZvXessProperties {
  uint64_t temp_buffer_heap_size;
  uint64_t temp_buffer_heap_alignment;
  uint64_t temp_texture_heap_size;
  uint64_t temp_texture_heap_alignment;
} ZvXessProperties;

/* May be called on any thread of the library's. */
typedef void (*ZvXessLogCallback)(const char* message, int32_t level);

typedef ZvResult (*ZvXessGetVersion)(ZvXessVersion* version);
typedef ZvResult (*ZvXessGetIntelXeFXVersion)(ZvXessContext context, ZvXessVersion* version);
typedef ZvResult (*ZvXessD3D12CreateContext)(const ZvDevice* device, ZvXessContext* context);
typedef ZvResult (*ZvXessD3D12Init)(ZvXessContext context, const ZvXessInitParams* params);
typedef ZvResult (*ZvXessD3D12Execute)(ZvXessContext context, const ZvCommandList* list,
                                       const ZvXessExecuteParams* params);
typedef ZvResult (*ZvXessDestroyContext)(ZvXessContext context);
typedef ZvResult (*ZvXessGetOptimalInputResolution)(ZvXessContext context,
                                                    const ZvXess2d* output, int32_t quality,
                                                    ZvXess2d* optimal, ZvXess2d* minimum,
                                                    ZvXess2d* maximum);
typedef ZvResult (*ZvXessSetVelocityScale)(ZvXessContext context, float x, float y);
typedef ZvResult (*ZvXessIsOptimalDriver)(ZvXessContext context);
typedef ZvResult (*ZvXessGetProperties)(ZvXessContext context, const ZvXess2d* output,
                                        ZvXessProperties* properties);
typedef ZvResult (*ZvXessSetLoggingCallback)(ZvXessContext context, int32_t level,
                                             ZvXessLogCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* ZANTREL_VENDOR_ABI_ZV_XESS_H_ */
