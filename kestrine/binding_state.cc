/*
 * Sets up and serves the state that one runtime's binding code shares. Install stores a state that
 * has no runtime yet; Attach later ties it to the runtime, hooks releases and held jobs into the
 * event loop, and captures the array iteration functions. The template accessors take the isolate
 * from that runtime, so they need Attach to have run.
 */
#include "kestrine/binding_state.h"

#include <v8-array-buffer.h>
#include <v8-container.h>
#include <v8-exception.h>
#include <v8-function.h>
#include <v8-primitive.h>

#include "kestrine/deferred_release.h"
#include "kestrine/object.h"
#include "kestrine/worker.h"
#include "runtime/runtime.h"
#include "runtime/state_store.h"

namespace kestrine {
namespace {

void RingAfterCheckpoint(v8::Isolate*, void*) { RingHeldJobsAfterCheckpoint(); }

}  // namespace

// The live objects are given the queue they hand their records to, so releases_ must be
// initialised first; the member order in the class guarantees that.
BindingState::BindingState()
    : releases_(std::make_shared<DeferredReleaseQueue>()),
      live_objects_(std::make_unique<LiveObjects>(releases_)),
      keys_(std::make_unique<KeyCache>()),
      arrays_(std::make_unique<ArrayIteration>()) {}
BindingState::BindingState(BindingState&&) noexcept = default;
BindingState& BindingState::operator=(BindingState&&) noexcept = default;
BindingState::~BindingState() = default;

void BindingState::Install(zrt::StateStore& state) { state.Put(BindingState()); }

BindingState& BindingState::Of(zrt::Runtime& runtime) {
  return runtime.state().Get<BindingState>();
}

void BindingState::Attach(zrt::Runtime& runtime) {
  // A second pass would add the checkpoint and teardown hooks again.
  if (runtime_ != nullptr) return;
  runtime_ = &runtime;
  keys_->set_isolate(runtime.isolate());
  live_objects_->WatchCollections(runtime.isolate());
  DeferredReleaseQueue::AttachTo(runtime, releases_);
  // After the releases, which may post: a checkpoint ends a task, and the task's held jobs go to
  // the device thread. Until then posts may hold their rings.
  runtime.loop().AddCheckpointHook(&RingAfterCheckpoint);
  HoldRingsOnThisThread();
  // Undoes the two steps above, so neither the hook nor this thread's holding outlasts the
  // runtime.
  runtime.AddTeardownHook([loop = &runtime.loop()] {
    loop->RemoveCheckpointHook(&RingAfterCheckpoint);
    StopHoldingRingsOnThisThread();
  });
  TakeArrayIteration(runtime);
}

void BindingState::TakeArrayIteration(zrt::Runtime& runtime) {
  // Called while the runtime registers its extensions: no script has run yet.
  v8::Isolate* isolate = runtime.isolate();
  v8::HandleScope handles(isolate);
  // Swallows whatever the lookups below throw, so a failure leaves arrays_ unset instead of an
  // exception pending.
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Context> context = runtime.context();
  auto get = [&](v8::Local<v8::Value> object, v8::Local<v8::Value> key) {
    v8::Local<v8::Value> value;
    // An empty handle stands for both a non-object and a getter that threw; callers test IsEmpty()
    // before going on.
    if (!object->IsObject() || !object.As<v8::Object>()->Get(context, key).ToLocal(&value)) {
      return v8::Local<v8::Value>();
    }
    return value;
  };
  auto name = [&](const char* text) -> v8::Local<v8::Value> {
    return v8::String::NewFromUtf8(isolate, text).ToLocalChecked();
  };
  v8::Local<v8::Value> array_class = get(context->Global(), name("Array"));
  if (array_class.IsEmpty()) return;
  v8::Local<v8::Value> prototype = get(array_class, name("prototype"));
  if (prototype.IsEmpty()) return;
  v8::Local<v8::Value> values = get(prototype, v8::Symbol::GetIterator(isolate));
  if (values.IsEmpty() || !values->IsFunction()) return;
  v8::Local<v8::Value> iterator;
  // The iterator prototype has no global name, so it is reached by calling `values` on an empty
  // array and taking the result's prototype.
  if (!values.As<v8::Function>()->Call(context, v8::Array::New(isolate), 0, nullptr)
           .ToLocal(&iterator)) {
    return;
  }
  if (!iterator->IsObject()) return;
  v8::Local<v8::Value> iterator_prototype = iterator.As<v8::Object>()->GetPrototype();
  v8::Local<v8::Value> next = get(iterator_prototype, name("next"));
  if (next.IsEmpty() || !next->IsFunction()) return;
  // Stored only once all three are found, so arrays_ is either complete or untouched.
  arrays_->values.Set(isolate, values.As<v8::Function>());
  arrays_->iterator_prototype.Set(isolate, iterator_prototype.As<v8::Object>());
  arrays_->next.Set(isolate, next.As<v8::Function>());
}

v8::Local<v8::FunctionTemplate> BindingState::Template(ClassId id) const {
  return templates_[static_cast<size_t>(id)].Get(runtime_->isolate());
}

v8::Local<v8::ObjectTemplate> BindingState::InstanceTemplate(ClassId id) const {
  return instance_templates_[static_cast<size_t>(id)].Get(runtime_->isolate());
}

void BindingState::SetTemplate(ClassId id, v8::Local<v8::FunctionTemplate> templ) {
  templates_[static_cast<size_t>(id)].Reset(runtime_->isolate(), templ);
  instance_templates_[static_cast<size_t>(id)].Reset(runtime_->isolate(),
                                                     templ->InstanceTemplate());
}

// Each slot is allocated on its own, so the returned pointer survives growth of the vector. The
// slot also keeps `this`, so the state must already be at its final address.
EntrySlot* BindingState::NewSlot(const ClassDef* cls, const EntryDef* entry) {
  slots_.push_back(std::make_unique<EntrySlot>(EntrySlot{this, cls, entry}));
  return slots_.back().get();
}

}  // namespace kestrine
