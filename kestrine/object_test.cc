// Binding objects through V8: identity, and the release of records under garbage collection,
// exactly once and only through the release queue.
#include "kestrine/object.h"

#include <gtest/gtest.h>
#include <v8-array-buffer.h>
#include <v8-container.h>
#include <v8-function.h>
#include <v8-isolate.h>
#include <v8-template.h>
#include <v8-typed-array.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>
#include <utility>

#include "kestrine/binding_state.h"
#include "kestrine/deferred_release.h"
#include "kestrine/kestrine_test_support.h"
#include "kestrine/test_classes.h"

namespace kestrine {
namespace {

using testing::counters;

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    counters() = {};
    std::vector<zrt::Extension> extra;
    extra.push_back(testing::TestObjectsExtension());
    runtime_ = testing::MakeRuntime(testing::TestClasses(), std::move(extra));
  }
  std::string Run(std::string_view source) { return testing::Eval(*runtime_, source); }
  size_t Queued() { return BindingState::Of(*runtime_).releases().size(); }
  // Sweeping may finish in a collection after the one that marked.
  void CollectUntilQueued(size_t count) {
    for (int i = 0; i < 10 && Queued() < count; ++i) testing::CollectGarbage(*runtime_, 1);
  }

  std::unique_ptr<zrt::Runtime> runtime_;
};

TEST_F(ObjectTest, CollectedWrappersReleaseTheirRecordsOnceThroughTheQueue) {
  // Each record holds a script handle, which its release resets: that is safe only outside the
  // collector, with the isolate alive.
  EXPECT_EQ(Run("globalThis.kept = newBuffer('kept', 1); kept.keep();"
                "for (let i = 0; i < 100; ++i) newBuffer('dropped', i).keep(); 'ok'"),
            "ok");
  CollectUntilQueued(100);
  // Finalized, but released only at the next drain point.
  EXPECT_EQ(counters().buffers_released, 0);
  EXPECT_EQ(Queued(), 100u);

  runtime_->PerformMicrotaskCheckpoint();
  EXPECT_EQ(counters().buffers_released, 100);
  EXPECT_EQ(Queued(), 0u);

  // Enough further collections and drains for a record freed twice or too early to show.
  testing::CollectGarbage(*runtime_);
  ASSERT_TRUE(runtime_->PollOnce().ok());
  EXPECT_EQ(counters().buffers_released, 100);
  EXPECT_EQ(Run("kept.label + kept.value"), "kept1");

  EXPECT_EQ(Run("delete globalThis.kept"), "true");
  CollectUntilQueued(1);
  // An event-loop turn drains too.
  ASSERT_TRUE(runtime_->PollOnce().ok());
  EXPECT_EQ(counters().buffers_released, 101);
}

TEST_F(ObjectTest, YoungGenerationCollectionsReleaseShortLivedRecords) {
  // A frame loop almost never runs a full collection: records of the wrappers a frame drops
  // must go with the young generation's collections, or they pile up for as long as it runs.
  EXPECT_EQ(Run("globalThis.kept = newBuffer('kept', 1); kept.keep();"
                "for (let i = 0; i < 100; ++i) newBuffer('dropped', i).keep(); 'ok'"),
            "ok");
  for (int i = 0; i < 10 && Queued() < 100; ++i) {
    runtime_->isolate()->RequestGarbageCollectionForTesting(
        v8::Isolate::kMinorGarbageCollection);
  }
  EXPECT_EQ(Queued(), 100u);
  runtime_->PerformMicrotaskCheckpoint();
  EXPECT_EQ(counters().buffers_released, 100);
  EXPECT_EQ(Run("kept.label + kept.value"), "kept1");
}

