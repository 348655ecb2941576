// webgpu_gen.h is a C header: this translation unit compiles it as C11 with -pedantic -Werror
// and checks the same layout facts under the C compiler's rules.
#include "platform/gpu/webgpu_abi_asserts.h"

// Called by webgpu_abi_test.cc, so that the test binary cannot exist without this file.
int ZgpuWebgpuAbiCheckedInC(void);
int ZgpuWebgpuAbiCheckedInC(void) { return (int)sizeof(WGPUDeviceDescriptor); }
