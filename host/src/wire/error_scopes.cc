#include "host/src/wire/error_scopes.h"

#include <algorithm>
#include <cctype>

namespace zantrel_host::wire {

FirstError FindFirstError(const std::vector<ScopeItem>& items) {
  for (const ScopeItem& item : items) {
    if (const auto* recorded = std::get_if<RecordedError>(&item)) {
      return std::optional<RecordedError>(*recorded);
    }
    const PipeJobSlot::Peek peek = std::get<std::shared_ptr<PipeJobSlot>>(item)->PeekState();
    switch (peek.state) {
      case PipeJobSlot::State::kRunning:
        return ScopeWait{};
      case PipeJobSlot::State::kDone:
        break;
      case PipeJobSlot::State::kFailed:
        return std::optional<RecordedError>(RecordedError{peek.error, 0});
    }
  }
  return std::optional<RecordedError>();
}

uint32_t ClassOfText(std::string_view message) {
  std::string lower(message);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool oom = lower.find("out of memory") != std::string::npos ||
                   lower.find("not enough memory") != std::string::npos;
  return oom ? 1 : 0;
}

}  // namespace zantrel_host::wire
