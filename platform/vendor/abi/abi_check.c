/* The vendor ABI headers are C: this file compiles them as C11 with -pedantic -Werror and checks
 * the layout facts both sides rely on. */
#include <stddef.h>

#include "platform/vendor/abi/zv_present.h"
#include "platform/vendor/abi/zv_ffx.h"
#include "platform/vendor/abi/zv_streamline.h"
#include "platform/vendor/abi/zv_xess.h"

_Static_assert(sizeof(ZvSlResourceTag) == 64, "a resource tag is 64 bytes");
_Static_assert(sizeof(ZvSlBase) == 16, "the structure header is {next, type id, version}");
_Static_assert(offsetof(ZvPresentTargetTable, interface_id) == 0, "tables start with the id");
_Static_assert(offsetof(ZvPresentFactoryTable, interface_id) == 0, "tables start with the id");
_Static_assert(sizeof(ZvLuid) == 8, "a LUID is 8 bytes");
_Static_assert(sizeof(ZvXessVersion) == 8, "four 16-bit numbers");
_Static_assert(sizeof(ZvFfxResource) == 48, "a resource description is 48 bytes");
_Static_assert(sizeof(ZvFfxHeader) == 16, "a descriptor header is {type, next}");
_Static_assert(offsetof(ZvFfxDispatchUpscaleDesc, header) == 0, "descriptors start with it");
_Static_assert(offsetof(ZvFfxConfigureFramegenDesc, header) == 0, "descriptors start with it");
_Static_assert(offsetof(ZvFfxPresentCallbackDesc, header) == 0, "descriptors start with it");

int ZvAbiCheckedInC(void);
int ZvAbiCheckedInC(void) { return (int)sizeof(ZvSlResourceTag); }
