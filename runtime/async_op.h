// The one shape of an asynchronous operation:
//
//   void OpReadLater(zrt::OpCall& call) {
//     zrt::PendingPromise pending = call.ReturnPromise();        // 1. the resolver
//     call.runtime().workers().Spawn("zrt-read", [pending = std::move(pending)]() mutable {
//       Outcome outcome = DoBlockingWork();                      // 2. the work, off the loop
//       std::move(pending).Settle([outcome](zrt::Settlement& s) { // 3. on the loop thread
//         switch (outcome.status) {
//           case Status::kOk: s.Resolve(...); break;
//           case Status::kFailed: s.Reject(zrt::OpError::FromErrno(outcome.error)); break;
//         }
//       });
//     });
//   }
//
// A token dropped without Settle rejects its promise, so no promise waits forever on work
// that has ended.
#pragma once

#include <v8-context.h>
#include <v8-local-handle.h>
#include <v8-promise.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/completion_queue.h"
#include "runtime/op_error.h"

namespace zrt {

class Runtime;

// A pending promise's resolver, handed to the settle callback on the loop thread.
class Settlement {
 public:
  Settlement(Runtime& runtime, v8::Local<v8::Promise::Resolver> resolver)
      : runtime_(runtime), resolver_(resolver) {}

  Runtime& runtime() const { return runtime_; }
  v8::Isolate* isolate() const;
  v8::Local<v8::Context> context() const;

  void Resolve(v8::Local<v8::Value> value);
  void Reject(v8::Local<v8::Value> reason);
  // Rejects with the exception of the class registered under the error's class name.
  void Reject(const OpError& error);

 private:
  Runtime& runtime_;
  v8::Local<v8::Promise::Resolver> resolver_;
};

// Move-only token for one pending promise; may travel to and be settled from any thread.
class PendingPromise {
 public:
  PendingPromise() = default;
  PendingPromise(std::shared_ptr<CompletionQueue> queue, uint64_t id)
      : queue_(std::move(queue)), id_(id) {}
  PendingPromise(PendingPromise&& other) noexcept
      : queue_(std::move(other.queue_)), id_(std::exchange(other.id_, 0)) {}
  PendingPromise& operator=(PendingPromise&& other) noexcept;
  PendingPromise(const PendingPromise&) = delete;
  PendingPromise& operator=(const PendingPromise&) = delete;
  ~PendingPromise();

  // Posts `settle` to the loop, which runs it on the loop thread; consumes the token.
  void Settle(SettleFn settle) &&;
  explicit operator bool() const { return id_ != 0; }

 private:
  void Abandon();

  std::shared_ptr<CompletionQueue> queue_;
  uint64_t id_ = 0;
};

}  // namespace zrt
