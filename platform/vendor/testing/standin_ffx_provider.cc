// Stand-in for the FidelityFX provider libraries, which the loader library finds beside the
// executable; the host only checks them.
#include "platform/vendor/testing/standin_runtime.h"

ZANTREL_STANDIN_EXPORT int zantrelStandinProvider() { return 1; }
