/*
 * Turns a shader job into a module plus, on failure, a message that says where the source went
 * wrong. CreateShaderModule compiles the text, rewritten first if the job asks, and passes the
 * first error's byte span to PlaceMessage for line, position and offset. The message lands in the
 * job's slot, and CompileMessageJson gives such a message its JSON form.
 */
#include "host/src/wire/compile_info.h"

#include <algorithm>

#include "host/src/wire/error_chain.h"
#include "host/src/wire/vertex_builtins.h"
#include "webgpu/shader_compile.h"

namespace zantrel_host::wire {

nlohmann::ordered_json CompileMessageJson(const CompileMessage& message) {
  nlohmann::ordered_json json;
  json["type"] = "error";
  json["message"] = message.message;
  json["lineNum"] = message.line_num;
  json["linePos"] = message.line_pos;
  json["offset"] = message.offset;
  json["length"] = message.length;
  return json;
}

CompileMessage PlaceMessage(std::string message, std::string_view compiled, uint64_t byte_offset,
                            uint64_t byte_length) {
  CompileMessage placed;
  placed.message = std::move(message);
  // An offset past the end is clamped to it: 100 in a 40-byte text gives 40, and the size check
  // below then keeps compiled[40] from being read.
  const size_t p = static_cast<size_t>(std::min<uint64_t>(byte_offset, compiled.size()));
  // UTF-8 continuation bytes have the form 10xxxxxx. In "é" (C3 A9) an offset at A9 gives A9 & C0
  // = 80, so the message keeps its zeros.
  if (p < compiled.size() && (static_cast<unsigned char>(compiled[p]) & 0xC0) == 0x80) {
    return placed;
  }
  const zwebgpu::SourcePosition position = zwebgpu::PositionOfSpan(compiled, p, byte_length);
  placed.line_num = position.line_num;
  placed.line_pos = position.line_pos;
  placed.offset = position.offset;
  placed.length = position.length;
  return placed;
}

PipeJobResult CreateShaderModule(const ShaderModuleJob& job) {
  std::optional<std::string> rewritten;
  if (job.fix_vb) rewritten = RewriteVertexBuiltins(job.code);
  const std::string_view compiled = rewritten ? std::string_view(*rewritten) : job.code;

  zwebgpu::CompiledShader shader =
      zwebgpu::CompileShader(job.instance, job.device, job.label, compiled);
  PipeJobResult result;
  result.kind = PipeJobKind::kShaderModule;
  // Ownership passes to the result before the error check, so a failed creation hands over its
  // handle too.
  result.object = shader.handle.release();
  if (!shader.error) return result;

  const std::string& text = shader.error->message;
  if (shader.first_error) {
    job.info->Store(PlaceMessage(text, compiled, shader.first_error->byte_offset,
                                 shader.first_error->byte_length));
  } else {
    // Without a span the message keeps its text and all positions stay 0.
    job.info->Store(CompileMessage{text});
  }
  const std::string_view texts[] = {text};
  result.error = ErrorChainText(texts);
  return result;
}

}  // namespace zantrel_host::wire
