/* What the host needs of XeSS at load time. The rest of its types come with the XeSS binding. */
#ifndef ZANTREL_VENDOR_ABI_ZV_XESS_H_
#define ZANTREL_VENDOR_ABI_ZV_XESS_H_

#include "platform/vendor/abi/zv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZvXessVersion {
  uint16_t major;
  uint16_t minor;
  uint16_t patch;
  uint16_t reserved;
} ZvXessVersion;

typedef ZvResult (*ZvXessGetVersion)(ZvXessVersion* version);

#ifdef __cplusplus
}
#endif

#endif /* ZANTREL_VENDOR_ABI_ZV_XESS_H_ */
