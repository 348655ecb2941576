/* The Streamline interface as the host uses it: structures begun by {next, type id, version},
 * the exports of libsl.interposer.so and the per-feature functions. Layouts are ours. */
#ifndef ZANTREL_VENDOR_ABI_ZV_STREAMLINE_H_
#define ZANTREL_VENDOR_ABI_ZV_STREAMLINE_H_

#include <stdbool.h>

#include "platform/vendor/abi/zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Only 0 is success here, unlike ZvResult, where positive values also count as success, so the two
   need different checks even though both are int32_t and convert silently. */
typedef int32_t ZvSlResult; /* 0 ok; the names are the host's table */
typedef uint32_t ZvSlFeature;
#define ZV_SL_FEATURE_DLSS 0u
#define ZV_SL_FEATURE_REFLEX 3u
#define ZV_SL_FEATURE_PCL 4u
#define ZV_SL_FEATURE_DLSS_G 1000u
#define ZV_SL_FEATURE_DLSS_RR 1001u

/* Values for ZvSlBase::type_id. The number, not the C type, tells a callee what follows the
   header: ZvSlOptimalSettings serves both 5 and 6, so its user has to set the one for the feature
   being asked about. */
typedef enum ZvSlStructType {
  ZV_SL_PREFERENCES = 1,
  ZV_SL_VIEWPORT_HANDLE = 2,
  ZV_SL_DLSS_OPTIONS = 3,
  ZV_SL_DLSSD_OPTIONS = 4,
  ZV_SL_DLSS_OPTIMAL_SETTINGS = 5,
  ZV_SL_DLSSD_OPTIMAL_SETTINGS = 6,
  ZV_SL_CONSTANTS = 7,
  ZV_SL_RESOURCE = 8,
  ZV_SL_RESOURCE_TAG = 9,
  ZV_SL_FEATURE_VERSION = 10,
  ZV_SL_REFLEX_OPTIONS = 11,
  ZV_SL_REFLEX_STATE = 12,
  ZV_SL_REFLEX_FRAME_REPORT = 13,
  ZV_SL_ADAPTER_INFO = 14,
  ZV_SL_DLSS_STATE = 15,
} ZvSlStructType;

/* Must stay the first member of each structure that carries it, since a ZvSlBase pointer is all
   ZvSlEvaluateFeature receives per input. With 8-byte pointers it takes 16 bytes: next at 0,
   type_id at 8, version at 12. */
typedef struct ZvSlBase {
  const void* next;
  uint32_t type_id;
  uint32_t version;
} ZvSlBase;

/* Handed out by ZvSlGetNewFrameToken and then passed to the constants, evaluate, Reflex sleep and
   marker calls, which ties them to one frame. Being incomplete, it can only be held by pointer. */
typedef struct ZvSlFrameToken ZvSlFrameToken; /* opaque */

typedef void (*ZvSlLogCallback)(uint32_t type, const char* message);

typedef struct ZvSlPreferences { /* version 1 */
  ZvSlBase base;
  bool show_console;
  uint32_t log_level;
  /* An array of plugin_path_count pointers to UTF-16 strings. wchar_t is 32 bits wide on Linux, so
     a wchar_t path does not fit here; engine_version and project_id below are plain char. */
  const ZvWideChar* const* plugin_paths;
  uint32_t plugin_path_count;
  const ZvWideChar* log_folder; /* null: no log files */
  void* allocate_callback;      /* always null here */
  void* release_callback;       /* always null here */
  ZvSlLogCallback log_callback;
  uint64_t flags;
  const uint32_t* features;
  uint32_t feature_count;
  uint32_t application_id;
  uint32_t engine_type;
  const char* engine_version;
  const char* project_id;
  uint32_t render_api;
} ZvSlPreferences;

typedef struct ZvSlViewportHandle { /* version 1 */
  ZvSlBase base;
  uint32_t viewport;
} ZvSlViewportHandle;

typedef float ZvSlFloat4x4[16];

typedef struct ZvSlDlssOptions { /* version 3 */
  ZvSlBase base;
  uint32_t mode;
  uint32_t output_width;
  uint32_t output_height;
  float sharpness;
  float pre_exposure;
  float exposure_scale;
  bool color_buffers_hdr;
  bool indicator_invert_axis_x;
  bool indicator_invert_axis_y;
  bool use_auto_exposure;
  bool alpha_upscaling_enabled;
  /* DLAA, quality, balanced, performance, ultra performance, ultra quality */
  uint32_t presets[6];
} ZvSlDlssOptions;

/* Matches ZvSlDlssOptions up to the flags, where the layouts part: use_auto_exposure is absent,
   and a roughness mode and two matrices come before the presets. The presets sit at byte 176 here
   and at byte 48 there, so one structure cannot be cast to the other. */
