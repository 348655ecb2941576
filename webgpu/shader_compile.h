// WGSL compilation through Dawn and where its error lies, in the units scripts count in.
//
// Dawn gives the first error of a module as a span of UTF-8 bytes into the source. Scripts
// count lines from 1, split only at line feeds (a carriage return belongs to its line), and
// count positions in UTF-16 code units (a character outside the Basic Multilingual Plane is 2).
// Dawn's own line and column follow other rules and are not used.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gpu/handle.h"
#include "webgpu/error_capture.h"

namespace zwebgpu {

struct SourcePosition {
  uint64_t line_num = 0;  // 1-based; 0: the error has no location
  uint64_t line_pos = 0;  // 1 + UTF-16 units from the line's start to the error
  uint64_t offset = 0;    // UTF-16 units from the source's start to the error
  uint64_t length = 0;    // UTF-16 units of the error's span
  friend bool operator==(const SourcePosition&, const SourcePosition&) = default;
};

// The position of the byte span [byte_offset, byte_offset + byte_length) of the UTF-8 `source`;
// a span reaching past the source is cut at its end.
SourcePosition PositionOfSpan(std::string_view source, uint64_t byte_offset,
                              uint64_t byte_length);

// The first error among Dawn's compilation messages of a module.
struct DawnCompilationError {
  std::string message;
  bool located = false;  // Dawn gives line 0 to a message without a location
  uint64_t byte_offset = 0;
  uint64_t byte_length = 0;
};

// Dawn settles the compilation information as soon as it is asked for it; the bound only keeps
// a library that never answers from stopping the script thread for good.
inline constexpr std::chrono::seconds kCompilationInfoTimeout{10};

// Waits (within kCompilationInfoTimeout) for the module's compilation information; none when it
// holds no error, or when Dawn did not answer in time.
std::optional<DawnCompilationError> FirstCompilationError(WGPUInstance instance,
                                                          WGPUShaderModule module);

// The kind of a compilation message; only errors are ever reported.
enum class CompilationMessageType : uint8_t { kError, kWarning, kInfo };
// "error", "warning", "info".
std::string_view NameOf(CompilationMessageType type);

// The one message of a module whose creation failed.
struct CompilationMessage {
  std::string message;  // the creation error's text, as the error scopes receive it
  SourcePosition position;
};

struct CompiledShader {
  zplatform::gpu::ShaderModuleHandle handle;  // an invalid module when creation failed
  std::optional<ImplError> error;             // the creation error Dawn reported
  std::optional<CompilationMessage> message;  // present exactly with an error
  // Dawn's first error in bytes of the source, for callers that place it by other rules; only
  // when `message` is located.
  std::optional<DawnCompilationError> first_error;
};

// Creates the module inside an error capture. A creation error is located when Dawn's
// compilation information places an error and the source is not empty; any other creation
// error has every number 0.
CompiledShader CompileShader(WGPUInstance instance, WGPUDevice device, std::string_view label,
                             std::string_view code);

}  // namespace zwebgpu
