// `GPUSupportedFeatures`: a read-only set of feature names (the set-like behaviour is the script
// module's; the class offers the set itself through `setlike_set`), and the feature words behind
// it: an adapter's as Dawn reports them, and the part of them an adapter lists.
#pragma once

#include <v8-container.h>
#include <v8-context.h>
#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-persistent-handle.h>

#include "kestrine/adapter_info.h"
#include "kestrine/class_id.h"
#include "platform/gpu/webgpu_gen.h"
#include "webgpu/feature_words.h"

namespace zrt {
class Runtime;
}

namespace kestrine::adapter {

struct GPUSupportedFeatures {
  static constexpr ClassId kClassId = ClassId::kGPUSupportedFeatures;
  v8::Global<v8::Set> set;
};

// A new script Set of the names of the features in `words`, in the feature table's order:
// native features first, then the WebGPU features by bit.
v8::Local<v8::Set> FeatureNameSet(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                  zwebgpu::FeatureWords words);

// Every feature the adapter offers, native ones included.
zwebgpu::FeatureWords AdapterFeatureWords(WGPUAdapter adapter);

// What `GPUAdapter.features` lists of the adapter's words: the WebGPU features, and of the
// native ones only ray queries, and those not on an Intel adapter that is no discrete GPU.
// `read_info` (giving an AdapterInfoRecord) is called only when the words hold ray queries.
template <typename ReadInfo>
zwebgpu::FeatureWords ListedAdapterFeatures(zwebgpu::FeatureWords offered, ReadInfo&& read_info) {
  zwebgpu::FeatureWords listed;
  listed.webgpu = offered.webgpu & zwebgpu::kWebGpuFeatureMask;
  if ((offered.native & zwebgpu::kRayQueryFeature.native) != 0) {
    const AdapterInfoRecord info = read_info();
    if (info.vendor != kIntelVendorId || info.device_type == DeviceType::kDiscreteGpu) {
      listed.native = zwebgpu::kRayQueryFeature.native;
    }
  }
  return listed;
}

// A new `GPUSupportedFeatures` of the features in `words` (a device's, passed unchanged). Needs
// an open handle scope.
v8::Local<v8::Object> MakeFeaturesObject(zrt::Runtime& runtime, zwebgpu::FeatureWords words);
// The adapter's: ListedAdapterFeatures of its words.
v8::Local<v8::Object> MakeAdapterFeaturesObject(zrt::Runtime& runtime, WGPUAdapter adapter);

}  // namespace kestrine::adapter