typedef struct ZvSlDlssdOptions { /* version 3 */
  ZvSlBase base;
  uint32_t mode;
  uint32_t output_width;
  uint32_t output_height;
  float sharpness;
  float pre_exposure;
  float exposure_scale;
  bool color_buffers_hdr;
  bool indicator_invert_axis_x;
  bool indicator_invert_axis_y;
  bool alpha_upscaling_enabled;
  uint32_t normal_roughness_mode; /* 1: roughness in the normal texture's alpha */
  ZvSlFloat4x4 world_to_camera_view;
  ZvSlFloat4x4 camera_view_to_world;
  uint32_t presets[6];
} ZvSlDlssdOptions;

typedef struct ZvSlOptimalSettings { /* version 1; DLSS and DLSS-RR alike */
  ZvSlBase base;
  uint32_t optimal_render_width;
  uint32_t optimal_render_height;
  float optimal_sharpness;
  uint32_t render_width_min;
  uint32_t render_height_min;
  uint32_t render_width_max;
  uint32_t render_height_max;
} ZvSlOptimalSettings;

typedef struct ZvSlConstants { /* version 2 */
  ZvSlBase base;
  /* camera_view_to_clip with clip_to_camera_view, and clip_to_prev_clip with prev_clip_to_clip,
     are the same transform in both directions, so a change to one needs the matching change in the
     other. */
  ZvSlFloat4x4 camera_view_to_clip;
  ZvSlFloat4x4 clip_to_camera_view;
  ZvSlFloat4x4 clip_to_lens_clip;
  ZvSlFloat4x4 clip_to_prev_clip;
  ZvSlFloat4x4 prev_clip_to_clip;
  float jitter_offset[2];
  float mvec_scale[2];
  float camera_pinhole_offset[2];
  float camera_pos[3];
  float camera_up[3];
  float camera_right[3];
  float camera_fwd[3];
  float camera_near;
  float camera_far;
  float camera_fov;
  float camera_aspect_ratio;
  float motion_vectors_invalid_value;
  bool depth_inverted;
  bool camera_motion_included;
  bool motion_vectors_3d;
  bool reset;
  bool orthographic_projection;
  bool motion_vectors_dilated;
  bool motion_vectors_jittered;
  float min_relative_linear_depth_object_separation;
} ZvSlConstants;

typedef struct ZvSlResource { /* version 1 */
  ZvSlBase base;
  uint32_t type; /* 2: a 2D texture */
  ZvResource native;
  void* memory;
  void* view;
  uint32_t state;
  uint32_t reserved[5];
} ZvSlResource;

typedef struct ZvSlExtent {
  uint32_t top;
  uint32_t left;
  uint32_t width;
  uint32_t height;
} ZvSlExtent;

/* The 64 bytes, with 8-byte pointers, are 16 for base, 8 for the resource pointer, 4 + 4 for type
   and lifecycle, 16 for extent and 16 reserved. */
typedef struct ZvSlResourceTag { /* version 1; 64 bytes */
  ZvSlBase base;
  ZvSlResource* resource;
  uint32_t type;      /* buffer type */
  uint32_t lifecycle; /* 0: valid only now */
  ZvSlExtent extent;
  uint8_t reserved[16];
} ZvSlResourceTag;

typedef struct ZvSlVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
} ZvSlVersion;

typedef struct ZvSlFeatureVersion { /* version 1 */
  ZvSlBase base;
  ZvSlVersion sl;
  ZvSlVersion ngx;
} ZvSlFeatureVersion;

typedef struct ZvSlDlssState { /* version 1; DLSS and DLSS-RR alike */
  ZvSlBase base;
  uint64_t estimated_vram_bytes;
  /* Separate from the ZvSlResult of the call that fills it: the query can succeed and still report
     a status other than 0. */
  uint32_t status; /* 0: ok */
} ZvSlDlssState;

typedef struct ZvSlAdapterInfo {
  ZvSlBase base;
  /* A LUID made by ZvLuidOf leaves out the back end: vendor 0x10de and device 0x2684 give de 10 00
     00 84 26 00 00 whatever the back end, so comparing LUIDs cannot replace ZvSameAdapter. */
  const ZvLuid* luid;
  uint32_t luid_size;
} ZvSlAdapterInfo;

typedef struct ZvSlReflexOptions { /* version 1 */
  ZvSlBase base;
  uint32_t mode; /* 0 off, 1 on, 2 boost */
  uint32_t frame_limit_us;
  bool use_markers_to_optimize;
  uint16_t virtual_key;
  uint32_t id_thread;
} ZvSlReflexOptions;

