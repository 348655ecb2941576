// `GPUAdapterInfo`: a copy of an adapter's information record, taken when the object is made.
//
// The record numbers device types and back ends its own way; Dawn's enumerations map onto them
// by name through the two tables below (Dawn's IntegratedGPU 2 is an integrated GPU, 1 here;
// Dawn's CPU 3 is a CPU, 4 here), never by value.
#pragma once

#include <v8-local-handle.h>
#include <v8-object.h>

#include <array>
#include <cstdint>
#include <string>

#include "kestrine/class_id.h"
#include "platform/gpu/webgpu_gen.h"

namespace zrt {
class Runtime;
}

namespace kestrine::adapter {

enum class DeviceType : uint8_t {
  kOther = 0,
  kIntegratedGpu = 1,
  kDiscreteGpu = 2,
  kVirtualGpu = 3,
  kCpu = 4,
};

enum class BackendKind : uint8_t {
  kNone = 0,
  kVulkan = 1,
  kMetal = 2,
  kDx12 = 3,
  kGl = 4,
  kBrowserWebGpu = 5,
};

inline constexpr uint32_t kIntelVendorId = 0x8086;

struct AdapterInfoRecord {
  std::string name;
  uint32_t vendor = 0;  // PCI vendor id
  uint32_t device = 0;  // PCI device id
  DeviceType device_type = DeviceType::kOther;
  BackendKind backend = BackendKind::kNone;
  uint32_t subgroup_min_size = 0;
  uint32_t subgroup_max_size = 0;
};

struct DeviceTypeRow {
  WGPUAdapterType dawn;
  DeviceType type;
};
// Dawn knows no virtual GPU; its Unknown is "other".
inline constexpr std::array<DeviceTypeRow, 4> kDeviceTypeRows = {{
    {WGPUAdapterType_DiscreteGPU, DeviceType::kDiscreteGpu},
    {WGPUAdapterType_IntegratedGPU, DeviceType::kIntegratedGpu},
    {WGPUAdapterType_CPU, DeviceType::kCpu},
    {WGPUAdapterType_Unknown, DeviceType::kOther},
}};

struct BackendRow {
  WGPUBackendType dawn;
  BackendKind backend;
};
// Dawn's Null back end executes nothing, like the "none" back end; Direct3D 11 has no
// counterpart here either; OpenGL ES is OpenGL.
inline constexpr std::array<BackendRow, 9> kBackendRows = {{
    {WGPUBackendType_Undefined, BackendKind::kNone},
    {WGPUBackendType_Null, BackendKind::kNone},
    {WGPUBackendType_WebGPU, BackendKind::kBrowserWebGpu},
    {WGPUBackendType_D3D11, BackendKind::kNone},
    {WGPUBackendType_D3D12, BackendKind::kDx12},
    {WGPUBackendType_Metal, BackendKind::kMetal},
    {WGPUBackendType_Vulkan, BackendKind::kVulkan},
    {WGPUBackendType_OpenGL, BackendKind::kGl},
    {WGPUBackendType_OpenGLES, BackendKind::kGl},
}};

// A value missing from a table (a newer Dawn's) is "other" / "none".
DeviceType DeviceTypeOf(WGPUAdapterType dawn);
BackendKind BackendOf(WGPUBackendType dawn);

// Dawn's `device` string is the adapter's name (the driver's device name); its `description`
// describes the driver.
AdapterInfoRecord AdapterInfoFromDawn(const WGPUAdapterInfo& dawn);
AdapterInfoRecord QueryAdapterInfo(WGPUAdapter adapter);

struct GPUAdapterInfo {
  static constexpr ClassId kClassId = ClassId::kGPUAdapterInfo;
  AdapterInfoRecord info;
};

// A new `GPUAdapterInfo` with a copy of the adapter's information. Needs an open handle scope.
v8::Local<v8::Object> MakeAdapterInfoObject(zrt::Runtime& runtime, WGPUAdapter adapter);
v8::Local<v8::Object> MakeAdapterInfoObject(zrt::Runtime& runtime, AdapterInfoRecord info);

}  // namespace kestrine::adapter
