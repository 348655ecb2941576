#include "kestrine/object.h"

#include "kestrine/binding_state.h"
#include "kestrine/deferred_release.h"
#include "runtime/runtime.h"

namespace kestrine {

const zrt::WrapperTypeInfo kBindingWrapperType{zrt::kWrapperEmbedderId, "kestrine"};

namespace {
thread_local uint64_t wrappers_made = 0;
}  // namespace

uint64_t& ThreadWrappersMade() { return wrappers_made; }

Object::~Object() {
  // Inside the collector: hand over, nothing more (deferred_release.h).
  if (record_ != nullptr) queue_->Push(record_, release_);
}

Object* UnwrapObject(v8::Local<v8::Value> value, ClassId id) {
  zrt::Wrappable* native = zrt::UnwrapAny(value, kBindingWrapperType);
  if (native == nullptr) return nullptr;
  auto* object = static_cast<Object*>(native);
  return object->tag() == InfoOf(id).tag ? object : nullptr;
}

namespace internal {

v8::Local<v8::Object> WrapRecord(zrt::Runtime& runtime, ClassId id, void* record,
                                 Object::ReleaseFn release) {
  BindingState& state = BindingState::Of(runtime);
  v8::Local<v8::Object> wrapper;
  if (!state.Template(id)->InstanceTemplate()->NewInstance(runtime.context()).ToLocal(&wrapper)) {
    // Only a pending exception (stack overflow) stops this; the record still goes the usual way.
    state.releases().Push(record, release);
    return {};
  }
  Object* native = zrt::MakeNative<Object>(runtime, id, record, release, &state.releases());
  zrt::AttachWrapper(wrapper, kBindingWrapperType, native);
  ++wrappers_made;
  return wrapper;
}

}  // namespace internal
}  // namespace kestrine