typedef struct ZvSlReflexFrameReport { /* version 1; times in microseconds */
  ZvSlBase base;
  uint64_t frame_id;
  uint64_t sim_start_time;
  uint64_t sim_end_time;
  uint64_t render_submit_start_time;
  uint64_t render_submit_end_time;
  uint64_t present_start_time;
  uint64_t present_end_time;
  uint64_t driver_start_time;
  uint64_t driver_end_time;
  uint64_t os_render_queue_start_time;
  uint64_t os_render_queue_end_time;
  uint64_t gpu_render_start_time;
  uint64_t gpu_render_end_time;
  uint32_t gpu_active_render_time_us;
  uint32_t gpu_frame_time_us;
} ZvSlReflexFrameReport;

typedef struct ZvSlReflexState { /* version 2 */
  ZvSlBase base;
  bool low_latency_available;
  bool latency_report_available;
  bool flash_indicator_driver_controlled;
  /* Each report has its own base and takes 16 + 13 * 8 + 2 * 4 = 128 bytes, so the 64 of them make
     8192 bytes and the whole state 8216. */
  ZvSlReflexFrameReport frame_report[64];
} ZvSlReflexState;

/* The exports of libsl.interposer.so, resolved in this order. */
typedef ZvSlResult (*ZvSlInit)(const ZvSlPreferences* preferences, uint64_t sdk_version);
typedef ZvSlResult (*ZvSlShutdown)(void);
typedef ZvSlResult (*ZvSlIsFeatureSupported)(ZvSlFeature feature, const ZvSlAdapterInfo* info);
typedef ZvSlResult (*ZvSlIsFeatureLoaded)(ZvSlFeature feature, bool* loaded);
typedef ZvSlResult (*ZvSlSetD3DDevice)(const ZvDevice* device);
/* Takes the address of the object pointer, which lets the callee put a wrapper in its place; the
   caller goes on with the value found there afterwards. */
typedef ZvSlResult (*ZvSlUpgradeInterface)(void** interface_object);
/* The function comes back untyped: the caller casts it to the typedef below that matches the name,
   and the compiler cannot catch a mismatch. */
typedef ZvSlResult (*ZvSlGetFeatureFunction)(ZvSlFeature feature, const char* name,
                                             void** function);
typedef ZvSlResult (*ZvSlGetNewFrameToken)(ZvSlFrameToken** token, const uint32_t* frame_index);
typedef ZvSlResult (*ZvSlSetConstants)(const ZvSlConstants* constants,
                                       const ZvSlFrameToken* token,
                                       const ZvSlViewportHandle* viewport);
/* There is no viewport parameter, unlike in ZvSlSetConstants, so a viewport can only reach the
   call as one of the input_count structures in inputs. Work recorded into the command list's
   encoder runs once its commands are submitted. */
typedef ZvSlResult (*ZvSlEvaluateFeature)(ZvSlFeature feature, const ZvSlFrameToken* token,
                                          const ZvSlBase* const* inputs, uint32_t input_count,
                                          const ZvCommandList* command_list);
typedef ZvSlResult (*ZvSlFreeResources)(ZvSlFeature feature, const ZvSlViewportHandle* viewport);
typedef ZvSlResult (*ZvSlGetFeatureVersion)(ZvSlFeature feature, ZvSlFeatureVersion* version);

/* Per-feature functions, fetched with slGetFeatureFunction. */
typedef ZvSlResult (*ZvSlDlssGetOptimalSettings)(const ZvSlDlssOptions* options,
                                                 ZvSlOptimalSettings* settings);
typedef ZvSlResult (*ZvSlDlssSetOptions)(const ZvSlViewportHandle* viewport,
                                         const ZvSlDlssOptions* options);
typedef ZvSlResult (*ZvSlDlssGetState)(const ZvSlViewportHandle* viewport, ZvSlDlssState* state);
typedef ZvSlResult (*ZvSlDlssdGetOptimalSettings)(const ZvSlDlssdOptions* options,
                                                  ZvSlOptimalSettings* settings);
typedef ZvSlResult (*ZvSlDlssdSetOptions)(const ZvSlViewportHandle* viewport,
                                          const ZvSlDlssdOptions* options);
typedef ZvSlResult (*ZvSlDlssdGetState)(const ZvSlViewportHandle* viewport,
                                        ZvSlDlssState* state);
typedef ZvSlResult (*ZvSlReflexSetOptions)(const ZvSlReflexOptions* options);
typedef ZvSlResult (*ZvSlReflexSleep)(const ZvSlFrameToken* token);
typedef ZvSlResult (*ZvSlReflexGetState)(ZvSlReflexState* state);
typedef ZvSlResult (*ZvSlPclSetMarker)(uint32_t marker, const ZvSlFrameToken* token);

#ifdef __cplusplus
}
#endif

#endif /* ZANTREL_VENDOR_ABI_ZV_STREAMLINE_H_ */
