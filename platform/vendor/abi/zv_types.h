/* The vendor ABI: C types of our own that the host and a vendor library share, written from what
 * the host passes and relies on. They are not binary-compatible with the vendors' SDKs: a real
 * vendor library would need a shim that translates (README). */
#ifndef ZANTREL_VENDOR_ABI_ZV_TYPES_H_
#define ZANTREL_VENDOR_ABI_ZV_TYPES_H_

#include <stdint.h>
#include <uchar.h>

#include "platform/gpu/webgpu_gen.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 success, negative failure; positive values are warnings and count as success. */
typedef int32_t ZvResult;
#define ZV_OK 0
#define ZV_E_FAIL (-1)
#define ZV_E_INVALID_ARG (-2)
#define ZV_E_NO_INTERFACE (-3)

/* Wide strings are UTF-16. */
typedef char16_t ZvWideChar;

/* Which adapter a device runs on. Two devices are on the same adapter only when all three parts
 * match: vendor and device ids alone repeat across back ends. */
typedef struct ZvAdapterIdentity {
  uint32_t backend_type; /* WGPUBackendType */
  uint32_t vendor_id;
  uint32_t device_id;
} ZvAdapterIdentity;

/* The adapter's 8-byte LUID: the vendor id, then the device id (little-endian each). */
typedef struct ZvLuid {
  uint8_t bytes[8];
} ZvLuid;

static inline ZvLuid ZvLuidOf(ZvAdapterIdentity identity) {
  ZvLuid luid;
  int i;
  for (i = 0; i < 4; ++i) {
    luid.bytes[i] = (uint8_t)(identity.vendor_id >> (8 * i));
    luid.bytes[4 + i] = (uint8_t)(identity.device_id >> (8 * i));
  }
  return luid;
}

static inline int ZvSameAdapter(ZvAdapterIdentity a, ZvAdapterIdentity b) {
  return a.backend_type == b.backend_type && a.vendor_id == b.vendor_id &&
         a.device_id == b.device_id;
}

typedef struct ZvDevice {
  ZvAdapterIdentity adapter;
  WGPUDevice device;
  WGPUQueue queue;
} ZvDevice;

/* What a vendor records GPU work into. */
typedef struct ZvCommandList {
  WGPUDevice device;
  WGPUCommandEncoder encoder;
} ZvCommandList;

typedef WGPUTexture ZvResource;

/* Interface objects point to a function table that starts with these three entries. */
typedef enum ZvInterfaceId {
  ZV_INTERFACE_PRESENT_TARGET = 1,
  ZV_INTERFACE_PRESENT_FACTORY = 2,
} ZvInterfaceId;

typedef struct ZvInterface ZvInterface;
typedef struct ZvInterfaceTable {
  uint32_t interface_id;
  uint32_t (*AddRef)(ZvInterface* self);
  uint32_t (*Release)(ZvInterface* self);
} ZvInterfaceTable;
struct ZvInterface {
  const ZvInterfaceTable* table;
};

#ifdef __cplusplus
}
#endif

#endif /* ZANTREL_VENDOR_ABI_ZV_TYPES_H_ */
