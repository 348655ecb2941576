// The native record of a `GPUBindGroup`, and the resource union of its descriptor's entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestrine/class_id.h"
#include "kestrine/object.h"
#include "kestrine/runtime_state.h"
#include "kestrine/webidl_error.h"
#include "kestrine/webidl_scope.h"
#include "platform/gpu/handle.h"

namespace kestrine {

// A bind group entry's resource: one of six binding classes, or a buffer range.
struct BindingResource {
  enum class Kind : uint8_t {
    kSampler,
    kTexture,
    kTextureView,
    kBuffer,
    kBufferBinding,
    kExternalTexture,
    kTlas,
  };
  Kind kind = Kind::kBufferBinding;
  ObjectRef object = nullptr;  // the class object, or the buffer of a buffer range
  uint64_t offset = 0;         // buffer range only
  std::optional<uint64_t> size;
};

// Tries the six classes in order (sampler, texture, view, buffer, external texture, TLAS); when
// none matches, the value is a `GPUBufferBinding`, whose result or failure decides.
Converted<BindingResource> ConvertBindingResource(ConvScope& scope, v8::Local<v8::Value> value,
                                                  Prefix prefix, const ErrorContext& context);

namespace bind_group {

struct GPUBindGroup {
  static constexpr ClassId kClassId = ClassId::kGPUBindGroup;
  WGPUBindGroup raw() const { return handle.get(); }

  std::string label;
  InstanceRef instance;
  zplatform::gpu::BindGroupHandle handle;
};

}  // namespace bind_group
}  // namespace kestrine
