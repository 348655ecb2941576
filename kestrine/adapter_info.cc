/*
 * Copies what Dawn reports about an adapter into a record of its own and serves that record to
 * scripts. A query fills Dawn's struct, translates it through the lookup tables, frees Dawn's
 * strings and moves the record into a new script object. The getters read only that record, so
 * they never go back to the adapter.
 */
#include "kestrine/adapter_info.h"

#include <memory>
#include <string>
#include <string_view>

#include "kestrine/class_table.h"
#include "kestrine/glue.h"
#include "kestrine/object.h"
#include "platform/gpu/string_view.h"

namespace kestrine::adapter {
namespace {

// Decimal text: 0x8086 reads as "32902", and a missing id as "0", not as an empty string.
std::string Vendor(Call& /*call*/, GPUAdapterInfo& record) {
  return std::to_string(record.info.vendor);
}
// The record keeps no architecture, so this is empty whatever Dawn reported.
std::string_view Architecture(Call& /*call*/, GPUAdapterInfo& /*record*/) { return {}; }
std::string Device(Call& /*call*/, GPUAdapterInfo& record) {
  return std::to_string(record.info.device);
}
// The view points into the record's own string, so it must not outlive the record.
std::string_view Description(Call& /*call*/, GPUAdapterInfo& record) { return record.info.name; }
uint32_t SubgroupMinSize(Call& /*call*/, GPUAdapterInfo& record) {
  return record.info.subgroup_min_size;
}
uint32_t SubgroupMaxSize(Call& /*call*/, GPUAdapterInfo& record) {
  return record.info.subgroup_max_size;
}
// Follows from the device type alone, not from the options the adapter was requested with.
bool IsFallbackAdapter(Call& /*call*/, GPUAdapterInfo& record) {
  return record.info.device_type == DeviceType::kCpu;
}

}  // namespace

DeviceType DeviceTypeOf(WGPUAdapterType dawn) {
  for (const DeviceTypeRow& row : kDeviceTypeRows) {
    if (row.dawn == dawn) return row.type;
  }
  return DeviceType::kOther;
}

// Not reversible: OpenGL and OpenGL ES both give kGl, and three of Dawn's values give kNone.
BackendKind BackendOf(WGPUBackendType dawn) {
  for (const BackendRow& row : kBackendRows) {
    if (row.dawn == dawn) return row.backend;
  }
  return BackendKind::kNone;
}

// The name is copied into a string the record owns; Dawn's vendor, architecture and description
// strings are left behind.
AdapterInfoRecord AdapterInfoFromDawn(const WGPUAdapterInfo& dawn) {
  AdapterInfoRecord info;
  info.name = std::string(zplatform::gpu::ToStringView(dawn.device));
  info.vendor = dawn.vendorID;
  info.device = dawn.deviceID;
  info.device_type = DeviceTypeOf(dawn.adapterType);
  info.backend = BackendOf(dawn.backendType);
  info.subgroup_min_size = dawn.subgroupMinSize;
  info.subgroup_max_size = dawn.subgroupMaxSize;
  return info;
}

AdapterInfoRecord QueryAdapterInfo(WGPUAdapter adapter) {
  WGPUAdapterInfo dawn{};
  // Dawn answers every adapter it handed out; a refusal leaves the zeroed record, read as an
  // adapter of unknown kind.
  (void)wgpuAdapterGetInfo(adapter, &dawn);
  // Must come before the free below, which releases the memory the name is copied from.
  AdapterInfoRecord info = AdapterInfoFromDawn(dawn);
  wgpuAdapterInfoFreeMembers(dawn);
  return info;
}

// Takes the record by value: a temporary, such as a query's result, is moved in without copying
// its name, while a caller's named record stays intact.
v8::Local<v8::Object> MakeAdapterInfoObject(zrt::Runtime& runtime, AdapterInfoRecord info) {
  auto record = std::make_unique<GPUAdapterInfo>();
  record->info = std::move(info);
  return Wrap(runtime, std::move(record));
}

// Asks Dawn and makes a new object on each call; keeping one object per adapter is left to the
// caller, as the `info` getter does.
v8::Local<v8::Object> MakeAdapterInfoObject(zrt::Runtime& runtime, WGPUAdapter adapter) {
  return MakeAdapterInfoObject(runtime, QueryAdapterInfo(adapter));
}

}  // namespace kestrine::adapter

namespace kestrine {

// The using directive lets the table name the getters of the other namespace without a prefix.
const ClassDef& GPUAdapterInfoClass() {
  using namespace adapter;
  static const ClassDef kDef{ClassId::kGPUAdapterInfo,
                             {Getter<&Vendor>("vendor"), Getter<&Architecture>("architecture"),
                              Getter<&Device>("device"), Getter<&Description>("description"),
                              Getter<&SubgroupMinSize>("subgroupMinSize"),
                              Getter<&SubgroupMaxSize>("subgroupMaxSize"),
                              Getter<&IsFallbackAdapter>("isFallbackAdapter")}};
  return kDef;
}

}  // namespace kestrine