// The native objects of collected wrappers are made again for later wrappers: a reused one must
// carry its new class and record only, and a collection that hands back more than are kept must
// still release every record once.
TEST_F(ObjectTest, ObjectsMadeAfterACollectionCarryOnlyTheirOwnClassAndRecord) {
  EXPECT_EQ(Run("for (let i = 0; i < 3000; ++i) newBuffer('dropped', i).keep(); 'ok'"), "ok");
  CollectUntilQueued(3000);
  runtime_->PerformMicrotaskCheckpoint();
  EXPECT_EQ(counters().buffers_released, 3000);

  EXPECT_EQ(Run("globalThis.devices = [];"
                "for (let i = 0; i < 50; ++i) devices.push(newDevice());"
                "globalThis.buffers = [];"
                "for (let i = 0; i < 50; ++i) buffers.push(newBuffer('b' + i, i));"
                "buffers.forEach((b) => b.keep()); 'ok'"),
            "ok");
  {
    v8::HandleScope handles(runtime_->isolate());
    v8::Local<v8::Context> context = runtime_->context();
    auto element = [&](const char* list, uint32_t index) {
      v8::Local<v8::Value> array =
          context->Global()
              ->Get(context, v8::String::NewFromUtf8(runtime_->isolate(), list).ToLocalChecked())
              .ToLocalChecked();
      return array.As<v8::Object>()->Get(context, index).ToLocalChecked();
    };
    for (uint32_t i = 0; i < 50; ++i) {
      EXPECT_NE(UnwrapObject(element("devices", i), ClassId::kGPUDevice), nullptr);
      EXPECT_EQ(UnwrapObject(element("devices", i), ClassId::kGPUBuffer), nullptr);
      EXPECT_EQ(UnwrapObject(element("buffers", i), ClassId::kGPUDevice), nullptr);
      testing::TestBuffer* buffer = Unwrap<testing::TestBuffer>(element("buffers", i));
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(buffer->value, static_cast<int>(i));
    }
  }
  EXPECT_EQ(Run("buffers[0].label + '=' + buffers[0].value + ' ' + buffers[49].label + '=' + "
                "buffers[49].value"),
            "b0=0 b49=49");

  EXPECT_EQ(Run("delete globalThis.buffers"), "true");
  CollectUntilQueued(50);
  runtime_->PerformMicrotaskCheckpoint();
  EXPECT_EQ(counters().buffers_released, 3050);
}

// The storage of a native object goes to a later wrapper only once its record was handed over;
// objects still referenced keep theirs, and the storage a frame loop needs stops growing.
TEST_F(ObjectTest, NativeObjectStorageIsReusedOnlyAfterItsRecordWasHandedOver) {
  LiveObjects& live = BindingState::Of(*runtime_).live_objects();
  auto objects_of = [&](const char* list) {
    std::set<const Object*> found;
    v8::HandleScope handles(runtime_->isolate());
    v8::Local<v8::Context> context = runtime_->context();
    v8::Local<v8::Value> array =
        context->Global()
            ->Get(context, v8::String::NewFromUtf8(runtime_->isolate(), list).ToLocalChecked())
            .ToLocalChecked();
    const uint32_t length = array.As<v8::Array>()->Length();
    for (uint32_t i = 0; i < length; ++i) {
      found.insert(
          UnwrapObject(array.As<v8::Object>()->Get(context, i).ToLocalChecked(),
                       ClassId::kGPUBuffer));
    }
    EXPECT_EQ(found.size(), length);
    EXPECT_EQ(found.count(nullptr), 0u);
    return found;
  };
  // More than one block's worth, so that the free storage spans blocks.
  ASSERT_EQ(Run("globalThis.kept = [];"
                "for (let i = 0; i < 300; ++i) kept.push(newBuffer('kept', i));"
                "globalThis.dropped = [];"
                "for (let i = 0; i < 700; ++i) dropped.push(newBuffer('dropped', i));"
                "dropped.forEach((b) => b.keep()); 'ok'"),
            "ok");
  const std::set<const Object*> kept = objects_of("kept");
  const std::set<const Object*> dropped = objects_of("dropped");
  const size_t slots = live.slots();
  EXPECT_GE(slots, 1000u);

  ASSERT_EQ(Run("delete globalThis.dropped"), "true");
  CollectUntilQueued(700);
  // Handed over but not yet released: the records are queued, their storage is free.
  EXPECT_EQ(counters().buffers_released, 0);
  ASSERT_EQ(Run("globalThis.fresh = [];"
                "for (let i = 0; i < 700; ++i) fresh.push(newBuffer('fresh', i)); 'ok'"),
            "ok");
  const std::set<const Object*> fresh = objects_of("fresh");
  for (const Object* object : fresh) {
    EXPECT_EQ(kept.count(object), 0u) << "took the storage of a live object";
    EXPECT_EQ(dropped.count(object), 1u) << "took storage that no collection handed back";
  }
  EXPECT_EQ(live.slots(), slots);
  runtime_->PerformMicrotaskCheckpoint();
  EXPECT_EQ(counters().buffers_released, 700);
  EXPECT_EQ(Run("kept[299].label + kept[299].value + ' ' + fresh[699].label + fresh[699].value"),
            "kept299 fresh699");

  // Every record still alive, across every block, is released once when the runtime ends.
  runtime_.reset();
  EXPECT_EQ(counters().buffers_released, 1700);
}

