// The entry to WebGPU for scripts: the `GPU` object that `navigator.gpu` returns and its WGSL
// language features, and `op_create_gpu`, which `initGPU` calls once to make the `GPU` object
// and hand the binding the script classes it needs later.
#pragma once

#include <v8-container.h>
#include <v8-persistent-handle.h>

#include "kestrine/class_id.h"
#include "kestrine/runtime_state.h"

namespace zrt {
class OpCall;
}

namespace kestrine {

struct GPU {
  static constexpr ClassId kClassId = ClassId::kGPU;
  CachedObject wgsl_language_features;
};

struct WGSLLanguageFeatures {
  static constexpr ClassId kClassId = ClassId::kWGSLLanguageFeatures;
  v8::Global<v8::Set> set;
};

// op_create_gpu(brand, setEventTargetData, GPUUncapturedErrorEvent, GPUPipelineError) -> GPU.
// The four values are stored unchecked (a missing one as undefined), each replacing an earlier
// value of its record.
void OpCreateGpu(zrt::OpCall& call);

// `GPU.requestAdapter` (adapter.cc).
struct EntryDef;
EntryDef RequestAdapterEntry();

}  // namespace kestrine
