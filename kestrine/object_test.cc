// Binding objects through V8: identity, and the release of records under garbage collection,
// exactly once and only through the release queue.
#include "kestrine/object.h"

#include <gtest/gtest.h>
#include <v8-array-buffer.h>
#include <v8-function.h>
#include <v8-isolate.h>
#include <v8-template.h>
#include <v8-typed-array.h>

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

}  // namespace
}  // namespace kestrine
