// Binding objects: script wrappers bound to native records.
//
// A record is a plain C++ type of the family that owns the class; it names its class with
//   static constexpr kestrine::ClassId kClassId = kestrine::ClassId::kGPUBuffer;
// and its destructor is its release. `Wrap` makes a new wrapper of that class owning the record
// (one wrapper per record, ever). When the collector finds the wrapper unreachable, the record
// goes to the runtime's release queue (deferred_release.h) and is destroyed there, on the script
// thread at a safe point, exactly once.
//
// The native object is not on the CppHeap: it holds a weak handle to its wrapper, which the
// collector clears when the wrapper dies; after each collection the objects whose handles were
// cleared hand their records over. The handle has no callback of its own: the engine's
// bookkeeping of per-handle callbacks cost more than the whole walk (measured: most of a
// collection's pause with a few thousand frames' objects to release). A frame makes several short-lived binding objects
// (encoder, pass, view, command buffer) and the CppHeap frees its objects only in full
// collections, which a frame loop almost never triggers (none in 5,000 frames of the canvas
// bench): their records piled up, taking fresh memory every frame. A weak handle to a young
// wrapper is cleared by the young-generation collections that run every few hundred frames, so
// their records are released in step with the script's own garbage.
//
// All binding classes use one wrapper type; the class lives in the native object's 16-byte
// tag. The identity test (`UnwrapObject`): the value is an object, it is a wrapper of this
// layer, it carries a native object, and that object's tag equals the requested class's. No
// property is read and no script runs. Whether an object has the wrapper's two internal fields
// is a property of its map, which the test remembers until the next collection.
#pragma once

#include <v8-callbacks.h>
#include <v8-internal.h>
#include <v8-local-handle.h>
#include <v8-object.h>
#include <v8-persistent-handle.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrine/class_id.h"
#include "runtime/wrapper.h"

namespace zrt {
class Runtime;
}

namespace kestrine {

class DeferredReleaseQueue;
class LiveObjects;

// The wrapper type every binding class shares (field 0 of every wrapper points to it). Its
// embedder id is not the CppHeap's, so the collector never takes field 1 for a CppHeap object.
extern const zrt::WrapperTypeInfo kBindingWrapperType;

class Object final {
 public:
  using ReleaseFn = void (*)(void* record);

  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Binds `wrapper` (made from a class template of this layer) to a new native object owning
  // `record`; `live` keeps it until the wrapper is collected or the runtime ends.
  static Object* Attach(v8::Isolate* isolate, v8::Local<v8::Object> wrapper, ClassId id,
                        void* record, ReleaseFn release, LiveObjects& live);

  const ClassTypeTag& tag() const { return tag_; }
  ClassId class_id() const { return id_; }
  void* record() const { return record_; }
  // The class name, for diagnostics.
  const char* class_name() const { return InfoOf(id_).name.data(); }

  // The script object, alive as long as this object is.
  v8::Local<v8::Object> wrapper(v8::Isolate* isolate) const { return wrapper_.Get(isolate); }

 private:
  friend class LiveObjects;

  Object(ClassId id, void* record, ReleaseFn release, LiveObjects& live)
      : tag_(InfoOf(id).tag), id_(id), record_(record), release_(release), live_(&live) {}
  ~Object() = default;

  // Hands the record to the release queue and frees this object, nothing more
  // (deferred_release.h).
  void HandOver();

  ClassTypeTag tag_;
  ClassId id_;
  void* record_;
  ReleaseFn release_;
  LiveObjects* live_;
  v8::Global<v8::Object> wrapper_;  // weak: empty once the collector found the wrapper dead
  Object* prev_ = nullptr;          // in live_'s list
  Object* next_ = nullptr;
};

// Every native object of one runtime whose wrapper has not been collected. Script thread only.
class LiveObjects {
 public:
  explicit LiveObjects(std::shared_ptr<DeferredReleaseQueue> queue) : queue_(std::move(queue)) {}
  LiveObjects(const LiveObjects&) = delete;
  LiveObjects& operator=(const LiveObjects&) = delete;
  // The runtime is ending (its isolate is still alive): every remaining record goes to the
  // release queue, which runs them at teardown.
  ~LiveObjects();

  // From now on, after every collection of `isolate`, the objects whose wrappers died hand their
  // records to the release queue, oldest first. Once per runtime.
  void WatchCollections(v8::Isolate* isolate);

  size_t size() const { return size_; }
  // The native objects the list has storage for: the most that were ever alive at once, rounded
  // up to whole blocks.
  size_t slots() const { return blocks_.size() * kObjectsPerBlock; }

