#include "kestrine/object.h"

#include <v8-internal.h>

#include <atomic>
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

void ForgetWrapperMaps() {
  internal::g_wrapper_map_epoch.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

const zrt::WrapperTypeInfo kBindingWrapperType{kUntracedWrapperEmbedderId, "kestrine"};

uint64_t& ThreadWrappersMade() { return wrappers_made; }

namespace {

constexpr size_t kRecordSizeStep = 16;
constexpr size_t kRecordSizeClasses = internal::kPooledRecordMaxSize / kRecordSizeStep;

// Freed storage is handed out again long after it was freed: a collection frees a few thousand
// frames' records at once, and the frames after it take them back one by one, each from memory
// no cache still holds. The next one to be taken is fetched while the current one is used, so a
// frame later it is in the cache (it was most of the cost of taking storage, a miss per record).
void PrefetchForWrite(const void* storage, size_t size) {
  if (storage == nullptr) return;
  constexpr size_t kLine = 64;
  const auto* bytes = static_cast<const unsigned char*>(storage);
  for (size_t offset = 0; offset < size; offset += kLine) {
    __builtin_prefetch(bytes + offset, 1, 3);
  }
}

// One thread's free record storage, by size class. Given back to the allocator when the thread
// ends; a record freed on the thread after that goes straight to the allocator.
class RecordStorageLists {
 public:
  ~RecordStorageLists() {
    for (size_t& count : counts_) count = 0;
    for (FreeSlot*& head : heads_) {
      while (head != nullptr) {
        FreeSlot* slot = head;
        head = slot->next;
        ::operator delete(static_cast<void*>(slot));
      }
    }
    kept_ = 0;
    ended_ = true;
  }

  void* Take(size_t size_class) {
    FreeSlot* slot = heads_[size_class];
    if (slot == nullptr) return ::operator new((size_class + 1) * kRecordSizeStep);
    heads_[size_class] = slot->next;
    --counts_[size_class];
    --kept_;
    PrefetchForWrite(heads_[size_class], (size_class + 1) * kRecordSizeStep);
    return slot;
  }

  void Return(void* storage, size_t size_class) {
    if (ended_ || counts_[size_class] >= internal::kPooledRecordKeepLimit) {
      ::operator delete(storage);
      return;
    }
    heads_[size_class] = new (storage) FreeSlot{heads_[size_class]};
    ++counts_[size_class];
    ++kept_;
  }

  size_t kept() const { return kept_; }

 private:
  struct FreeSlot {
    FreeSlot* next;
  };
  FreeSlot* heads_[kRecordSizeClasses] = {};
  size_t counts_[kRecordSizeClasses] = {};
  size_t kept_ = 0;
  bool ended_ = false;
};

thread_local RecordStorageLists record_storage;

// The size class of a pooled size, or kRecordSizeClasses for one the allocator serves.
size_t RecordSizeClass(size_t size) {
  if (size == 0 || size > internal::kPooledRecordMaxSize) return kRecordSizeClasses;
  return (size - 1) / kRecordSizeStep;
}

}  // namespace

namespace internal {

void* TakeRecordStorage(size_t size) {
  const size_t size_class = RecordSizeClass(size);
  if (size_class == kRecordSizeClasses) return ::operator new(size);
  return record_storage.Take(size_class);
}

void ReturnRecordStorage(void* storage, size_t size) noexcept {
  if (storage == nullptr) return;
  const size_t size_class = RecordSizeClass(size);
  if (size_class == kRecordSizeClasses) {
    ::operator delete(storage);
    return;
  }
  record_storage.Return(storage, size_class);
}

}  // namespace internal

size_t ThreadKeptRecordStorage() { return record_storage.kept(); }

Object* Object::Attach(v8::Isolate* isolate, v8::Local<v8::Object> wrapper, ClassId id,
                       void* record, ReleaseFn release, LiveObjects& live) {
  auto* object = new (live.TakeSlot()) Object(id, record, release, live);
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
  live_->ReturnSlot(this);
}

LiveObjects::~LiveObjects() {
  if (isolate_ != nullptr) isolate_->RemoveGCEpilogueCallback(&LiveObjects::AfterCollection, this);
  ForgetWrapperMaps();
  while (head_ != nullptr) {
    Object* object = head_;
    Remove(object);
    object->wrapper_.Reset();
    object->HandOver();
  }
  for (void* block : blocks_) ::operator delete(block);
}

void* LiveObjects::TakeSlot() {
  if (free_slots_ == nullptr) {
    void* block = ::operator new(sizeof(Object) * kObjectsPerBlock);
    blocks_.push_back(block);
    // Threaded so that the block is handed out from its start.
    auto* bytes = static_cast<unsigned char*>(block);
    for (size_t i = kObjectsPerBlock; i-- > 0;) {
      free_slots_ = new (bytes + i * sizeof(Object)) FreeSlot{free_slots_};
    }
  }
  FreeSlot* slot = free_slots_;
  free_slots_ = slot->next;
  PrefetchForWrite(free_slots_, sizeof(Object));
  return slot;
}

void LiveObjects::ReturnSlot(Object* object) {
  object->~Object();
  free_slots_ = new (static_cast<void*>(object)) FreeSlot{free_slots_};
}

void LiveObjects::WatchCollections(v8::Isolate* isolate) {
  if (isolate_ != nullptr) return;
  isolate_ = isolate;
  ForgetWrapperMaps();
  isolate->AddGCEpilogueCallback(&LiveObjects::AfterCollection, this);
}

void LiveObjects::AfterCollection(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void* data) {
  ForgetWrapperMaps();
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

namespace internal {

// Process-wide: moved by every collection of a binding's engine and whenever a runtime of the
// binding starts or ends. A thread's list is valid only for the epoch it was filled in.
std::atomic<uint64_t> g_wrapper_map_epoch{1};
constinit thread_local KnownWrapperMaps t_known_wrapper_maps{};

namespace {
thread_local uint64_t t_field_count_asks = 0;

// Every wrapper comes from a function template's instance template, which makes an API object:
// the only kind of object whose internal fields this layer sets.
bool IsApiObjectMap(Address map) {
  const int type = V8Internals::ReadRawField<uint16_t>(map, V8Internals::kMapInstanceTypeOffset);
  return type == V8Internals::kJSSpecialApiObjectType ||
         (type >= V8Internals::kFirstJSApiObjectType &&
          type <= V8Internals::kLastJSApiObjectType);
}
}  // namespace

Object* UnwrapUnknownMap(v8::Local<v8::Value> value, Address tagged, Address map, ClassId id) {
  KnownWrapperMaps& known = t_known_wrapper_maps;
  const uint64_t epoch = g_wrapper_map_epoch.load(std::memory_order_relaxed);
  if (known.epoch != epoch) {
    known = KnownWrapperMaps{};
    known.epoch = epoch;
  }
  if (!IsApiObjectMap(map)) return nullptr;
  ++t_field_count_asks;
  if (value.As<v8::Object>()->InternalFieldCount() < zrt::kWrapperFieldCount) return nullptr;
  known.maps[SlotOfMap(map)] = map;
  return BindingObjectOf(tagged, id);
}

}  // namespace internal

uint64_t& ThreadFieldCountAsks() { return internal::t_field_count_asks; }

namespace internal {

BindingState& StateOf(zrt::Runtime& runtime) { return BindingState::Of(runtime); }

v8::Local<v8::Object> WrapRecord(BindingState& state, ClassId id, void* record,
                                 Object::ReleaseFn release) {
  return WrapRecord(state, state.runtime().context(), id, record, release);
}

v8::Local<v8::Object> WrapRecord(BindingState& state, v8::Local<v8::Context> context, ClassId id,
                                 void* record, Object::ReleaseFn release) {
  zrt::Runtime& runtime = state.runtime();
  v8::Local<v8::Object> wrapper;
  if (!state.InstanceTemplate(id)->NewInstance(context).ToLocal(&wrapper)) {
    // Only a pending exception (stack overflow) stops this; the record still goes the usual way.
    state.releases().Push(record, release);
    return {};
  }
  Object::Attach(runtime.isolate(), wrapper, id, record, release, state.live_objects());
  return wrapper;
}

}  // namespace internal
}  // namespace kestrine
