// `GPUShaderModule` and its compilation information: `GPUCompilationInfo` holds the array of
// `GPUCompilationMessage`s (none, or one for a module whose creation failed), fixed when
// `createShaderModule` returns. Pipelines take a module by its raw handle.
#pragma once

#include <v8-container.h>
#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-persistent-handle.h>

#include <optional>
#include <string>
#include <string_view>

#include "kestrine/class_id.h"
#include "kestrine/runtime_state.h"
#include "platform/gpu/handle.h"
#include "webgpu/shader_compile.h"

namespace zrt {
class Runtime;
}

namespace kestrine::shader {

struct GPUShaderModule {
  static constexpr ClassId kClassId = ClassId::kGPUShaderModule;
  WGPUShaderModule raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::ShaderModuleHandle handle;  // a module that failed to compile is invalid
  InstanceRef instance;
  v8::Global<v8::Object> compilation_info;  // the module's `GPUCompilationInfo`
};

struct GPUCompilationInfo {
  static constexpr ClassId kClassId = ClassId::kGPUCompilationInfo;
  v8::Global<v8::Array> messages;
};

struct GPUCompilationMessage {
  static constexpr ClassId kClassId = ClassId::kGPUCompilationMessage;
  std::string message;
  // Only errors are reported; warnings never reach scripts.
  zwebgpu::CompilationMessageType type = zwebgpu::CompilationMessageType::kError;
  zwebgpu::SourcePosition position;
};

// The script array of a module's messages: empty without a message. Needs an open handle scope.
v8::Local<v8::Array> BuildCompilationMessages(
    zrt::Runtime& runtime, const std::optional<zwebgpu::CompilationMessage>& message);

}  // namespace kestrine::shader
