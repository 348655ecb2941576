// Shader modules of the wire: the compilation message a failed creation leaves for COMP_INFO,
// the slot that carries it from a worker to the main thread, and the creation itself (the
// vertex-builtin rewrite, Dawn's compile, the message).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/src/wire/pipe_job_slot.h"
#include "platform/gpu/webgpu_gen.h"

namespace zantrel_host::wire {

struct CompileMessage {
  std::string message;  // the creation error's own text
  uint64_t line_num = 0;
  uint64_t line_pos = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  friend bool operator==(const CompileMessage&, const CompileMessage&) = default;
};

// {"type":"error","message":…,"lineNum":…,"linePos":…,"offset":…,"length":…}, in that order.
nlohmann::ordered_json CompileMessageJson(const CompileMessage& message);

// Where a byte span of the compiled text lies, in the page's units (lines split at line feeds,
// UTF-16 code units). A span starting inside a multi-byte character has no position: all 0.
CompileMessage PlaceMessage(std::string message, std::string_view compiled, uint64_t byte_offset,
                            uint64_t byte_length);

// One per shader module, shared by the main thread and the worker that creates the module.
class CompileInfoSlot {
 public:
  void Store(CompileMessage message) {
    std::lock_guard lock(mutex_);
    message_ = std::move(message);
  }
  std::optional<CompileMessage> Load() const {
    std::lock_guard lock(mutex_);
    return message_;
  }

 private:
  mutable std::mutex mutex_;  // guards message_
  std::optional<CompileMessage> message_;
};

struct ShaderModuleJob {
  std::string code;
  std::string label;
  bool fix_vb = true;
  WGPUInstance instance = nullptr;
  WGPUDevice device = nullptr;
  std::shared_ptr<CompileInfoSlot> info;
};

// Runs on a worker or, without workers, on the main thread. The result holds the module (an
// invalid one when creation failed) and the error text; a failure also fills the job's slot.
PipeJobResult CreateShaderModule(const ShaderModuleJob& job);

}  // namespace zantrel_host::wire
