// Binding objects: script wrappers bound to native records on V8's heap for native objects.
//
// A record is a plain C++ type of the family that owns the class; it names its class with
//   static constexpr kestrine::ClassId kClassId = kestrine::ClassId::kGPUBuffer;
// and its destructor is its release. `Wrap` makes a new wrapper of that class owning the record
// (one wrapper per record, ever). When the collector finalizes the wrapper, the record goes to
// the runtime's release queue (deferred_release.h) and is destroyed there, on the script thread
// at a safe point, exactly once.
//
// All binding classes use one wrapper type; the class lives in the native object's 16-byte
// tag. The identity test (`UnwrapObject`): the value is an object, it is a wrapper of this
// layer, it carries a native object, and that object's tag equals the requested class's. No
// property is read and no script runs.
#pragma once

#include <cppgc/name-provider.h>
#include <v8-local-handle.h>
#include <v8-object.h>

#include <memory>
#include <type_traits>

#include "kestrine/class_id.h"
#include "runtime/wrapper.h"

namespace zrt {
class Runtime;
}

namespace kestrine {

class DeferredReleaseQueue;

// The wrapper type every binding class shares (field 0 of every wrapper points to it).
extern const zrt::WrapperTypeInfo kBindingWrapperType;

class Object final : public zrt::Wrappable, public cppgc::NameProvider {
 public:
  using ReleaseFn = void (*)(void* record);

  Object(ClassId id, void* record, ReleaseFn release, DeferredReleaseQueue* queue)
      : tag_(InfoOf(id).tag), id_(id), record_(record), release_(release), queue_(queue) {}
  // Hands the record to the release queue; see the file comment.
  ~Object() override;

  const ClassTypeTag& tag() const { return tag_; }
  ClassId class_id() const { return id_; }
  void* record() const { return record_; }

  // The class name, for heap snapshots.
  const char* GetHumanReadableName() const override { return InfoOf(id_).name.data(); }

 private:
  ClassTypeTag tag_;
  ClassId id_;
  void* record_;
  ReleaseFn release_;
  DeferredReleaseQueue* queue_;
};

// Binding objects made on the calling (script) thread so far; the benchmarks report them per
// frame (their releases: ThreadReleaseCounts in deferred_release.h).
uint64_t& ThreadWrappersMade();

// A non-owning reference to the native object of a live binding object, valid while the script
// value it came from is reachable (for the length of the call that converted it).
using ObjectRef = Object*;

// The identity test: the binding object of class `id` that `value` is, or nullptr.
Object* UnwrapObject(v8::Local<v8::Value> value, ClassId id);

template <typename R>
R* Unwrap(v8::Local<v8::Value> value) {
  Object* object = UnwrapObject(value, R::kClassId);
  return object != nullptr ? static_cast<R*>(object->record()) : nullptr;
}

// The record behind a reference whose class was checked.
template <typename R>
R& RecordOf(ObjectRef ref) {
  return *static_cast<R*>(ref->record());
}

namespace internal {
v8::Local<v8::Object> WrapRecord(zrt::Runtime& runtime, ClassId id, void* record,
                                 Object::ReleaseFn release);
}  // namespace internal

// A new wrapper of R's class owning `record`. Needs an open handle scope.
template <typename R>
v8::Local<v8::Object> Wrap(zrt::Runtime& runtime, std::unique_ptr<R> record) {
  static_assert(std::is_same_v<std::remove_cv_t<decltype(R::kClassId)>, ClassId>,
                "a record names its class with kClassId");
  return internal::WrapRecord(runtime, R::kClassId, record.release(),
                              [](void* data) { delete static_cast<R*>(data); });
}

}  // namespace kestrine
