/*
 * Decides what an error scope reports and which class a message falls in. FindFirstError looks at
 * job slots through PeekState and leaves the waiting to its caller; ClassOfText goes by the text
 * alone.
 */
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
        // A running job ends the walk even if an error follows, since its own failure would come
        // first: {running, recorded} waits, {recorded, running} gives the error.
        return ScopeWait{};
      case PipeJobSlot::State::kDone:
        break;
      case PipeJobSlot::State::kFailed:
        return std::optional<RecordedError>(RecordedError{peek.error, 0});
    }
  }
  return std::optional<RecordedError>();
}

namespace {

// Whether `text` holds `lower_needle` (lower-case ASCII), ignoring ASCII case.
bool ContainsIgnoringCase(std::string_view text, std::string_view lower_needle) {
  const auto lower = [](char c) {
    // The cast matters for bytes above 127: tolower is undefined for negative values other than
    // EOF.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  return std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(),
                     [&](char a, char b) { return lower(a) == b; }) != text.end();
}

}  // namespace

uint32_t ClassOfText(std::string_view message) {
  // Every error passes here: no copy of the text.
  const bool oom = ContainsIgnoringCase(message, "out of memory") ||
                   ContainsIgnoringCase(message, "not enough memory");
  return oom ? 1 : 0;
}

}  // namespace zantrel_host::wire