// A record class with pooled storage: what it counts outlives the record.
struct PooledProbe {
  KESTRINE_POOLED_RECORD;
  static constexpr ClassId kClassId = ClassId::kGPUCommandBuffer;
  explicit PooledProbe(int* released_count) : released(released_count) {}
  ~PooledProbe() { ++*released; }
  int* released;
  char payload[40] = {};
};
// One past the pooled sizes: the allocator's.
struct LargeProbe {
  KESTRINE_POOLED_RECORD;
  char payload[internal::kPooledRecordMaxSize + 1] = {};
};

// Storage of a pooled record goes to a later record only once the release destroyed it: while
// a wrapper (or anything else) holds a record, no other record takes its storage.
TEST_F(ObjectTest, PooledRecordStorageIsReusedOnlyAfterTheRecordsRelease) {
  v8::Isolate* isolate = runtime_->isolate();
  BindingState& binding = BindingState::Of(*runtime_);
  int released = 0;
  std::set<const void*> live;
  const size_t kept_before = ThreadKeptRecordStorage();
  {
    zrt::Runtime::Scope scope(*runtime_);
    v8::Local<v8::Array> holder = v8::Array::New(isolate);
    for (uint32_t i = 0; i < 50; ++i) {
      auto record = std::make_unique<PooledProbe>(&released);
      live.insert(record.get());
      ASSERT_TRUE(holder->Set(runtime_->context(), i, Wrap(binding, std::move(record))).FromJust());
    }
    ASSERT_TRUE(runtime_->context()
                    ->Global()
                    ->Set(runtime_->context(),
                          v8::String::NewFromUtf8Literal(isolate, "pooled"), holder)
                    .FromJust());
    // Dropped at once: their records go with the next collection.
    for (int i = 0; i < 200; ++i) Wrap(binding, std::make_unique<PooledProbe>(&released));
  }
  for (int i = 0; i < 10 && Queued() < 200; ++i) {
    isolate->RequestGarbageCollectionForTesting(v8::Isolate::kMinorGarbageCollection);
  }
  ASSERT_EQ(Queued(), 200u);
  // Queued for release, not yet destroyed: their storage is not free.
  EXPECT_EQ(ThreadKeptRecordStorage(), kept_before);
  runtime_->PerformMicrotaskCheckpoint();
  EXPECT_EQ(released, 200);
  EXPECT_EQ(ThreadKeptRecordStorage(), kept_before + 200);

  // Later records take the freed storage and never a live record's.
  std::vector<std::unique_ptr<PooledProbe>> later;
  for (int i = 0; i < 200; ++i) {
    later.push_back(std::make_unique<PooledProbe>(&released));
    EXPECT_EQ(live.count(later.back().get()), 0u);
    live.insert(later.back().get());
  }
  EXPECT_EQ(ThreadKeptRecordStorage(), kept_before);
  later.clear();
  EXPECT_EQ(released, 400);
  EXPECT_EQ(ThreadKeptRecordStorage(), kept_before + 200);

  // Records past the pooled sizes are the allocator's.
  auto large = std::make_unique<LargeProbe>();
  large.reset();
  EXPECT_EQ(ThreadKeptRecordStorage(), kept_before + 200);

  // The wrapped ones still alive go at the runtime's end.
  runtime_.reset();
  EXPECT_EQ(released, 450);
}

