// The native record of a `GPUAdapter` and the two requests of the road from `navigator.gpu` to a
// device: `GPU.requestAdapter` and `GPUAdapter.requestDevice`.
#pragma once

#include <v8-local-handle.h>
#include <v8-object.h>

#include <memory>
#include <optional>
#include <string>

#include "kestrine/adapter_gen.h"
#include "kestrine/class_id.h"
#include "kestrine/device.h"
#include "kestrine/glue.h"
#include "kestrine/runtime_state.h"
#include "platform/gpu/handle.h"
#include "webgpu/feature_words.h"

namespace zrt {
class Runtime;
}

namespace kestrine::adapter {

struct GPUAdapter {
  static constexpr ClassId kClassId = ClassId::kGPUAdapter;
  WGPUAdapter raw() const { return handle.get(); }

  InstanceRef instance;
  zplatform::gpu::AdapterHandle handle;
  std::shared_ptr<device::AdapterInfoHolder> info = std::make_shared<device::AdapterInfoHolder>();
  CachedObject features;
  CachedObject limits;
};

// The body of `GPU.requestAdapter`: null for an unknown feature level, an empty back-end set, no
// adapter of an allowed back end, or an implementation error. The runtime's instance is made by
// the first call, whatever its outcome.
std::unique_ptr<GPUAdapter> RequestAdapter(zrt::Runtime& runtime,
                                           const GPURequestAdapterOptions& options);

// The body of `GPUAdapter.requestDevice`: the new `GPUDevice` object, or the error the promise
// is rejected with.
Outcome<v8::Local<v8::Object>> RequestDevice(Call& call, GPUAdapter& adapter,
                                             const GPUDeviceDescriptor& descriptor);

}  // namespace kestrine::adapter
