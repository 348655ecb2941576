/* The present target and the factory that makes one, as interface objects a vendor library can
 * take, wrap and hand back. One thread at a time calls a present target. */
#ifndef ZANTREL_VENDOR_ABI_ZV_PRESENT_H_
#define ZANTREL_VENDOR_ABI_ZV_PRESENT_H_

#include "platform/vendor/abi/zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZvFrameStatistics {
  uint32_t present_count;
  uint32_t present_refresh_count;
  int64_t sync_qpc_time;
} ZvFrameStatistics;

typedef struct ZvPresentTarget ZvPresentTarget;
typedef struct ZvPresentTargetTable {
  uint32_t interface_id; /* ZV_INTERFACE_PRESENT_TARGET */
  uint32_t (*AddRef)(ZvPresentTarget* self);
  uint32_t (*Release)(ZvPresentTarget* self);
  uint32_t (*GetBufferCount)(ZvPresentTarget* self);
  void (*GetSize)(ZvPresentTarget* self, uint32_t* width, uint32_t* height);
  WGPUTextureFormat (*GetFormat)(ZvPresentTarget* self);
  WGPUDevice (*GetDevice)(ZvPresentTarget* self); /* no reference added */
  int32_t (*GetTearingSupport)(ZvPresentTarget* self);
  /* A new reference to back buffer `index`. */
  ZvResult (*GetBuffer)(ZvPresentTarget* self, uint32_t index, WGPUTexture* out);
  uint32_t (*GetCurrentBufferIndex)(ZvPresentTarget* self);
  ZvResult (*Present)(ZvPresentTarget* self, uint32_t sync_interval, uint32_t flags);
  ZvResult (*ResizeBuffers)(ZvPresentTarget* self, uint32_t count, uint32_t width,
                            uint32_t height);
  ZvResult (*SetMaximumFrameLatency)(ZvPresentTarget* self, uint32_t latency);
  uint32_t (*GetMaximumFrameLatency)(ZvPresentTarget* self);
  /* A semaphore eventfd: readable while another frame may be started. Owned by the target. */
  int32_t (*GetFrameLatencyFd)(ZvPresentTarget* self);
  ZvResult (*GetLastPresentCount)(ZvPresentTarget* self, uint32_t* out);
  ZvResult (*GetFrameStatistics)(ZvPresentTarget* self, ZvFrameStatistics* out);
  /* UTF-8 text of the last failed call, valid until the next call; "" when none failed. */
  const char* (*GetLastFailure)(ZvPresentTarget* self);
} ZvPresentTargetTable;
struct ZvPresentTarget {
  const ZvPresentTargetTable* table;
};

typedef struct ZvPresentTargetDesc {
  uint32_t width;
  uint32_t height;
  WGPUTextureFormat format;
  uint32_t usage; /* WGPUTextureUsage */
  uint32_t buffer_count;
} ZvPresentTargetDesc;

typedef struct ZvPresentFactory ZvPresentFactory;
typedef struct ZvPresentFactoryTable {
  uint32_t interface_id; /* ZV_INTERFACE_PRESENT_FACTORY */
  uint32_t (*AddRef)(ZvPresentFactory* self);
  uint32_t (*Release)(ZvPresentFactory* self);
  /* A present target shown as the game window's swapchain content; a new reference. */
  ZvResult (*CreatePresentTarget)(ZvPresentFactory* self, const ZvDevice* device,
                                  const ZvPresentTargetDesc* desc, ZvPresentTarget** out);
  const char* (*GetLastFailure)(ZvPresentFactory* self);
} ZvPresentFactoryTable;
struct ZvPresentFactory {
  const ZvPresentFactoryTable* table;
};

#ifdef __cplusplus
}
#endif

#endif /* ZANTREL_VENDOR_ABI_ZV_PRESENT_H_ */
