/*
 * Creates a WGSL shader module and, when creation fails, works out where in the source the error
 * lies. Creation runs inside an error capture; only if that caught something is Dawn asked for the
 * module's compilation messages, through a callback that fills a shared reply while the caller
 * waits. The byte span of the first error is then converted to a line and to UTF-16 units.
 */
#include "webgpu/shader_compile.h"

#include <algorithm>
#include <utility>

#include "platform/gpu/future_wait.h"
#include "platform/gpu/string_view.h"

namespace zwebgpu {
namespace {

// UTF-16 code units of a run of UTF-8 bytes: one per character, two for a four-byte character.
// Continuation bytes add nothing, so a run cut inside a character counts that character once.
uint64_t Utf16Length(std::string_view bytes) {
  uint64_t units = 0;
  for (unsigned char byte : bytes) {
    if ((byte & 0xC0) == 0x80) continue;
    // Lead bytes from 0xF0 up start a four-byte character, which UTF-16 writes as a surrogate
    // pair.
    units += (byte >= 0xF0) ? 2 : 1;
  }
  return units;
}

struct CompilationReply {
  std::optional<DawnCompilationError> error;
};

void OnCompilationInfo(WGPUCompilationInfoRequestStatus status, WGPUCompilationInfo const* info,
                       void* userdata1, void* /*userdata2*/) {
  auto reply = zplatform::gpu::PendingReply<CompilationReply>::FromLibrary(userdata1);
  // The reply's error stays empty, which the waiting function passes on as no error.
  if (status != WGPUCompilationInfoRequestStatus_Success || info == nullptr) return;
  for (size_t i = 0; i < info->messageCount; ++i) {
    const WGPUCompilationMessage& message = info->messages[i];
    if (message.type != WGPUCompilationMessageType_Error) continue;
    DawnCompilationError error;
    // The text is copied because Dawn's messages may not be used after the callback returns.
    error.message = std::string(zplatform::gpu::ToStringView(message.message));
    error.located = message.lineNum != 0;
    error.byte_offset = message.offset;
    error.byte_length = message.length;
    reply->error = std::move(error);
    return;
  }
}

}  // namespace

std::string_view NameOf(CompilationMessageType type) {
  switch (type) {
    case CompilationMessageType::kError:
      return "error";
    case CompilationMessageType::kWarning:
      return "warning";
    case CompilationMessageType::kInfo:
      return "info";
  }
  // Reached only by a number that is none of the three enumerators.
  return "error";
}

SourcePosition PositionOfSpan(std::string_view source, uint64_t byte_offset,
                              uint64_t byte_length) {
  // Both ends are clamped in 64 bits before narrowing, and offset and length are never added
  // unclamped, so huge values cannot wrap. For "abc" with offset 1 and length 99, start is 1 and
  // end is 1 + min(99, 2) = 3.
  const size_t start = static_cast<size_t>(std::min<uint64_t>(byte_offset, source.size()));
  const size_t end =
      start + static_cast<size_t>(std::min<uint64_t>(byte_length, source.size() - start));
  const std::string_view before = source.substr(0, start);
  const size_t last_feed = before.rfind('\n');
  const size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  SourcePosition position;
  position.line_num = 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
  position.line_pos = 1 + Utf16Length(before.substr(line_start));
  position.offset = Utf16Length(before);
  position.length = Utf16Length(source.substr(start, end - start));
  return position;
}

std::optional<DawnCompilationError> FirstCompilationError(WGPUInstance instance,
                                                          WGPUShaderModule module) {
  zplatform::gpu::PendingReply<CompilationReply> pending;
  WGPUCompilationInfoCallbackInfo callback{};
  // In this mode the callback runs only inside a wait on the future, so the reply is filled by the
  // time WaitFor succeeds.
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = &OnCompilationInfo;
  callback.userdata1 = pending.ForLibrary();
  const WGPUFuture future = wgpuShaderModuleGetCompilationInfo(module, callback);
  if (!zplatform::gpu::WaitFor(instance, future, kCompilationInfoTimeout).ok()) {
    return std::nullopt;
  }
  return std::move(pending.reply().error);
}

CompiledShader CompileShader(WGPUInstance instance, WGPUDevice device, std::string_view label,
                             std::string_view code) {
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = zplatform::gpu::ToWgpuStringView(code);
  WGPUShaderModuleDescriptor descriptor{};
  // The chained struct carries the source; its sType tells Dawn how to read it.
  descriptor.nextInChain = &wgsl.chain;
  descriptor.label = zplatform::gpu::ToWgpuStringView(label);

  CompiledShader compiled;
  {
    // The block ends the capture before the compilation information is requested, so it covers
    // module creation alone.
    ErrorCapture capture;
    compiled.handle.reset(wgpuDeviceCreateShaderModule(device, &descriptor));
    compiled.error = capture.Take();
  }
  if (!compiled.error) return compiled;

  CompilationMessage message;
  message.message = FormatErrorChain(compiled.error->message);
  // Without a source or a handle there is nothing to locate, and the message keeps its zero
  // position.
  if (!code.empty() && compiled.handle) {
    std::optional<DawnCompilationError> first =
        FirstCompilationError(instance, compiled.handle.get());
    if (first && first->located) {
      message.position = PositionOfSpan(code, first->byte_offset, first->byte_length);
      // Moved only after the position has been computed from it.
      compiled.first_error = std::move(first);
    }
  }
  compiled.message = std::move(message);
  return compiled;
}

}  // namespace zwebgpu
