/*
 * Makes the `GPU` object and defines the script members of it and of its language feature set.
 * Creation stores four script values in the runtime's state before wrapping the object. The
 * feature set is built from a fixed list inside the `GPU` object's cache, and its wrapper holds
 * the underlying script set through a global handle.
 */
#include "kestrine/lib.h"

#include <array>
#include <string_view>

#include "kestrine/class_table.h"
#include "runtime/op.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace {

// The WGSL language features the implementation supports, in this order.
constexpr std::array<std::string_view, 3> kWgslLanguageFeatures = {
    "readonly_and_readwrite_storage_textures",
    "packed_4x8_integer_dot_product",
    "pointer_composite_access",
};

// The lambda is the cache's builder: it fills a script set, hands it to a new record and wraps
// that record.
v8::Local<v8::Value> WgslLanguageFeaturesOf(Call& call, GPU& gpu) {
  return gpu.wgsl_language_features.Get(call.isolate(), [&] {
    v8::Local<v8::Set> set = v8::Set::New(call.isolate());
    for (std::string_view name : kWgslLanguageFeatures) {
      v8::Local<v8::String> text =
          v8::String::NewFromUtf8(call.isolate(), name.data(), v8::NewStringType::kNormal,
                                  static_cast<int>(name.size()))
              .ToLocalChecked();
      // A script set iterates in insertion order, so scripts see the names in the order of the
      // array.
      set = set->Add(call.context(), text).ToLocalChecked();
    }
    auto record = std::make_unique<WGSLLanguageFeatures>();
    record->set.Reset(call.isolate(), set);
    return call.Wrap(std::move(record));
  });
}

std::string_view PreferredCanvasFormat(Call& /*call*/, GPU& /*gpu*/) { return "bgra8unorm"; }

v8::Local<v8::Value> SetOf(Call& call, WGSLLanguageFeatures& features) {
  // This is a new handle to the same set, not a copy, so a change made through it shows in later
  // reads.
  return features.set.Get(call.isolate());
}

// A global handle keeps the argument alive after the op's own handles are gone.
v8::Global<v8::Value> Keep(zrt::OpCall& call, int index) {
  return v8::Global<v8::Value>(call.isolate(), call[index]);
}

}  // namespace

void OpCreateGpu(zrt::OpCall& call) {
  zrt::StateStore& state = call.runtime().state();
  state.Put(EventTargetSetup{Keep(call, 0), Keep(call, 1)});
  state.Put(ErrorEventClass{Keep(call, 2)});
  state.Put(PipelineErrorClass{Keep(call, 3)});
  call.Return(Wrap(call.runtime(), std::make_unique<GPU>()));
}

const ClassDef& GPUClass() {
  // Built on the first call and shared afterwards, so the returned reference stays valid.
  static const ClassDef kDef{
      ClassId::kGPU,
      {RequestAdapterEntry(),
       Method<&PreferredCanvasFormat>("getPreferredCanvasFormat"),
       Getter<&WgslLanguageFeaturesOf>("wgslLanguageFeatures")}};
  return kDef;
}

const ClassDef& WGSLLanguageFeaturesClass() {
  static const ClassDef kDef{ClassId::kWGSLLanguageFeatures,
                             {SymbolMethod<&SetOf>("setlike_set")}};
  return kDef;
}

}  // namespace kestrine
