// The binding's own per-runtime state: the class templates that wrappers are made from, the
// release queue, the member-name strings of the conversions and the data of every native
// entry. One per runtime, in the runtime's state store; script thread only.
#pragma once

#include <v8-persistent-handle.h>
#include <v8-template.h>

#include <array>
#include <memory>
#include <vector>

#include "kestrine/class_id.h"
#include "kestrine/webidl_keys.h"
#include "kestrine/webidl_scope.h"

namespace zrt {
class Runtime;
class StateStore;
}  // namespace zrt

namespace kestrine {

class DeferredReleaseQueue;
class LiveObjects;
struct ClassDef;
struct EntryDef;
class BindingState;

// What a native entry finds through its function's data.
struct EntrySlot {
  BindingState* state;
  const ClassDef* cls;
  const EntryDef* entry;
};

class BindingState {
 public:
  BindingState();
  BindingState(BindingState&&) noexcept;
  BindingState& operator=(BindingState&&) noexcept;
  ~BindingState();

  // Put by the extension's state initialiser; the rest is set up by the first class built.
  static void Install(zrt::StateStore& state);
  static BindingState& Of(zrt::Runtime& runtime);

  zrt::Runtime& runtime() const { return *runtime_; }
  DeferredReleaseQueue& releases() const { return *releases_; }
  LiveObjects& live_objects() const { return *live_objects_; }
  KeyCache& keys() { return *keys_; }
  const ArrayIteration& arrays() const { return *arrays_; }

  // The class's template, once the runtime has registered it.
  v8::Local<v8::FunctionTemplate> Template(ClassId id) const;
  // Its instance template, which every wrapper of the class is made from.
  v8::Local<v8::ObjectTemplate> InstanceTemplate(ClassId id) const;
  void SetTemplate(ClassId id, v8::Local<v8::FunctionTemplate> templ);

  // Binds the state to its runtime: attaches the release queue's drain points. Idempotent.
  void Attach(zrt::Runtime& runtime);

  // Stable storage for the data of one native entry.
  EntrySlot* NewSlot(const ClassDef* cls, const EntryDef* entry);

 private:
  void TakeArrayIteration(zrt::Runtime& runtime);

  zrt::Runtime* runtime_ = nullptr;
  std::shared_ptr<DeferredReleaseQueue> releases_;
  // Destroyed with the state, while the isolate lives: hands the remaining records to releases_.
  std::unique_ptr<LiveObjects> live_objects_;
  // Boxed so that pointers to it stay valid when the store moves the state.
  std::unique_ptr<KeyCache> keys_;
  std::unique_ptr<ArrayIteration> arrays_;
  std::array<v8::Global<v8::FunctionTemplate>, kClassCount> templates_;
  std::array<v8::Global<v8::ObjectTemplate>, kClassCount> instance_templates_;
  std::vector<std::unique_ptr<EntrySlot>> slots_;
};

}  // namespace kestrine