// A record freed on another thread goes to that thread's lists, which the thread's end gives back.
TEST(PooledRecordTest, ARecordFreedOnAnotherThreadGoesToThatThreadsLists) {
  int released = 0;
  auto record = std::make_unique<PooledProbe>(&released);
  const size_t kept_here = ThreadKeptRecordStorage();
  size_t kept_there = 0;
  std::thread([&] {
    record.reset();
    kept_there = ThreadKeptRecordStorage();
    // Taken again by a record of that thread.
    auto again = std::make_unique<PooledProbe>(&released);
    EXPECT_EQ(ThreadKeptRecordStorage(), 0u);
  }).join();
  EXPECT_EQ(released, 2);
  EXPECT_EQ(kept_there, 1u);
  EXPECT_EQ(ThreadKeptRecordStorage(), kept_here);
}

// A thread keeps a bounded number of each size; the rest goes back to the allocator.
TEST(PooledRecordTest, AThreadKeepsAtMostTheLimitOfEachSize) {
  size_t kept = 0;
  std::thread([&] {
    int released = 0;
    std::vector<std::unique_ptr<PooledProbe>> records;
    for (size_t i = 0; i < internal::kPooledRecordKeepLimit + 10; ++i) {
      records.push_back(std::make_unique<PooledProbe>(&released));
    }
    records.clear();
    kept = ThreadKeptRecordStorage();
  }).join();
  EXPECT_EQ(kept, internal::kPooledRecordKeepLimit);
}

// State shared by records (an encoder's with its passes, a command buffer's cell with its jobs):
// object and count in one pooled block, which goes back to the list of the thread that drops
// the last reference, and which the next shared state of that size takes.
TEST(PooledRecordTest, PooledSharedStateGoesBackWithItsLastReference) {
  struct Shared {
    explicit Shared(int* released_count) : released(released_count) {}
    ~Shared() { ++*released; }
    int* released;
    char payload[56] = {};
  };
  std::thread([] {
    int released = 0;
    std::shared_ptr<Shared> first = MakePooledShared<Shared>(&released);
    std::shared_ptr<Shared> other_holder = first;
    const void* block = first.get();
    first.reset();
    EXPECT_EQ(released, 0);
    EXPECT_EQ(ThreadKeptRecordStorage(), 0u);
    other_holder.reset();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(ThreadKeptRecordStorage(), 1u);
    std::shared_ptr<Shared> second = MakePooledShared<Shared>(&released);
    EXPECT_EQ(second.get(), block);
    EXPECT_EQ(ThreadKeptRecordStorage(), 0u);

    // Dropped last on another thread: that thread keeps the block.
    size_t kept_there = 0;
    std::thread([&] {
      second.reset();
      kept_there = ThreadKeptRecordStorage();
    }).join();
    EXPECT_EQ(released, 2);
    EXPECT_EQ(kept_there, 1u);
    EXPECT_EQ(ThreadKeptRecordStorage(), 0u);
  }).join();
}

// Runtimes on one thread that take turns, end, and start again (perhaps at the same address)
// each find their own binding state.
TEST_F(ObjectTest, EachRuntimeFindsItsOwnBindingStateWhenRuntimesTakeTurnsOrEnd) {
  auto own = [](zrt::Runtime& runtime) { return &runtime.state().Get<BindingState>(); };
  auto other = testing::MakeRuntime(testing::TestClasses());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(&BindingState::Of(*runtime_), own(*runtime_));
    EXPECT_EQ(&BindingState::Of(*other), own(*other));
  }
  EXPECT_NE(&BindingState::Of(*runtime_), &BindingState::Of(*other));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(&BindingState::Of(*other), own(*other));
    // Made while the last one lives, then after it ended.
    if (round % 2 == 1) other.reset();
    other = testing::MakeRuntime(testing::TestClasses());
    EXPECT_EQ(&BindingState::Of(*other), own(*other));
    EXPECT_EQ(&BindingState::Of(*runtime_), own(*runtime_));
  }
  // Wrappers made through the state found work in their own runtime.
  EXPECT_EQ(Run("newBuffer('b', 7).label"), "b");
}

