// The making of binding objects and what their collection and release cost, split into the
// engine's parts (the instance from the class's kept template, a weak handle to it) and the
// binding's own (the record, the native object, the live list, the fields). Every loop lets its
// objects die young among script garbage, as a frame's encoder, pass, view and command buffer
// do, and is timed with the young-generation collections and release drains it causes: "gc_ns"
// is the script thread's time inside collections per object, "allocs" the heap allocations per
// object. The method glue is timed from script: loops of calls of a getter and of two methods of
// the stand-in classes, beside a loop of calls of an empty script function.
#include <benchmark/benchmark.h>

#include <v8-container.h>
#include <v8-context.h>
#include <v8-function.h>
#include <v8-script.h>
#include <v8-isolate.h>
#include <v8-template.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "base/allocation_count.h"
#include "kestrine/binding_state.h"
#include "kestrine/deferred_release.h"
#include "kestrine/kestrine_test_support.h"
#include "kestrine/object.h"
#include "kestrine/test_classes.h"

namespace kestrine {
namespace {

// A record of the size of a frame's small records, released with nothing to do.
struct FrameRecord {
  static constexpr ClassId kClassId = ClassId::kGPUCommandBuffer;
  void* fields[6] = {};
};

// The same with the binding's pooled record storage.
struct PooledFrameRecord {
  KESTRINE_POOLED_RECORD;
  static constexpr ClassId kClassId = ClassId::kGPUCommandBuffer;
  void* fields[6] = {};
};

double ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

struct GcTime {
  double started = 0;
  double ns = 0;
};
GcTime g_gc;
void OnGcStart(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void*) {
  g_gc.started = ThreadCpuNs();
}
void OnGcEnd(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void*) {
  g_gc.ns += ThreadCpuNs() - g_gc.started;
}

struct Bench {
  Bench() {
    std::vector<zrt::Extension> extra;
    extra.push_back(testing::TestObjectsExtension());
    runtime = testing::MakeRuntime(testing::TestClasses(), std::move(extra));
    runtime->isolate()->AddGCPrologueCallback(&OnGcStart);
    runtime->isolate()->AddGCEpilogueCallback(&OnGcEnd);
  }
  std::unique_ptr<zrt::Runtime> runtime;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

constexpr int kPerScope = 100;

// Script garbage made beside each object, about what a canvas frame makes per binding object
// (a young collection there hands back some 4,400 objects of each class, not the 100,000 that
// bare wrappers would fill the young generation with).
constexpr int kGarbageElements = 20;

// Runs `make` once per iteration, kPerScope to a handle scope, with a release drain after each
// scope (as a checkpoint would), and reports the collections' share and the allocations (the
// garbage's included: none).
template <typename Make>
void Loop(benchmark::State& state, Make&& make) {
  zrt::Runtime& runtime = *TheBench().runtime;
  v8::Isolate* isolate = runtime.isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope outer(isolate);
  v8::Context::Scope context_scope(runtime.context());
  BindingState& binding = BindingState::Of(runtime);
  const double gc_before = g_gc.ns;
  uint64_t allocations = 0;
  int64_t made = 0;
  while (state.KeepRunningBatch(kPerScope)) {
    zb::StartCountingAllocations();
    {
      v8::HandleScope handles(isolate);
      for (int i = 0; i < kPerScope; ++i) {
        make(runtime, binding);
        benchmark::DoNotOptimize(v8::Array::New(isolate, kGarbageElements));
      }
    }
    binding.releases().Drain();
    allocations += zb::StopCountingAllocations();
    made += kPerScope;
  }
  state.counters["gc_ns"] = (g_gc.ns - gc_before) / static_cast<double>(made);
  state.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(made);
}

// The engine's part alone: an instance from the kept template.
void BM_InstanceFromTemplate(benchmark::State& state) {
  Loop(state, [](zrt::Runtime& runtime, BindingState& binding) {
    benchmark::DoNotOptimize(
        binding.InstanceTemplate(FrameRecord::kClassId)->NewInstance(runtime.context()));
  });
}

// The same with a weak handle that the collector clears.
void BM_InstanceWithWeakHandle(benchmark::State& state) {
  static std::vector<v8::Global<v8::Object>> handles(1 << 16);
  size_t next = 0;
  Loop(state, [&](zrt::Runtime& runtime, BindingState& binding) {
    v8::Local<v8::Object> object = binding.InstanceTemplate(FrameRecord::kClassId)
                                       ->NewInstance(runtime.context())
                                       .ToLocalChecked();
    v8::Global<v8::Object>& handle = handles[next++ & (handles.size() - 1)];
    handle.Reset(runtime.isolate(), object);
    handle.SetWeak();
  });
}

// A whole binding object: record, wrapper, native object, release after its collection.
void BM_Wrap(benchmark::State& state) {
  Loop(state, [](zrt::Runtime& runtime, BindingState& binding) {
    benchmark::DoNotOptimize(Wrap(binding, std::make_unique<FrameRecord>()));
  });
}

// The same whose record storage is pooled.
void BM_WrapPooledRecord(benchmark::State& state) {
  Loop(state, [](zrt::Runtime& runtime, BindingState& binding) {
    benchmark::DoNotOptimize(Wrap(binding, std::make_unique<PooledFrameRecord>()));
  });
}

// The method glue from script, per call: a loop of calls of a getter, of a method converting one
// string argument, and of a method returning a new binding object (its wrapper, collection and
// release included), each against the loop calling a script function that does nothing.
void ScriptLoop(benchmark::State& state, const char* call) {
  constexpr int kCalls = 1000;
  zrt::Runtime& runtime = *TheBench().runtime;
  v8::Isolate* isolate = runtime.isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope outer(isolate);
  v8::Local<v8::Context> context = runtime.context();
  v8::Context::Scope context_scope(context);
  const std::string source =
      std::string("(function (b, nothing, n) { let r; for (let i = 0; i < n; ++i) r = ") + call +
      "; return r; })";
  v8::Local<v8::Function> loop =
      v8::Script::Compile(context,
                          v8::String::NewFromUtf8(isolate, source.c_str()).ToLocalChecked())
          .ToLocalChecked()
          ->Run(context)
          .ToLocalChecked()
          .As<v8::Function>();
  v8::Local<v8::Value> buffer =
      v8::Script::Compile(context, v8::String::NewFromUtf8Literal(isolate, "newBuffer('b', 7)"))
          .ToLocalChecked()
          ->Run(context)
          .ToLocalChecked();
  v8::Local<v8::Value> nothing =
      v8::Script::Compile(context, v8::String::NewFromUtf8Literal(isolate, "(function () {})"))
          .ToLocalChecked()
          ->Run(context)
          .ToLocalChecked();
  BindingState& binding = BindingState::Of(runtime);
  while (state.KeepRunningBatch(kCalls)) {
    v8::HandleScope handles(isolate);
    v8::Local<v8::Value> args[] = {buffer, nothing, v8::Integer::New(isolate, kCalls)};
    if (loop->Call(context, v8::Undefined(isolate), 3, args).IsEmpty()) {
      state.SkipWithError("the loop threw");
      return;
    }
    binding.releases().Drain();
  }
}

void BM_ScriptLoopOfNothing(benchmark::State& state) { ScriptLoop(state, "nothing()"); }
void BM_GlueGetter(benchmark::State& state) { ScriptLoop(state, "b.value"); }
void BM_GlueMethodWithStringArgument(benchmark::State& state) {
  ScriptLoop(state, "b.fail('')");
}
void BM_GlueMethodMakingAnObject(benchmark::State& state) { ScriptLoop(state, "b.twin()"); }

BENCHMARK(BM_ScriptLoopOfNothing);
BENCHMARK(BM_GlueGetter);
BENCHMARK(BM_GlueMethodWithStringArgument);
BENCHMARK(BM_GlueMethodMakingAnObject);
BENCHMARK(BM_InstanceFromTemplate);
BENCHMARK(BM_InstanceWithWeakHandle);
BENCHMARK(BM_Wrap);
BENCHMARK(BM_WrapPooledRecord);

}  // namespace
}  // namespace kestrine

BENCHMARK_MAIN();
