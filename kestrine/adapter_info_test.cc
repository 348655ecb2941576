// The adapter information record read from Dawn's: device types and back ends by name, the
// adapter's name from Dawn's device string.
#include "kestrine/adapter_info.h"

#include <gtest/gtest.h>

#include "platform/gpu/string_view.h"

namespace kestrine::adapter {
namespace {

// Compares each result with the enumerator and with its number, so renumbering DeviceType fails
// here even when the names still match.
TEST(AdapterInfoTest, DeviceTypesMapByName) {
  // A cast by value would turn Dawn's integrated GPU, 2, into kDiscreteGpu. Unknown reaches kOther
  // through its own row; Force32 has none and gets there by the fallback after the scan.
  struct Case {
    WGPUAdapterType dawn;
    DeviceType type;
    uint8_t number;
  } cases[] = {
      {WGPUAdapterType_DiscreteGPU, DeviceType::kDiscreteGpu, 2},
      {WGPUAdapterType_IntegratedGPU, DeviceType::kIntegratedGpu, 1},
      {WGPUAdapterType_CPU, DeviceType::kCpu, 4},
      {WGPUAdapterType_Unknown, DeviceType::kOther, 0},
      {WGPUAdapterType_Force32, DeviceType::kOther, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceTypeOf(c.dawn), c.type) << c.dawn;
    EXPECT_EQ(static_cast<uint8_t>(DeviceTypeOf(c.dawn)), c.number) << c.dawn;
  }
}

// Covers the nine rows of the back-end table.
TEST(AdapterInfoTest, BackEndsMapByName) {
  // OpenGL and OpenGL ES share 4. Null, D3D11 and Undefined give 0, which is also the fallback's
  // answer, so these three would pass even without their rows.
  struct Case {
    WGPUBackendType dawn;
    BackendKind backend;
    uint8_t number;
  } cases[] = {
      {WGPUBackendType_Vulkan, BackendKind::kVulkan, 1},
      {WGPUBackendType_Metal, BackendKind::kMetal, 2},
      {WGPUBackendType_D3D12, BackendKind::kDx12, 3},
      {WGPUBackendType_OpenGL, BackendKind::kGl, 4},
      {WGPUBackendType_OpenGLES, BackendKind::kGl, 4},
      {WGPUBackendType_WebGPU, BackendKind::kBrowserWebGpu, 5},
      {WGPUBackendType_Null, BackendKind::kNone, 0},
      {WGPUBackendType_D3D11, BackendKind::kNone, 0},
      {WGPUBackendType_Undefined, BackendKind::kNone, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BackendOf(c.dawn), c.backend) << c.dawn;
    EXPECT_EQ(static_cast<uint8_t>(BackendOf(c.dawn)), c.number) << c.dawn;
  }
}

// Fills the strings the record does not keep as well, so a mix-up shows: a name taken from the
// description would read "llvmpipe: Mesa 25.0.7".
TEST(AdapterInfoTest, RecordFromDawns) {
  WGPUAdapterInfo dawn{};
  dawn.vendor = zplatform::gpu::ToWgpuStringView("mesa");
  dawn.architecture = zplatform::gpu::ToWgpuStringView("software");
  dawn.device = zplatform::gpu::ToWgpuStringView("llvmpipe (LLVM 15.0.6, 256 bits)");
  dawn.description = zplatform::gpu::ToWgpuStringView("llvmpipe: Mesa 25.0.7");
  dawn.backendType = WGPUBackendType_Vulkan;
  dawn.adapterType = WGPUAdapterType_IntegratedGPU;
  // The record's vendor comes from this number, not from the "mesa" string above.
  dawn.vendorID = 0x8086;
  dawn.deviceID = 0x9a49;
  dawn.subgroupMinSize = 8;
  dawn.subgroupMaxSize = 32;
  const AdapterInfoRecord info = AdapterInfoFromDawn(dawn);
  EXPECT_EQ(info.name, "llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_EQ(info.vendor, kIntelVendorId);
  EXPECT_EQ(info.device, 0x9a49u);
  EXPECT_EQ(info.device_type, DeviceType::kIntegratedGpu);
  EXPECT_EQ(info.backend, BackendKind::kVulkan);
  EXPECT_EQ(info.subgroup_min_size, 8u);
  EXPECT_EQ(info.subgroup_max_size, 32u);

  // A null pointer with WGPU_STRLEN is how webgpu.h writes an absent string. The conversion has to
  // give an empty name and not measure the null pointer as a C string.
  dawn.device = WGPUStringView{nullptr, WGPU_STRLEN};
  EXPECT_EQ(AdapterInfoFromDawn(dawn).name, "");
}

}  // namespace
}  // namespace kestrine::adapter
