// The binding's error value and the error scopes of a device: which errors a scope captures,
// which scope a job's error belongs to (the snapshot taken when the job was posted), and the
// capture rule that the device's error sink applies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// pushErrorScope's filter, stored as one byte.
enum class GPUErrorFilter : uint8_t { kValidation = 0, kOutOfMemory = 1, kInternal = 2 };
inline constexpr size_t kErrorFilterCount = 3;

// "validation", "out-of-memory", "internal"; anything else has no filter (the binding throws its
// enumeration error for it).
std::optional<GPUErrorFilter> ParseErrorFilter(std::string_view text);

enum class LostReason : uint8_t { kUnknown = 0, kDestroyed = 1 };

// GPUDeviceLostInfo.reason.
std::string_view LostReasonText(LostReason reason);

// The binding's error value. A Lost error never reaches a scope or the "uncapturederror" event:
// it marks the device lost and resolves its lost promise.
struct GPUError {
  enum class Kind : uint8_t { kLost, kValidation, kOutOfMemory, kInternal };

  static GPUError Lost(LostReason reason) { return {Kind::kLost, reason, {}}; }
  static GPUError Validation(std::string message) {
    return {Kind::kValidation, LostReason::kUnknown, std::move(message)};
  }
  static GPUError OutOfMemory() { return {Kind::kOutOfMemory, LostReason::kUnknown, {}}; }
  static GPUError Internal() { return {Kind::kInternal, LostReason::kUnknown, {}}; }

  // None for Lost.
  std::optional<GPUErrorFilter> filter() const;
  bool operator==(const GPUError&) const = default;

  Kind kind = Kind::kInternal;
  LostReason lost_reason = LostReason::kUnknown;  // Lost only
  std::string message;                            // Validation only
};

// The script class that a (non-Lost) error becomes, and the message it is built with.
std::string_view ScriptClassName(const GPUError& error);
std::string ScriptMessage(const GPUError& error);

// For each filter, the id of the innermost scope of that filter that was open when a job was
// posted, or none.
struct ScopeSnapshot {
  static ScopeSnapshot AllAbsent() { return {}; }
  bool operator==(const ScopeSnapshot&) const = default;

  std::array<std::optional<uint64_t>, kErrorFilterCount> scope_ids{};
};

// Where a reported error goes: the scopes a job's snapshot names, or (kCurrentScopes) the
// scopes open at the moment of the report, which is how errors found on the script thread go.
using ScopeTarget = std::optional<ScopeSnapshot>;
inline constexpr std::nullopt_t kCurrentScopes = std::nullopt;

struct ErrorScope {
  std::optional<GPUError> error;  // the first error captured; set at most once
  GPUErrorFilter filter = GPUErrorFilter::kValidation;
  uint64_t id = 0;
};

// An error that the device thread produced (or that no call on the script thread claimed), with
// the target its job's snapshot gives.
struct ErrorRecord {
  ScopeTarget target;
  GPUError error;
};

// A device's open error scopes, bottom first. The scopes are used on the script thread only;
// the mutex is taken for every access all the same.
class ErrorScopeStack {
 public:
  enum class Routing {
    kCaptured,  // the scope took the error
    kDropped,   // the scope already held an error: this one goes nowhere
    kNoScope,   // no scope matches: the error is uncaptured
  };

  void Push(GPUErrorFilter filter, uint64_t id);
  // The top scope, removed; none when the stack is empty.
  std::optional<ErrorScope> Pop();
  ScopeSnapshot Snapshot() const;
  // The capture rule for a non-Lost error: with kCurrentScopes the innermost scope of the
  // error's filter, else the scope whose id the snapshot records for that filter while it is
  // still open. A captured error is moved out of `error`.
  Routing Route(const ScopeTarget& target, GPUError& error);
  void Clear();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ErrorScope> scopes_;  // guarded by mutex_
};

}  // namespace kestrine
