/*
 * Turns feature words into the script object behind `GPUSupportedFeatures`. For an adapter, the
 * words are read from Dawn, narrowed by ListedAdapterFeatures and then built into a script Set;
 * words given straight to MakeFeaturesObject skip the narrowing. The Set is built once, held by
 * the record, and handed out through `setlike_set`.
 */
#include "kestrine/supported_features.h"

#include <v8-primitive.h>

#include <memory>
#include <span>
#include <string_view>

#include "kestrine/class_table.h"
#include "kestrine/glue.h"
#include "kestrine/object.h"
#include "runtime/runtime.h"

namespace kestrine::adapter {
namespace {

v8::Local<v8::Value> SetOf(Call& call, GPUSupportedFeatures& record) {
  return record.set.Get(call.isolate());
}

}  // namespace

v8::Local<v8::Set> FeatureNameSet(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                  zwebgpu::FeatureWords words) {
  v8::Local<v8::Set> set = v8::Set::New(isolate);
  for (std::string_view name : zwebgpu::FeatureNamesOf(words)) {
    // Feature names are short ASCII, far below the engine's string limit.
    v8::Local<v8::String> text =
        v8::String::NewFromUtf8(isolate, name.data(), v8::NewStringType::kNormal,
                                static_cast<int>(name.size()))
            .ToLocalChecked();
    // The order of adding is visible to scripts, because a Set iterates in insertion order.
    set = set->Add(context, text).ToLocalChecked();
  }
  return set;
}

zwebgpu::FeatureWords AdapterFeatureWords(WGPUAdapter adapter) {
  WGPUSupportedFeatures supported{};
  wgpuAdapterGetFeatures(adapter, &supported);
  // The span points into memory that belongs to `supported`, so the words are computed before the
  // free below.
  const zwebgpu::FeatureWords words = zwebgpu::FeatureWordsOfDawn(
      std::span<const WGPUFeatureName>(supported.features, supported.featureCount));
  wgpuSupportedFeaturesFreeMembers(supported);
  return words;
}

v8::Local<v8::Object> MakeFeaturesObject(zrt::Runtime& runtime, zwebgpu::FeatureWords words) {
  v8::Isolate* isolate = runtime.isolate();
  auto record = std::make_unique<GPUSupportedFeatures>();
  // The local handle ends with its handle scope; the Global keeps the Set for as long as the
  // record lives.
  record->set.Reset(isolate, FeatureNameSet(isolate, runtime.context(), words));
  return Wrap(runtime, std::move(record));
}

v8::Local<v8::Object> MakeAdapterFeaturesObject(zrt::Runtime& runtime, WGPUAdapter adapter) {
  const zwebgpu::FeatureWords listed = ListedAdapterFeatures(
      AdapterFeatureWords(adapter), [&] { return QueryAdapterInfo(adapter); });
  return MakeFeaturesObject(runtime, listed);
}

}  // namespace kestrine::adapter

namespace kestrine {

const ClassDef& GPUSupportedFeaturesClass() {
  static const ClassDef kDef{ClassId::kGPUSupportedFeatures,
                             {SymbolMethod<&adapter::SetOf>("setlike_set")}};
  return kDef;
}

}  // namespace kestrine
