// Compile-time facts of webgpu_gen.h (webgpu_abi_asserts.h) in C++, the function and callback
// types the loader calls through, and proof that the C compile of the same facts took place.
#include <cmath>
#include <type_traits>

#include <gtest/gtest.h>

#include "platform/gpu/webgpu_abi_asserts.h"

extern "C" int ZgpuWebgpuAbiCheckedInC(void);

namespace zplatform::gpu {
namespace {

// Flag values are `static const` objects, constant expressions in C++ only.
static_assert(WGPUBufferUsage_MapRead == 1);
static_assert(WGPUTextureUsage_RenderAttachment == 16);

static_assert(std::is_same_v<decltype(&wgpuInstanceWaitAny),
                             WGPUWaitStatus (*)(WGPUInstance, size_t, WGPUFutureWaitInfo*,
                                                uint64_t)>);
static_assert(std::is_same_v<decltype(&wgpuAdapterRequestDevice),
                             WGPUFuture (*)(WGPUAdapter, const WGPUDeviceDescriptor*,
                                            WGPURequestDeviceCallbackInfo)>);
static_assert(std::is_same_v<decltype(&wgpuBufferMapAsync),
                             WGPUFuture (*)(WGPUBuffer, WGPUMapMode, size_t, size_t,
                                            WGPUBufferMapCallbackInfo)>);
static_assert(std::is_same_v<WGPUDeviceLostCallback,
                             void (*)(const WGPUDevice*, WGPUDeviceLostReason, WGPUStringView,
                                      void*, void*)>);
static_assert(std::is_same_v<WGPURequestAdapterCallback,
                             void (*)(WGPURequestAdapterStatus, WGPUAdapter, WGPUStringView,
                                      void*, void*)>);
static_assert(std::is_same_v<decltype(WGPUDawnTogglesDescriptor::enabledToggles),
                             const char* const*>);

TEST(WebgpuAbiTest, CAndCppAgreeOnTheHeader) {
  EXPECT_EQ(ZgpuWebgpuAbiCheckedInC(), static_cast<int>(sizeof(WGPUDeviceDescriptor)));
  EXPECT_TRUE(std::isnan(WGPU_DEPTH_CLEAR_VALUE_UNDEFINED));
  EXPECT_EQ(WGPU_TRUE, 1u);
  EXPECT_EQ(WGPU_FALSE, 0u);
}

}  // namespace
}  // namespace zplatform::gpu