TEST_F(ObjectTest, TeardownReleasesEveryRemainingRecordOnceWithTheIsolateAlive) {
  EXPECT_EQ(Run("globalThis.a = newBuffer('a', 1); a.keep();"
                "globalThis.list = [newBuffer('b', 2), newBuffer('c', 3)];"
                "list.forEach((x) => x.keep());"
                "newBuffer('d', 4).keep(); 'ok'"),
            "ok");
  testing::CollectGarbage(*runtime_);
  EXPECT_EQ(counters().buffers_released, 0);
  runtime_.reset();
  EXPECT_EQ(counters().buffers_released, 4);
}

TEST_F(ObjectTest, IdentityTestLooksOnlyAtTheTag) {
  EXPECT_EQ(Run("globalThis.b = newBuffer('x', 0); globalThis.d = newDevice(); 'ok'"), "ok");
  v8::HandleScope handles(runtime_->isolate());
  zrt::Runtime::Scope scope(*runtime_);
  auto get = [&](const char* name) {
    v8::Local<v8::Context> context = runtime_->context();
    return context->Global()
        ->Get(context, v8::String::NewFromUtf8(runtime_->isolate(), name).ToLocalChecked())
        .ToLocalChecked();
  };
  v8::Local<v8::Value> buffer = get("b");
  v8::Local<v8::Value> device = get("d");
  ASSERT_NE(UnwrapObject(buffer, ClassId::kGPUBuffer), nullptr);
  EXPECT_EQ(UnwrapObject(buffer, ClassId::kGPUDevice), nullptr);
  EXPECT_EQ(UnwrapObject(device, ClassId::kGPUBuffer), nullptr);
  EXPECT_EQ(Unwrap<testing::TestBuffer>(buffer)->label, "x");
  EXPECT_EQ(UnwrapObject(get("Object"), ClassId::kGPUBuffer), nullptr);
  EXPECT_EQ(UnwrapObject(v8::Number::New(runtime_->isolate(), 1), ClassId::kGPUBuffer), nullptr);
  EXPECT_EQ(std::string(UnwrapObject(buffer, ClassId::kGPUBuffer)->class_name()),
            "GPUBuffer");
}

TEST_F(ObjectTest, IdentityTestRefusesEveryOtherKindOfObject) {
  // Objects that are not wrappers of this layer, among them some with internal fields of their
  // own: array buffers and views, and API objects of other templates with fewer fields, none,
  // or a field 0 that is not this layer's type.
  v8::Isolate* isolate = runtime_->isolate();
  v8::HandleScope handles(isolate);
  zrt::Runtime::Scope scope(*runtime_);
  v8::Local<v8::Context> context = runtime_->context();
  auto instance_of = [&](int fields) -> v8::Local<v8::Value> {
    v8::Local<v8::FunctionTemplate> templ = v8::FunctionTemplate::New(isolate);
    templ->InstanceTemplate()->SetInternalFieldCount(fields);
    return templ->GetFunction(context).ToLocalChecked()->NewInstance(context).ToLocalChecked();
  };
  v8::Local<v8::Object> foreign = instance_of(2).As<v8::Object>();
  static int other_type = 0;
  foreign->SetAlignedPointerInInternalField(zrt::kWrapperTypeField, &other_type);
  foreign->SetAlignedPointerInInternalField(zrt::kWrapperObjectField, &other_type);
  const std::pair<const char*, v8::Local<v8::Value>> cases[] = {
      {"heap number", v8::Number::New(isolate, 1.5)},
      {"string", v8::String::NewFromUtf8Literal(isolate, "GPUBuffer")},
      {"undefined", v8::Undefined(isolate)},
      {"array buffer", v8::ArrayBuffer::New(isolate, 16)},
      {"typed array", v8::Uint8Array::New(v8::ArrayBuffer::New(isolate, 4), 0, 4)},
      {"plain object", v8::Object::New(isolate)},
      {"API object without fields", instance_of(0)},
      {"API object with one field", instance_of(1)},
      {"API object of another layer", foreign},
  };
  for (const auto& [what, value] : cases) {
    EXPECT_EQ(UnwrapObject(value, ClassId::kGPUBuffer), nullptr) << what;
  }
}

