#include "kestrine/object.h"

#include <v8-internal.h>

#include <new>

#include "kestrine/binding_state.h"
#include "kestrine/deferred_release.h"
#include "runtime/runtime.h"

namespace kestrine {

namespace {
// Any id but the CppHeap's (zrt::kWrapperEmbedderId): the unified collector reads field 1 of a
// wrapper as a CppHeap object only when field 0's type starts with that id.
constexpr uint16_t kUntracedWrapperEmbedderId = 0x7a6b;
static_assert(kUntracedWrapperEmbedderId != zrt::kWrapperEmbedderId);

thread_local uint64_t wrappers_made = 0;
}  // namespace

const zrt::WrapperTypeInfo kBindingWrapperType{kUntracedWrapperEmbedderId, "kestrine"};

uint64_t& ThreadWrappersMade() { return wrappers_made; }

Object* Object::Attach(v8::Isolate* isolate, v8::Local<v8::Object> wrapper, ClassId id,
                       void* record, ReleaseFn release, LiveObjects& live) {
  void* storage = live.TakeSpare();
  auto* object = storage != nullptr ? new (storage) Object(id, record, release, live)
                                    : new Object(id, record, release, live);
  object->wrapper_.Reset(isolate, wrapper);
  object->wrapper_.SetWeak();
  live.Add(object);
  int fields[] = {zrt::kWrapperTypeField, zrt::kWrapperObjectField};
  void* values[] = {const_cast<zrt::WrapperTypeInfo*>(&kBindingWrapperType), object};
  wrapper->SetAlignedPointerInInternalFields(2, fields, values);
  ++wrappers_made;
  return object;
}

void Object::HandOver() {
  live_->queue_->Push(record_, release_);
  live_->KeepSpare(this);
}

LiveObjects::~LiveObjects() {
  if (isolate_ != nullptr) isolate_->RemoveGCEpilogueCallback(&LiveObjects::AfterCollection, this);
  while (head_ != nullptr) {
    Object* object = head_;
    Remove(object);
    object->wrapper_.Reset();
    object->HandOver();
  }
  while (spares_ != nullptr) {
    Spare* spare = spares_;
    spares_ = spare->next;
    ::operator delete(static_cast<void*>(spare));
  }
}

void* LiveObjects::TakeSpare() {
  Spare* spare = spares_;
  if (spare == nullptr) return nullptr;
  spares_ = spare->next;
  --spare_count_;
  return spare;
}

void LiveObjects::KeepSpare(Object* object) {
  object->~Object();
  void* storage = object;
  if (spare_count_ >= kSpareLimit) {
    ::operator delete(storage);
    return;
  }
  spares_ = new (storage) Spare{spares_};
  ++spare_count_;
}

void LiveObjects::WatchCollections(v8::Isolate* isolate) {
  if (isolate_ != nullptr) return;
  isolate_ = isolate;
  isolate->AddGCEpilogueCallback(&LiveObjects::AfterCollection, this);
}

void LiveObjects::AfterCollection(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void* data) {
  auto* live = static_cast<LiveObjects*>(data);
  Object* object = live->tail_;
  while (object != nullptr) {
    Object* newer = object->prev_;
    if (object->wrapper_.IsEmpty()) {
      live->Remove(object);
      object->HandOver();
    }
    object = newer;
  }
}

void LiveObjects::Add(Object* object) {
  object->next_ = head_;
  if (head_ != nullptr) head_->prev_ = object;
  head_ = object;
  if (tail_ == nullptr) tail_ = object;
  ++size_;
}

void LiveObjects::Remove(Object* object) {
  if (object->prev_ != nullptr) {
    object->prev_->next_ = object->next_;
  } else {
    head_ = object->next_;
  }
  if (object->next_ != nullptr) {
    object->next_->prev_ = object->prev_;
  } else {
    tail_ = object->prev_;
  }
  object->prev_ = object->next_ = nullptr;
  --size_;
}

namespace {

using V8Address = v8::internal::Address;
using V8Internals = v8::internal::Internals;

// The identity test runs for every receiver and every object argument of every call: it reads
// the engine's object layout inline (as the engine's own inline accessors do) instead of making
// four calls into the engine per object.

// Every wrapper comes from a function template's instance template, which makes an API object:
// the only kind of object whose internal fields this layer sets.
bool IsApiObject(V8Address tagged) {
  if (!V8Internals::HasHeapObjectTag(tagged)) return false;
  const int type = V8Internals::GetInstanceType(tagged);
  return type == V8Internals::kJSSpecialApiObjectType ||
         (type >= V8Internals::kFirstJSApiObjectType &&
          type <= V8Internals::kLastJSApiObjectType);
}

// Internal field `index` of an API object that has it: the engine's inline read, less its own
// test of the object's kind, which IsApiObject made.
void* AlignedPointerField(V8Address object, int index) {
  int offset = V8Internals::kJSObjectHeaderSize + V8Internals::kEmbedderDataSlotSize * index;
#ifdef V8_SANDBOXED_EXTERNAL_POINTERS
  offset += V8Internals::kEmbedderDataSlotRawPayloadOffset;
#endif
  return reinterpret_cast<void*>(V8Internals::ReadExternalPointerField(
      V8Internals::GetIsolateForSandbox(object), object, offset,
      v8::internal::kEmbedderDataSlotPayloadTag));
}

}  // namespace

Object* UnwrapObject(v8::Local<v8::Value> value, ClassId id) {
  if (value.IsEmpty()) return nullptr;
  const V8Address tagged = *reinterpret_cast<const V8Address*>(*value);
  if (!IsApiObject(tagged)) return nullptr;
  if (value.As<v8::Object>()->InternalFieldCount() < zrt::kWrapperFieldCount) return nullptr;
  if (AlignedPointerField(tagged, zrt::kWrapperTypeField) != &kBindingWrapperType) return nullptr;
  auto* object = static_cast<Object*>(AlignedPointerField(tagged, zrt::kWrapperObjectField));
  return object != nullptr && object->tag() == InfoOf(id).tag ? object : nullptr;
}

namespace internal {

BindingState& StateOf(zrt::Runtime& runtime) { return BindingState::Of(runtime); }

v8::Local<v8::Object> WrapRecord(BindingState& state, ClassId id, void* record,
                                 Object::ReleaseFn release) {
  zrt::Runtime& runtime = state.runtime();
  v8::Local<v8::Object> wrapper;
  if (!state.InstanceTemplate(id)->NewInstance(runtime.context()).ToLocal(&wrapper)) {
    // Only a pending exception (stack overflow) stops this; the record still goes the usual way.
    state.releases().Push(record, release);
    return {};
  }
  Object::Attach(runtime.isolate(), wrapper, id, record, release, state.live_objects());
  return wrapper;
}

}  // namespace internal
}  // namespace kestrine
