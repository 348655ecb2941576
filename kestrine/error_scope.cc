/*
 * Keeps a device's stack of open error scopes and decides which scope, if any, takes a reported
 * error. Push and Pop work the stack, Snapshot records scope ids per filter, and Route places an
 * error later by such a record or by the live stack. The free functions turn script strings, error
 * kinds and filters into one another. Each stack method holds the one mutex while it touches the
 * vector.
 */
#include "kestrine/error_scope.h"

#include <algorithm>

#include "kestrine/messages.h"

namespace kestrine {

std::optional<GPUErrorFilter> ParseErrorFilter(std::string_view text) {
  if (text == "validation") return GPUErrorFilter::kValidation;
  if (text == "out-of-memory") return GPUErrorFilter::kOutOfMemory;
  if (text == "internal") return GPUErrorFilter::kInternal;
  return std::nullopt;
}

std::string_view LostReasonText(LostReason reason) {
  switch (reason) {
    case LostReason::kUnknown:
      return msg::kLostReasonUnknown;
    case LostReason::kDestroyed:
      return msg::kLostReasonDestroyed;
  }
  return msg::kLostReasonUnknown;
}

// The empty result for kLost is what makes Route answer kNoScope before it looks at a scope.
std::optional<GPUErrorFilter> GPUError::filter() const {
  switch (kind) {
    case Kind::kLost:
      return std::nullopt;
    case Kind::kValidation:
      return GPUErrorFilter::kValidation;
    case Kind::kOutOfMemory:
      return GPUErrorFilter::kOutOfMemory;
    case Kind::kInternal:
      return GPUErrorFilter::kInternal;
  }
  return std::nullopt;
}

std::string_view ScriptClassName(const GPUError& error) {
  switch (error.kind) {
    case GPUError::Kind::kLost:
      return {};
    case GPUError::Kind::kValidation:
      return msg::kValidationErrorClass;
    case GPUError::Kind::kOutOfMemory:
      return msg::kOutOfMemoryErrorClass;
    case GPUError::Kind::kInternal:
      return msg::kInternalErrorClass;
  }
  return {};
}

// Only a validation error carries its own text. Out of memory gets a fixed message, and an
// internal error gets an empty one, so its details do not reach script.
std::string ScriptMessage(const GPUError& error) {
  switch (error.kind) {
    case GPUError::Kind::kLost:
    case GPUError::Kind::kInternal:
      return {};
    case GPUError::Kind::kValidation:
      return error.message;
    case GPUError::Kind::kOutOfMemory:
      return std::string(msg::kOutOfMemoryMessage);
  }
  return {};
}

void ErrorScopeStack::Push(GPUErrorFilter filter, uint64_t id) {
  std::lock_guard lock(mutex_);
  scopes_.push_back(ErrorScope{std::nullopt, filter, id});
}

std::optional<ErrorScope> ErrorScopeStack::Pop() {
  std::lock_guard lock(mutex_);
  if (scopes_.empty()) return std::nullopt;
  // Moved out first because pop_back destroys the element.
  ErrorScope top = std::move(scopes_.back());
  scopes_.pop_back();
  return top;
}

ScopeSnapshot ErrorScopeStack::Snapshot() const {
  ScopeSnapshot snapshot;
  std::lock_guard lock(mutex_);
  // Outermost to innermost: an inner scope of a filter replaces an outer one.
  for (const ErrorScope& scope : scopes_) {
    // The filter's value is the array index. With validation 0, out-of-memory 1 and validation 2
    // pushed, the result is {2, 1, none}.
    snapshot.scope_ids[static_cast<size_t>(scope.filter)] = scope.id;
  }
  return snapshot;
}

ErrorScopeStack::Routing ErrorScopeStack::Route(const ScopeTarget& target, GPUError& error) {
  const std::optional<GPUErrorFilter> filter = error.filter();
  if (!filter) return Routing::kNoScope;
  std::lock_guard lock(mutex_);
  ErrorScope* scope = nullptr;
  if (!target) {
    auto innermost = std::find_if(scopes_.rbegin(), scopes_.rend(),
                                  [&](const ErrorScope& s) { return s.filter == *filter; });
    if (innermost != scopes_.rend()) scope = &*innermost;
  } else if (const std::optional<uint64_t>& id = target->scope_ids[static_cast<size_t>(*filter)]) {
    // The search is by id, not by filter, so once the named scope is popped the error does not
    // fall to another open scope.
    auto named = std::find_if(scopes_.begin(), scopes_.end(),
                              [&](const ErrorScope& s) { return s.id == *id; });
    if (named != scopes_.end()) scope = &*named;
  }
  if (scope == nullptr) return Routing::kNoScope;
  // A scope keeps its first error; a later one moves on neither outward nor to the event.
  if (scope->error) return Routing::kDropped;
  // The error is moved only on capture. With kNoScope it stays whole, and the caller can still
  // dispatch it.
  scope->error = std::move(error);
  return Routing::kCaptured;
}

void ErrorScopeStack::Clear() {
  // Declared before the lock and so destroyed after it: the captured errors are freed once the
  // mutex is released.
  std::vector<ErrorScope> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(scopes_);
}

size_t ErrorScopeStack::size() const {
  std::lock_guard lock(mutex_);
  return scopes_.size();
}

}  // namespace kestrine
