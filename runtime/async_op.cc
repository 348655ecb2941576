/*
 * Carries the end of an asynchronous operation back to its promise. A PendingPromise posts one
 * Completion under its id, from Settle or, when dropped or overwritten, from Abandon. The callback
 * in it later gets a Settlement, which resolves or rejects the promise in the runtime's context.
 */
#include "runtime/async_op.h"

#include <string>

#include "runtime/messages.h"
#include "runtime/runtime.h"

namespace zrt {

v8::Isolate* Settlement::isolate() const { return runtime_.isolate(); }
v8::Local<v8::Context> Settlement::context() const { return runtime_.context(); }

void Settlement::Resolve(v8::Local<v8::Value> value) {
  resolver_->Resolve(context(), value).Check();
}

void Settlement::Reject(v8::Local<v8::Value> reason) {
  resolver_->Reject(context(), reason).Check();
}

void Settlement::Reject(const OpError& error) {
  Reject(runtime_.errors().MakeException(isolate(), context(), error));
}

PendingPromise& PendingPromise::operator=(PendingPromise&& other) noexcept {
  if (this != &other) {
    // Rejects the promise held so far, whose id would otherwise be lost.
    Abandon();
    queue_ = std::move(other.queue_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

PendingPromise::~PendingPromise() { Abandon(); }

void PendingPromise::Settle(SettleFn settle) && {
  if (id_ == 0) return;
  // Zeroing the id turns the destructor's Abandon into a no-op, so no second completion follows.
  queue_->Post(Completion{std::exchange(id_, 0), std::move(settle)});
  queue_.reset();
}

void PendingPromise::Abandon() {
  if (id_ == 0) return;
  queue_->Post(Completion{std::exchange(id_, 0), [](Settlement& s) {
                            s.Reject(OpError::Generic(std::string(msg::kAsyncOpDropped)));
                          }});
  queue_.reset();
}

}  // namespace zrt