// The identity test remembers the maps of objects found to have the wrapper fields and skips the
// engine's field count for them: every kind of value must get the same answer whether its map is
// unknown, known, or forgotten by a collection. Among them an object that shares a known map but
// is not a wrapper, wrappers whose map changed (added and deleted properties, another prototype,
// used as a prototype), and objects with internal fields of their own.
TEST_F(ObjectTest, IdentityTestGivesTheSameAnswerWhetherOrNotItKnowsTheMap) {
  v8::Isolate* isolate = runtime_->isolate();
  v8::HandleScope handles(isolate);
  zrt::Runtime::Scope scope(*runtime_);
  v8::Local<v8::Context> context = runtime_->context();
  auto global = [&](const char* name) {
    return context->Global()
        ->Get(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked())
        .ToLocalChecked();
  };
  auto set_global = [&](const char* name, v8::Local<v8::Value> value) {
    ASSERT_TRUE(context->Global()
                    ->Set(context, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(), value)
                    .FromJust());
  };
  auto instance_of = [&](int fields) -> v8::Local<v8::Object> {
    v8::Local<v8::FunctionTemplate> templ = v8::FunctionTemplate::New(isolate);
    templ->InstanceTemplate()->SetInternalFieldCount(fields);
    return templ->GetFunction(context).ToLocalChecked()->NewInstance(context).ToLocalChecked();
  };

  ASSERT_EQ(Run("globalThis.plain = newBuffer('plain', 1);"
                "globalThis.same = newBuffer('same', 2);"
                "globalThis.grown = newBuffer('grown', 3); grown.extra = 1; grown.more = 2;"
                "globalThis.orphan = newBuffer('orphan', 4); Object.setPrototypeOf(orphan, null);"
                "globalThis.slow = newBuffer('slow', 5);"
                "for (let i = 0; i < 40; ++i) slow['p' + i] = i; delete slow.p3;"
                "globalThis.device = newDevice();"
                "globalThis.parent = newBuffer('parent', 6);"
                "globalThis.heir = Object.create(parent);"
                "globalThis.proxy = new Proxy(parent, {}); 'ok'"),
            "ok");
  // An object of the buffer class's own template that never got a record: the map is a
  // wrapper's, the fields are empty.
  v8::Local<v8::Object> bare = BindingState::Of(*runtime_)
                                   .InstanceTemplate(ClassId::kGPUBuffer)
                                   ->NewInstance(context)
                                   .ToLocalChecked();
  set_global("bare", bare);
  ASSERT_EQ(Run("[%HaveSameMap(bare, plain), %HaveSameMap(same, plain), "
                "%HaveSameMap(grown, plain), %HaveSameMap(orphan, plain), "
                "%HaveSameMap(slow, plain), %HaveSameMap(parent, plain)].join()"),
            "true,true,false,false,false,false");
  // Two fields with this layer's type in field 0 but no native object in field 1.
  v8::Local<v8::Object> typed_only = instance_of(2);
  typed_only->SetAlignedPointerInInternalField(
      zrt::kWrapperTypeField, const_cast<zrt::WrapperTypeInfo*>(&kBindingWrapperType));
  typed_only->SetAlignedPointerInInternalField(zrt::kWrapperObjectField, nullptr);
  static int other_type = 0;
  v8::Local<v8::Object> foreign = instance_of(2);
  foreign->SetAlignedPointerInInternalField(zrt::kWrapperTypeField, &other_type);
  foreign->SetAlignedPointerInInternalField(zrt::kWrapperObjectField, &other_type);
  set_global("typedOnly", typed_only);
  set_global("foreign", foreign);
  set_global("oneField", instance_of(1));
  set_global("noField", instance_of(0));
  v8::Local<v8::ArrayBuffer> detached = v8::ArrayBuffer::New(isolate, 8);
  v8::Local<v8::Uint8Array> detached_view = v8::Uint8Array::New(detached, 0, 8);
  detached->Detach();
  set_global("detached", detached);
  set_global("detachedView", detached_view);

  struct Case {
    const char* name;
    bool is_buffer;
    const char* label;  // of the record found, when is_buffer
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"same", true, "same"},
      {"grown", true, "grown"},
      {"orphan", true, "orphan"},
      {"slow", true, "slow"},
      {"parent", true, "parent"},
      {"device", false, nullptr},
      {"bare", false, nullptr},
      {"typedOnly", false, nullptr},
      {"foreign", false, nullptr},
      {"oneField", false, nullptr},
      {"noField", false, nullptr},
      {"heir", false, nullptr},
      {"proxy", false, nullptr},
      {"detached", false, nullptr},
      {"detachedView", false, nullptr},
      {"globalThis", false, nullptr},
      {"GPUBuffer", false, nullptr},
  };
  auto check = [&](const char* when) {
    for (const Case& c : cases) {
      testing::TestBuffer* found = Unwrap<testing::TestBuffer>(global(c.name));
      ASSERT_EQ(found != nullptr, c.is_buffer) << c.name << " " << when;
      if (found != nullptr) EXPECT_EQ(found->label, c.label) << c.name << " " << when;
    }
    EXPECT_NE(UnwrapObject(global("device"), ClassId::kGPUDevice), nullptr) << when;
    EXPECT_EQ(UnwrapObject(global("plain"), ClassId::kGPUDevice), nullptr) << when;
  };
  check("with no map known");
  check("with the maps known");
  testing::CollectGarbage(*runtime_, 1);
  check("after a full collection");
  runtime_->isolate()->RequestGarbageCollectionForTesting(v8::Isolate::kMinorGarbageCollection);
  check("after a young collection");
  check("with the maps known again");
}

