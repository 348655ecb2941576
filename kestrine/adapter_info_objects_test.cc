// `GPUAdapterInfo`, `GPUSupportedLimits` and `GPUSupportedFeatures` as scripts see them, made by
// the functions the adapter's and the device's attributes call, on Dawn's Null back end.
#include <gtest/gtest.h>

#include <v8-context.h>
#include <v8-object.h>
#include <v8-primitive.h>

#include <functional>
#include <string>

#include "kestrine/adapter.h"
#include "kestrine/adapter_info.h"
#include "kestrine/device.h"
#include "kestrine/gpu_script_fixture.h"
#include "kestrine/limits_object.h"
#include "kestrine/object.h"
#include "kestrine/supported_features.h"

namespace kestrine {
namespace {

// Puts objects made in C++ on the script's global, so that the tests read them through the getters
// a page would use. It relies on the fixture's scripts having the globals `adapter` and `device`.
class AdapterObjectsTest : public testing::GpuScriptTest {
 protected:
  // Sets globalThis[name] to what `make` gives for the script's adapter and device.
  void Expose(const char* name,
              const std::function<v8::Local<v8::Object>(adapter::GPUAdapter&,
                                                        device::GPUDevice&)>& make) {
    // Entered before the first handle is made. The handles below end with it; the global's
    // property keeps the new object alive for the later Run.
    zrt::Runtime::Scope scope(runtime());
    v8::Isolate* isolate = runtime().isolate();
    v8::Local<v8::Context> context = runtime().context();
    auto global = [&](const char* key) {
      return context->Global()
          ->Get(context, v8::String::NewFromUtf8(isolate, key).ToLocalChecked())
          .ToLocalChecked();
    };
    auto* adapter = Unwrap<adapter::GPUAdapter>(global("adapter"));
    auto* device = Unwrap<device::GPUDevice>(global("device"));
    // A failed ASSERT leaves only Expose: the test goes on, and its next Run sees the global as it
    // was.
    ASSERT_NE(adapter, nullptr);
    ASSERT_NE(device, nullptr);
    v8::Local<v8::Object> made = make(*adapter, *device);
    // Setting a name again replaces the older object, which lets a test expose the same name
    // several times.
    ASSERT_TRUE(context->Global()
                    ->Set(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(), made)
                    .FromJust());
  }
};

// JSON.stringify makes the empty architecture show as two quotes; a bare join() would leave
// nothing between two commas.
TEST_F(AdapterObjectsTest, InfoOfTheNullAdapter) {
  Expose("info", [&](adapter::GPUAdapter& a, device::GPUDevice&) {
    return adapter::MakeAdapterInfoObject(runtime(), a.raw());
  });
  // Dawn's Null adapter: no PCI ids, a CPU adapter (so a fallback one), named by its device.
  EXPECT_EQ(Run(R"js(
    return [info instanceof GPUAdapterInfo, info.vendor, JSON.stringify(info.architecture),
            info.device, info.description, info.subgroupMinSize, info.subgroupMaxSize,
            info.isFallbackAdapter].join();
  )js"),
            "true,0,\"\",0,Null backend,4,128,true");
}

// Feeds handmade records to the overload that takes one, so it can check values the Null adapter
// does not have.
TEST_F(AdapterObjectsTest, InfoGetters) {
  // 0x10DE is 16 * 256 + 222 = 4318, and 0x2684 is 38 * 256 + 132 = 9860. 0xFFFFFFFF has to read
  // as 4294967295, where a signed conversion would give -1. Only the kCpu row is a fallback
  // adapter; kVirtualGpu, which no value of Dawn's maps to, can be tested only this way.
  struct Case {
    uint32_t vendor;
    uint32_t device_id;
    adapter::DeviceType type;
    const char* shown;
  } cases[] = {
      {0x10DE, 0x2684, adapter::DeviceType::kDiscreteGpu, "4318,9860,false"},
      {0x8086, 0, adapter::DeviceType::kIntegratedGpu, "32902,0,false"},
      {0xFFFFFFFF, 1, adapter::DeviceType::kVirtualGpu, "4294967295,1,false"},
      {0, 0, adapter::DeviceType::kOther, "0,0,false"},
      {0, 0, adapter::DeviceType::kCpu, "0,0,true"},
  };
  for (const Case& c : cases) {
    adapter::AdapterInfoRecord record;
    record.vendor = c.vendor;
    record.device = c.device_id;
    record.device_type = c.type;
    // The record is captured by reference but copied when passed, as the parameter is taken by
    // value.
    Expose("info", [&](adapter::GPUAdapter&, device::GPUDevice&) {
      return adapter::MakeAdapterInfoObject(runtime(), record);
    });
    EXPECT_EQ(Run("return [info.vendor, info.device, info.isFallbackAdapter].join()"), c.shown);
  }
  // Calls the getter on a plain object: it has to throw a TypeError that names the expected class,
  // not read a record the object does not have.
  EXPECT_EQ(Run(R"js(
    const get = Object.getOwnPropertyDescriptor(GPUAdapterInfo.prototype, "vendor").get;
    try { get.call({}); } catch (e) { return `${e.constructor.name}: ${e.message}`; }
  )js"),
            "TypeError: expected GPUAdapterInfo");
}

// Starts from the Null adapter's own limits and overwrites four, so maxBindGroups and
// minUniformBufferOffsetAlignment still show what the adapter reported.
TEST_F(AdapterObjectsTest, LimitsGetters) {
  Expose("limits", [&](adapter::GPUAdapter& a, device::GPUDevice&) {
    zwebgpu::LimitsRecord record = zwebgpu::AdapterLimits(a.raw());
    // 4294967295 is the largest 32-bit value, and 1099511627776 is 2^40: too wide for 32 bits but
    // exact as a JavaScript number, so a truncated or signed conversion would show.
    record.maxTextureDimension1D = 4294967295u;
    record.maxBufferSize = 1099511627776u;
    // The script has to read 10 and 6 for the vertex and fragment stage limits as well, though the
    // test sets only the per-stage ones.
    record.maxStorageBuffersPerShaderStage = 10;
    record.maxStorageTexturesPerShaderStage = 6;
    return adapter::MakeLimitsObject(runtime(), record);
  });
  // `in` searches the prototype chain too, so false means that the class has no such getter at
  // all.
  EXPECT_EQ(Run(R"js(
    return [limits instanceof GPUSupportedLimits, limits.maxTextureDimension1D,
            limits.maxBufferSize, limits.maxStorageBuffersPerShaderStage,
            limits.maxStorageBuffersInVertexStage, limits.maxStorageBuffersInFragmentStage,
            limits.maxStorageTexturesPerShaderStage, limits.maxStorageTexturesInVertexStage,
            limits.maxStorageTexturesInFragmentStage, limits.maxBindGroups,
            limits.minUniformBufferOffsetAlignment, "maxNonSamplerBindings" in limits].join();
  )js"),
            "true,4294967295,1099511627776,10,10,10,6,6,6,4,256,false");
  // The device's limits are what Dawn granted it: the defaults, as nothing was asked for.
  Expose("limits", [&](adapter::GPUAdapter&, device::GPUDevice& d) {
    return adapter::MakeLimitsObject(runtime(), zwebgpu::DeviceLimits(d.raw()));
  });
  // 268435456 is 2^28, not the 2^40 set above, so a `limits` global left over from the first half
  // would fail here.
  EXPECT_EQ(Run("return [limits.maxBindGroups, limits.maxBufferSize, limits.maxImmediateSize]"),
            "4,268435456,0");
}

TEST_F(AdapterObjectsTest, FeatureSetsInTableOrder) {
  Expose("features", [&](adapter::GPUAdapter&, device::GPUDevice&) {
    zwebgpu::FeatureWords words = zwebgpu::kRayQueryFeature;
    // Sets three bits, 128 + 4 + 1 = 133. The ray query feature survives this assignment, so it is
    // kept outside `webgpu`, and the set has 3 + 1 = 4 entries.
    words.webgpu = (1 << 7) | (1 << 2) | (1 << 0);
    return adapter::MakeFeaturesObject(runtime(), words);
  });
  // Asks for the set twice and compares identity, so a set rebuilt on each call would fail. The
  // spread checks the order of iteration, with the ray query feature ahead of the WebGPU ones.
  EXPECT_EQ(Run(R"js(
    const set = features[Symbol.for("setlike_set")]();
    return [features instanceof GPUSupportedFeatures, set instanceof Set,
            set === features[Symbol.for("setlike_set")](), features.size,
            features.has("timestamp-query"), [...features].join(" ")].join();
  )js"),
            "true,true,true,4,true,experimental-ray-query depth-clip-control "
            "texture-compression-bc timestamp-query");
  // The Null adapter lists WebGPU features only, none of Dawn's native ones.
  Expose("features", [&](adapter::GPUAdapter& a, device::GPUDevice&) {
    return adapter::MakeAdapterFeaturesObject(runtime(), a.raw());
  });
  // Checks that the set is not empty and holds one known feature, without pinning the full list
  // the Null adapter reports.
  EXPECT_EQ(Run(R"js(
    const natives = ["implicit-device-synchronization", "dawn-native", "subgroups"];
    return [features.size > 0, natives.some((n) => features.has(n)),
            features.has("timestamp-query")].join();
  )js"),
            "true,false,true");
}

}  // namespace
}  // namespace kestrine
