/*
 * Checks the link between script wrappers and native objects by exposing a small native class to
 * scripts and counting its destructor calls. Each test gets a fresh runtime and a counter set back
 * to zero, runs script through Eval, and then forces collections or drops the runtime. The tests
 * cover lifetime, the class check on unwrapping, and teardown.
 */
#include "runtime/wrapper.h"

#include <gtest/gtest.h>
#include <v8-cppgc.h>
#include <v8-exception.h>
#include <v8-function.h>
#include <v8-primitive.h>

#include "runtime/runtime.h"
#include "runtime/test_support.h"
#include "runtime/v8_process.h"

namespace zrt {
namespace {

using testing::Eval;

int g_destroyed = 0;

class Thing final : public Wrappable {
 public:
  explicit Thing(int value) : value_(value) {}
  ~Thing() override { ++g_destroyed; }
  int value() const { return value_; }

 private:
  int value_;
};

constexpr WrapperTypeInfo kThingType{kWrapperEmbedderId, "Thing"};

void ThingConstructor(const v8::FunctionCallbackInfo<v8::Value>& info) {
  Runtime& runtime = Runtime::From(info.GetIsolate());
  // A missing argument reads as undefined, which converts to 0; a conversion that throws also
  // falls back to 0 here.
  int value = info[0]->Int32Value(runtime.context()).FromMaybe(0);
  AttachWrapper(info.This(), kThingType, MakeNative<Thing>(runtime, value));
}

void ThingValue(const v8::FunctionCallbackInfo<v8::Value>& info) {
  Thing* thing = Unwrap<Thing>(info.This(), kThingType);
  // The receiver is whatever the script passed as `this`, so a mismatch becomes a script TypeError
  // instead of a null dereference.
  if (thing == nullptr) {
    info.GetIsolate()->ThrowException(v8::Exception::TypeError(
        v8::String::NewFromUtf8Literal(info.GetIsolate(), "expected Thing")));
    return;
  }
  info.GetReturnValue().Set(thing->value());
}

v8::Local<v8::FunctionTemplate> BuildThing(Runtime& runtime) {
  v8::Isolate* isolate = runtime.isolate();
  auto templ = v8::FunctionTemplate::New(isolate, &ThingConstructor);
  templ->SetClassName(v8::String::NewFromUtf8Literal(isolate, "Thing"));
  ConfigureWrapperTemplate(templ->InstanceTemplate());
  templ->PrototypeTemplate()->Set(isolate, "value",
                                  v8::FunctionTemplate::New(isolate, &ThingValue));
  return templ;
}

class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StartTestV8();
    g_destroyed = 0;
    Extension ext = testing::ExposeOps("wrapper_test", "Natives", {"Thing"});
    ext.classes = {{"Thing", &BuildThing}};
    std::vector<Extension> extensions;
    extensions.push_back(std::move(ext));
    auto made = Runtime::Create({.extensions = std::move(extensions)});
    ASSERT_TRUE(made.ok()) << made.error().message;
    runtime_ = std::move(made).value();
  }

  // Full collections, with no handles on the stack, until `expected` objects are destroyed or
  // a bound is reached; sweeping may finish in the collection after the one that marked.
  void CollectUntil(int expected) {
    // The bound of ten rounds keeps a native that is never freed from hanging the test; the
    // caller's check of g_destroyed then reports it.
    for (int i = 0; i < 10 && g_destroyed < expected; ++i) {
      runtime_->isolate()->RequestGarbageCollectionForTesting(
          v8::Isolate::kFullGarbageCollection, cppgc::EmbedderStackState::kNoHeapPointers);
      RunForegroundTasks(runtime_->isolate());
    }
  }

  std::unique_ptr<Runtime> runtime_;
};

TEST_F(WrapperTest, NativeObjectLivesAsLongAsItsWrapper) {
  EXPECT_EQ(Eval(*runtime_,
                 "globalThis.kept = new Natives.Thing(5);\n"
                 "new Natives.Thing(6);\n"
                 "kept.value()"),
            "5");
  // This stops as soon as one object is gone. The later call asks for 2 while `kept` is still
  // reachable, so the count stays at 1 and all ten rounds run.
  CollectUntil(1);
  EXPECT_EQ(g_destroyed, 1);  // the dropped one
  // Enough collections for a wrongly freed native to show.
  CollectUntil(2);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(Eval(*runtime_, "kept.value()"), "5");

  EXPECT_EQ(Eval(*runtime_, "delete globalThis.kept"), "true");
  CollectUntil(2);
  EXPECT_EQ(g_destroyed, 2);
}

TEST_F(WrapperTest, UnwrapChecksTheClass) {
  // The second receiver inherits from Thing's prototype but was not made by its constructor, so it
  // has no wrapper fields: inheritance alone must not pass the check.
  EXPECT_EQ(Eval(*runtime_,
                 "const value = Natives.Thing.prototype.value;\n"
                 "[{}, Object.create(Natives.Thing.prototype), 3].map((self) => {\n"
                 "  try { return value.call(self); } catch (e) { return e.message; }\n"
                 "}).join()"),
            "expected Thing,expected Thing,expected Thing");
}

TEST_F(WrapperTest, RuntimeTeardownDestroysRemainingNatives) {
  EXPECT_EQ(
      Eval(*runtime_,
           "globalThis.a = new Natives.Thing(1); globalThis.b = [new Natives.Thing(2)]; 'ok'"),
      "ok");
  // No collection is requested here, so both destructor calls have to come from the teardown
  // itself. One native is held directly by a global, the other through an array.
  runtime_.reset();
  EXPECT_EQ(g_destroyed, 2);
}

}  // namespace
}  // namespace zrt