// The maps the identity test knows may move or be freed by a collection, and a runtime's maps go
// with its engine: the test asks the engine again after each.
TEST_F(ObjectTest, KnownMapsAreForgottenAtEveryCollectionAndWhenARuntimeComesOrGoes) {
  ASSERT_EQ(Run("globalThis.b = newBuffer('b', 1); globalThis.c = newBuffer('c', 2);"
                "globalThis.d = newDevice(); 'ok'"),
            "ok");
  // Engine asks made by `n` rounds of identity tests of b, c and d.
  auto asks = [&](int n) {
    v8::HandleScope handles(runtime_->isolate());
    zrt::Runtime::Scope scope(*runtime_);
    v8::Local<v8::Context> context = runtime_->context();
    auto global = [&](const char* name) {
      return context->Global()
          ->Get(context, v8::String::NewFromUtf8(runtime_->isolate(), name).ToLocalChecked())
          .ToLocalChecked();
    };
    const uint64_t before = ThreadFieldCountAsks();
    for (int i = 0; i < n; ++i) {
      EXPECT_NE(UnwrapObject(global("b"), ClassId::kGPUBuffer), nullptr);
      EXPECT_NE(UnwrapObject(global("c"), ClassId::kGPUBuffer), nullptr);
      EXPECT_NE(UnwrapObject(global("d"), ClassId::kGPUDevice), nullptr);
    }
    return ThreadFieldCountAsks() - before;
  };
  // b and c share a map: two maps, each asked about once.
  EXPECT_EQ(asks(100), 2u);
  EXPECT_EQ(asks(100), 0u);
  testing::CollectGarbage(*runtime_, 1);
  EXPECT_EQ(asks(100), 2u);
  runtime_->isolate()->RequestGarbageCollectionForTesting(v8::Isolate::kMinorGarbageCollection);
  EXPECT_EQ(asks(100), 2u);

  // Another runtime starting and ending on this thread.
  EXPECT_EQ(asks(1), 0u);
  auto other = testing::MakeRuntime(testing::TestClasses());
  EXPECT_EQ(asks(1), 2u);
  other.reset();
  EXPECT_EQ(asks(1), 2u);
}

}  // namespace
}  // namespace kestrine
