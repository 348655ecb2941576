/*
 * Compiles shader code for scripts and exposes the outcome as three linked objects: a module keeps
 * its information object, which keeps an array of messages. All of it is built while the module is
 * created, so the getters only hand out stored values. The class definitions and the entry at the
 * end bind these functions to their script names.
 */
#include "kestrine/shader_module.h"

#include <v8-promise.h>

#include <memory>
#include <utility>

#include "kestrine/class_table.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/glue.h"
#include "kestrine/object.h"
#include "kestrine/shader_module_gen.h"
#include "runtime/runtime.h"

namespace kestrine::shader {
namespace {

// ---- GPUShaderModule

// A promise already resolved with the module's information: nothing is compiled again.
v8::Local<v8::Value> GetCompilationInfo(Call& call, GPUShaderModule& module) {
  // Each call makes a new promise, but all resolve with the same stored object, so scripts can
  // compare the results by identity.
  v8::Local<v8::Promise::Resolver> resolver =
      v8::Promise::Resolver::New(call.context()).ToLocalChecked();
  (void)resolver->Resolve(call.context(), module.compilation_info.Get(call.isolate()));
  return resolver->GetPromise();
}

// ---- GPUCompilationInfo

v8::Local<v8::Value> Messages(Call& call, GPUCompilationInfo& info) {
  return info.messages.Get(call.isolate());
}

// ---- GPUCompilationMessage

std::string_view Message(Call& /*call*/, GPUCompilationMessage& message) {
  return message.message;
}
std::string_view Type(Call& /*call*/, GPUCompilationMessage& message) {
  return zwebgpu::NameOf(message.type);
}
uint64_t LineNum(Call& /*call*/, GPUCompilationMessage& message) {
  return message.position.line_num;
}
// Counts from 1, while the offset counts from 0: in "fn f() -> u32 { return 1.5; }" the error at
// 1.5 has linePos 24 and offset 23.
uint64_t LinePos(Call& /*call*/, GPUCompilationMessage& message) {
  return message.position.line_pos;
}
uint64_t Offset(Call& /*call*/, GPUCompilationMessage& message) {
  return message.position.offset;
}
uint64_t Length(Call& /*call*/, GPUCompilationMessage& message) {
  return message.position.length;
}

// ---- GPUDevice.createShaderModule

// Compiles on the script thread; a failed compilation is no exception: the module comes back
// (invalid), its information holds the error, and the same error goes to the device's scopes.
std::unique_ptr<GPUShaderModule> CreateShaderModule(Call& call, device::GPUDevice& device,
                                                    GPUShaderModuleDescriptor descriptor) {
  zwebgpu::CompiledShader compiled = zwebgpu::CompileShader(device.raw_instance(), device.raw(),
                                                            descriptor.label, descriptor.code);
  auto info = std::make_unique<GPUCompilationInfo>();
  // The messages must be set before info is moved into its wrapper below, which leaves this
  // pointer null.
  info->messages.Reset(call.isolate(), BuildCompilationMessages(call.runtime(), compiled.message));

  auto module = std::make_unique<GPUShaderModule>();
  // Moved only now because the compilation above still reads the descriptor's label.
  module->label = std::move(descriptor.label);
  module->handle = std::move(compiled.handle);
  module->instance = device.instance;
  module->compilation_info.Reset(call.isolate(), call.Wrap(std::move(info)));
  // Runs after a successful compilation too, not just when there is an error to pass on.
  ReportInline(*device.worker, InlineOp::kCreateShaderModule, std::move(compiled.error));
  return module;
}

}  // namespace

v8::Local<v8::Array> BuildCompilationMessages(
    zrt::Runtime& runtime, const std::optional<zwebgpu::CompilationMessage>& message) {
  v8::Isolate* isolate = runtime.isolate();
  if (!message) return v8::Array::New(isolate, 0);
  auto record = std::make_unique<GPUCompilationMessage>();
  record->message = message->message;
  // The type is not set here, so the record keeps its default, kError.
  record->position = message->position;
  v8::Local<v8::Value> element = Wrap(runtime, std::move(record));
  return v8::Array::New(isolate, &element, 1);
}

}  // namespace kestrine::shader

namespace kestrine {

// Built on the first call and kept for the life of the program, so the reference stays valid.
// Assigning a label raises no error but has no effect: a module created as "kept" still reads
// "kept".
const ClassDef& GPUShaderModuleClass() {
  static const ClassDef kDef{ClassId::kGPUShaderModule,
                             {LabelGetter<shader::GPUShaderModule>(), LabelSetter(),
                              Method<&shader::GetCompilationInfo>("getCompilationInfo")}};
  return kDef;
}

const ClassDef& GPUCompilationInfoClass() {
  static const ClassDef kDef{ClassId::kGPUCompilationInfo,
                             {Getter<&shader::Messages>("messages")}};
  return kDef;
}

const ClassDef& GPUCompilationMessageClass() {
  using namespace shader;
  static const ClassDef kDef{
      ClassId::kGPUCompilationMessage,
      {Getter<&Message>("message"), Getter<&Type>("type"), Getter<&LineNum>("lineNum"),
       Getter<&LinePos>("linePos"), Getter<&Offset>("offset"), Getter<&Length>("length")}};
  return kDef;
}

// A call without arguments fails on the count, before any conversion. Null counts as an argument
// and fails later, in the descriptor's converter, because code is required.
EntryDef CreateShaderModuleEntry() {
  return Method<&shader::CreateShaderModule, Arg<&ConvertGPUShaderModuleDescriptor>>(
      "createShaderModule", {.required = 1});
}

}  // namespace kestrine
