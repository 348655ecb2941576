// The page's error scopes as the host keeps them: each open scope catches the first error of its
// class, or waits on the pipeline jobs started inside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/src/wire/pipe_job_slot.h"

namespace zantrel_host::wire {

// 0 validation, 1 out of memory, 2 internal: the numbers of PUSH_SCOPE and of the replies.
enum class ErrorClass : uint32_t { kValidation = 0, kOutOfMemory = 1, kInternal = 2 };

struct RecordedError {
  std::string message;
  uint32_t error_class = 0;
};

using ScopeItem = std::variant<RecordedError, std::shared_ptr<PipeJobSlot>>;

struct WireScope {
  uint32_t filter = 0;
  bool caught = false;
  std::vector<ScopeItem> items;
};

// What a scope's items come to: still waiting on a job, no error, or the first error in order
// (a failed job's error is class 0).
struct ScopeWait {};
using FirstError = std::variant<ScopeWait, std::optional<RecordedError>>;
FirstError FindFirstError(const std::vector<ScopeItem>& items);

// Class 1 when the text, lower-cased, speaks of running out of memory; else 0.
uint32_t ClassOfText(std::string_view message);

}  // namespace zantrel_host::wire