 private:
  friend class Object;
  // Native objects live in blocks that the list keeps until the runtime ends; the storage of an
  // object whose record was handed over goes to the next wrapper. A frame makes a handful of
  // binding objects and a young collection hands back thousands at once: freeing them one by one
  // and allocating them again a frame at a time kept the allocator busy in both places (most of
  // a wrapper's cost beside the engine's). The blocks hold as many objects as were ever alive at
  // once.
  static constexpr size_t kObjectsPerBlock = 256;
  void* TakeSlot();
  void ReturnSlot(Object* object);

  void Add(Object* object);
  void Remove(Object* object);
  static void AfterCollection(v8::Isolate* isolate, v8::GCType type, v8::GCCallbackFlags flags,
                              void* data);

  std::shared_ptr<DeferredReleaseQueue> queue_;
  v8::Isolate* isolate_ = nullptr;
  Object* head_ = nullptr;  // the newest
  Object* tail_ = nullptr;  // the oldest
  size_t size_ = 0;
  struct FreeSlot {
    FreeSlot* next;
  };
  FreeSlot* free_slots_ = nullptr;
  std::vector<void*> blocks_;
};

// Storage for records that a frame makes and drops by the handful (encoders, passes, views,
// command buffers): a young collection hands their wrappers back by the thousand, and the
// allocator paid for that burst of frees and the allocations after it. A record class opts in
// with one line in its body:
//   struct GPUCommandEncoder {
//     KESTRINE_POOLED_RECORD;
//     ...
// Its storage then comes from a free list of the calling thread, by size in steps of 16 bytes
// (records up to kPooledRecordMaxSize; larger ones, and classes derived from it, go to the
// allocator). A freed record's storage goes to the list of the thread that frees it and is kept
// until that thread ends, up to kPooledRecordKeepLimit per size (a young collection of a frame
// loop hands back thousands of records of each class, tens of thousands when a frame makes
// several; a thread that frees what another made keeps no more than that).
namespace internal {
inline constexpr size_t kPooledRecordMaxSize = 512;
inline constexpr size_t kPooledRecordKeepLimit = 65536;
void* TakeRecordStorage(size_t size);
void ReturnRecordStorage(void* storage, size_t size) noexcept;
}  // namespace internal
// Record storage kept by the calling thread's free lists, for tests and benchmarks.
size_t ThreadKeptRecordStorage();

// The same storage for state that records of a frame share (an encoder's state with its passes,
// a command buffer's cell with its finish and submit jobs): made with every encoder or finish and
// dropped with the records at a collection, so from the allocator it was a block per frame that
// piled up until then, and the heap grew onto fresh pages between collections.
template <typename T>
struct PooledAllocator {
  using value_type = T;
  PooledAllocator() = default;
  template <typename U>
  PooledAllocator(const PooledAllocator<U>& /*other*/) noexcept {}  // NOLINT: rebinding
  T* allocate(std::size_t count) {
    static_assert(alignof(T) <= 16, "pooled storage is aligned to 16 bytes");
    return static_cast<T*>(internal::TakeRecordStorage(count * sizeof(T)));
  }
  void deallocate(T* storage, std::size_t count) noexcept {
    internal::ReturnRecordStorage(storage, count * sizeof(T));
  }
  template <typename U>
  bool operator==(const PooledAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

// A shared object whose object and count share one pooled block.
template <typename T, typename... Args>
std::shared_ptr<T> MakePooledShared(Args&&... args) {
  return std::allocate_shared<T>(PooledAllocator<T>(), std::forward<Args>(args)...);
}

#define KESTRINE_POOLED_RECORD                                                            \
  static void* operator new(std::size_t size) {                                           \
    return ::kestrine::internal::TakeRecordStorage(size);                                 \
  }                                                                                       \
  static void operator delete(void* storage, std::size_t size) noexcept {                 \
    ::kestrine::internal::ReturnRecordStorage(storage, size);                             \
  }                                                                                       \
  static_assert(true, "")

// Binding objects made on the calling (script) thread so far; the benchmarks report them per
// frame (their releases: ThreadReleaseCounts in deferred_release.h).
uint64_t& ThreadWrappersMade();

// A non-owning reference to the native object of a live binding object, valid while the script
// value it came from is reachable (for the length of the call that converted it).
using ObjectRef = Object*;

namespace internal {

using Address = v8::internal::Address;
using V8Internals = v8::internal::Internals;

// The identity test runs for every receiver and every object argument of every call, so its
// common case is inline and reads the engine's object layout as the engine's own inline
// accessors do.
//
// Whether an object has the wrapper's two internal fields is fixed by its map, but the engine
// answers it only through a call. Every wrapper of a class shares a handful of maps, so the maps
// found to have the fields are remembered per thread; a collection may move or free maps and
// another map may later take a freed address, so the list is valid only for the epoch it was
// filled in (object.cc says what moves it).
struct KnownWrapperMaps {
  static constexpr size_t kSlots = 32;  // a power of two
  uint64_t epoch;
  Address maps[kSlots];  // 0: none (never a map's address)
};
extern std::atomic<uint64_t> g_wrapper_map_epoch;
// Constant-initialised, so that other files read it without a call to an initialiser.
extern constinit thread_local KnownWrapperMaps t_known_wrapper_maps;

// Maps lie at least 16 bytes apart.
inline size_t SlotOfMap(Address map) { return (map >> 4) & (KnownWrapperMaps::kSlots - 1); }

inline Address MapOf(Address tagged) {
  Address map = V8Internals::ReadTaggedPointerField(tagged, V8Internals::kHeapObjectMapOffset);
#ifdef V8_MAP_PACKING
  map = V8Internals::UnpackMapWord(map);
#endif
  return map;
}

// Internal field `index` of an object known to have it: the engine's inline read, less its own
// test of the object's kind.
inline void* AlignedPointerField(Address object, int index) {
  int offset = V8Internals::kJSObjectHeaderSize + V8Internals::kEmbedderDataSlotSize * index;
#ifdef V8_SANDBOXED_EXTERNAL_POINTERS
  offset += V8Internals::kEmbedderDataSlotRawPayloadOffset;
#endif
  return reinterpret_cast<void*>(V8Internals::ReadExternalPointerField(
      V8Internals::GetIsolateForSandbox(object), object, offset,
      v8::internal::kEmbedderDataSlotPayloadTag));
}

// The binding object of class `id` behind an object with the wrapper fields, or nullptr.
inline Object* BindingObjectOf(Address tagged, ClassId id) {
  if (AlignedPointerField(tagged, zrt::kWrapperTypeField) != &kBindingWrapperType) return nullptr;
  auto* object = static_cast<Object*>(AlignedPointerField(tagged, zrt::kWrapperObjectField));
  return object != nullptr && object->tag() == InfoOf(id).tag ? object : nullptr;
}

// The identity test of an object whose map is not (yet) known: asks the engine.
Object* UnwrapUnknownMap(v8::Local<v8::Value> value, Address tagged, Address map, ClassId id);

}  // namespace internal

// The identity test: the binding object of class `id` that `value` is, or nullptr.
inline Object* UnwrapObject(v8::Local<v8::Value> value, ClassId id) {
  if (value.IsEmpty()) return nullptr;
  const internal::Address tagged = *reinterpret_cast<const internal::Address*>(*value);
  if (!internal::V8Internals::HasHeapObjectTag(tagged)) return nullptr;
  const internal::Address map = internal::MapOf(tagged);
  const internal::KnownWrapperMaps& known = internal::t_known_wrapper_maps;
  if (known.epoch == internal::g_wrapper_map_epoch.load(std::memory_order_relaxed) &&
      known.maps[internal::SlotOfMap(map)] == map) {
    return internal::BindingObjectOf(tagged, id);
  }
  return internal::UnwrapUnknownMap(value, tagged, map, id);
}

// How often the identity test on this thread asked the engine for an object's field count: once
// per object map between collections. Tests read it to see that the known maps are forgotten.
uint64_t& ThreadFieldCountAsks();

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

class BindingState;

namespace internal {
v8::Local<v8::Object> WrapRecord(BindingState& state, ClassId id, void* record,
                                 Object::ReleaseFn release);
// The same in `context`, the runtime's (a method's call is in it already).
v8::Local<v8::Object> WrapRecord(BindingState& state, v8::Local<v8::Context> context, ClassId id,
                                 void* record, Object::ReleaseFn release);
BindingState& StateOf(zrt::Runtime& runtime);
}  // namespace internal

// A new wrapper of R's class owning `record`. Needs an open handle scope.
template <typename R>
v8::Local<v8::Object> Wrap(BindingState& state, std::unique_ptr<R> record) {
  static_assert(std::is_same_v<std::remove_cv_t<decltype(R::kClassId)>, ClassId>,
                "a record names its class with kClassId");
  return internal::WrapRecord(state, R::kClassId, record.release(),
                              [](void* data) { delete static_cast<R*>(data); });
}
// The same from a call, which has the runtime's context at hand.
template <typename R>
v8::Local<v8::Object> Wrap(BindingState& state, v8::Local<v8::Context> context,
                           std::unique_ptr<R> record) {
  static_assert(std::is_same_v<std::remove_cv_t<decltype(R::kClassId)>, ClassId>,
                "a record names its class with kClassId");
  return internal::WrapRecord(state, context, R::kClassId, record.release(),
                              [](void* data) { delete static_cast<R*>(data); });
}
template <typename R>
v8::Local<v8::Object> Wrap(zrt::Runtime& runtime, std::unique_ptr<R> record) {
  return Wrap(internal::StateOf(runtime), std::move(record));
}

}  // namespace kestrine
