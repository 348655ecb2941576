// Compile-time facts of webgpu_gen.h that the loader relies on, checked by the C and the C++
// compiler alike (webgpu_abi_check.c, webgpu_abi_test.cc). The numbers are those of the library's
// build: enum values as it reads them, and the layouts its member lists give under the C rules.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/gpu/webgpu_gen.h"

#ifdef __cplusplus
#define ZGPU_ABI_ASSERT(cond) static_assert(cond, #cond)
#else
#define ZGPU_ABI_ASSERT(cond) _Static_assert(cond, #cond)
#endif

// Values other revisions of the library shift; the library's own prefix on its extensions.
ZGPU_ABI_ASSERT(WGPUTextureFormat_RGBA8Unorm == 0x12);
ZGPU_ABI_ASSERT(WGPUTextureFormat_BGRA8Unorm == 0x17);
ZGPU_ABI_ASSERT(WGPUFeatureName_TimestampQuery == 3);
ZGPU_ABI_ASSERT(WGPUFeatureName_ImplicitDeviceSynchronization == 0x00050004);
ZGPU_ABI_ASSERT(WGPUSType_DawnTogglesDescriptor == 0x0005000A);
ZGPU_ABI_ASSERT(WGPUSType_SurfaceSourceXlibWindow == 6);
ZGPU_ABI_ASSERT(WGPUBackendType_Null == 1);
ZGPU_ABI_ASSERT(WGPUBackendType_Vulkan == 6);
ZGPU_ABI_ASSERT(WGPUCallbackMode_WaitAnyOnly == 1);
ZGPU_ABI_ASSERT(WGPUCallbackMode_AllowSpontaneous == 3);
ZGPU_ABI_ASSERT(WGPUWaitStatus_Success == 1);
ZGPU_ABI_ASSERT(WGPUWaitStatus_TimedOut == 2);

// Scalar types: enums are 32 bits (Force32), flags 64, booleans 32.
ZGPU_ABI_ASSERT(sizeof(WGPUTextureFormat) == 4);
ZGPU_ABI_ASSERT(sizeof(WGPUSType) == 4);
ZGPU_ABI_ASSERT(sizeof(WGPUBufferUsage) == 8);
ZGPU_ABI_ASSERT(sizeof(WGPUBool) == 4);
ZGPU_ABI_ASSERT(WGPU_STRLEN == SIZE_MAX);
ZGPU_ABI_ASSERT(WGPU_WHOLE_SIZE == UINT64_MAX);

// Structures passed to and filled by the library.
ZGPU_ABI_ASSERT(sizeof(WGPUStringView) == 16);
ZGPU_ABI_ASSERT(offsetof(WGPUStringView, length) == 8);
ZGPU_ABI_ASSERT(sizeof(WGPUChainedStruct) == 16);
ZGPU_ABI_ASSERT(offsetof(WGPUChainedStruct, sType) == 8);
ZGPU_ABI_ASSERT(sizeof(WGPUFuture) == 8);
ZGPU_ABI_ASSERT(sizeof(WGPUFutureWaitInfo) == 16);
ZGPU_ABI_ASSERT(sizeof(WGPUBufferMapCallbackInfo) == 40);
ZGPU_ABI_ASSERT(offsetof(WGPUBufferMapCallbackInfo, mode) == 8);
ZGPU_ABI_ASSERT(offsetof(WGPUBufferMapCallbackInfo, userdata2) == 32);
ZGPU_ABI_ASSERT(sizeof(WGPUUncapturedErrorCallbackInfo) == 32);
ZGPU_ABI_ASSERT(offsetof(WGPUUncapturedErrorCallbackInfo, callback) == 8);
ZGPU_ABI_ASSERT(sizeof(WGPUInstanceDescriptor) == 32);
ZGPU_ABI_ASSERT(offsetof(WGPUInstanceDescriptor, capabilities) == 8);
ZGPU_ABI_ASSERT(offsetof(WGPUInstanceCapabilities, timedWaitAnyMaxCount) == 16);
ZGPU_ABI_ASSERT(sizeof(WGPURequestAdapterOptions) == 32);
ZGPU_ABI_ASSERT(offsetof(WGPURequestAdapterOptions, backendType) == 20);
ZGPU_ABI_ASSERT(sizeof(WGPUAdapterInfo) == 96);
ZGPU_ABI_ASSERT(offsetof(WGPUAdapterInfo, backendType) == 72);
ZGPU_ABI_ASSERT(offsetof(WGPUAdapterInfo, vendorID) == 80);
ZGPU_ABI_ASSERT(sizeof(WGPUDeviceDescriptor) == 144);
ZGPU_ABI_ASSERT(offsetof(WGPUDeviceDescriptor, defaultQueue) == 48);
ZGPU_ABI_ASSERT(offsetof(WGPUDeviceDescriptor, deviceLostCallbackInfo) == 72);
ZGPU_ABI_ASSERT(offsetof(WGPUDeviceDescriptor, uncapturedErrorCallbackInfo) == 112);
ZGPU_ABI_ASSERT(sizeof(WGPUDawnTogglesDescriptor) == 48);
ZGPU_ABI_ASSERT(offsetof(WGPUDawnTogglesDescriptor, disabledToggles) == 40);
ZGPU_ABI_ASSERT(sizeof(WGPURenderPassColorAttachment) == 72);
ZGPU_ABI_ASSERT(offsetof(WGPURenderPassColorAttachment, resolveTarget) == 24);
ZGPU_ABI_ASSERT(offsetof(WGPURenderPassColorAttachment, clearValue) == 40);
ZGPU_ABI_ASSERT(sizeof(WGPUTexelCopyBufferInfo) == 24);
ZGPU_ABI_ASSERT(offsetof(WGPUTexelCopyBufferInfo, buffer) == 16);
ZGPU_ABI_ASSERT(sizeof(WGPUTexelCopyTextureInfo) == 32);
ZGPU_ABI_ASSERT(offsetof(WGPUTexelCopyTextureInfo, aspect) == 24);
