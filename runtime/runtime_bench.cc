// Cost of one call of a sync op from optimised script code, with and without a fast entry.
#include <benchmark/benchmark.h>

#include <v8-function.h>
#include <v8-primitive.h>

#include "runtime/op.h"
#include "runtime/runtime.h"
#include "runtime/test_support.h"

namespace zrt {
namespace {

// One benchmark iteration crosses from script into native code this many times, so the cost of
// entering the loop itself hardly shows.
constexpr int kCallsPerRun = 100000;

// Takes the arguments as V8 values and converts them here. A conversion that throws counts as 0.
// It must give the same sum as AddFast, since V8 may use either for op_bench_fast.
void AddSlow(OpCall& call) {
  int32_t a = call[0]->Int32Value(call.context()).FromMaybe(0);
  int32_t b = call[1]->Int32Value(call.context()).FromMaybe(0);
  call.Return(a + b);
}
int32_t AddFast(FastCall&, int32_t a, int32_t b) { return a + b; }

// The mask makes each result feed the next call and keeps the sum small: at most 65535 + 99999 =
// 165534, far from int32 overflow.
constexpr char kLoops[] = R"js(
import { op_bench_fast, op_bench_slow } from "ext:core/ops";
const loop = (op) => (n) => {
  let sum = 0;
  for (let i = 0; i < n; i++) sum = op(sum, i) & 0xffff;
  return sum;
};
globalThis.benchFast = loop(op_bench_fast);
globalThis.benchSlow = loop(op_bench_slow);
)js";

void RunOpLoop(benchmark::State& state, const char* function) {
  testing::StartTestV8();
  Extension ext;
  ext.name = "bench";
  ext.entry_point = "ext:bench/loops.js";
  ext.modules = {{ext.entry_point, kLoops}};
  // Both ops share the slow callback and differ only in the fast entry, so a gap between the two
  // benchmarks comes from that entry.
  ext.ops = {{"op_bench_fast", &AddSlow, MakeFastEntry<&AddFast>()},
             {"op_bench_slow", &AddSlow}};
  std::vector<Extension> extensions;
  extensions.push_back(std::move(ext));
  auto runtime = Runtime::Create({.extensions = std::move(extensions)}).value();
  Runtime::Scope scope(*runtime);
  v8::Isolate* isolate = runtime->isolate();
  v8::Local<v8::Context> context = runtime->context();
  // The entry module ran inside Create, so its two globals are already there to be looked up by
  // name.
  auto fn = context->Global()
                ->Get(context, v8::String::NewFromUtf8(isolate, function).ToLocalChecked())
                .ToLocalChecked()
                .As<v8::Function>();
  v8::Local<v8::Value> args[] = {v8::Integer::New(isolate, kCallsPerRun)};
  // Warm-up: lets TurboFan optimise the loop before timing starts.
  for (int i = 0; i < 20; ++i) fn->Call(context, v8::Undefined(isolate), 1, args).ToLocalChecked();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn->Call(context, v8::Undefined(isolate), 1, args).ToLocalChecked());
  }
  // Inverting the rate gives elapsed time divided by calls, in seconds: 10 iterations are 1000000
  // calls, and if they take 0.01 s the counter is 1e-8, printed as 10n.
  state.counters["ns_per_call"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kCallsPerRun,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SyncOpFastEntry(benchmark::State& state) { RunOpLoop(state, "benchFast"); }
void BM_SyncOpSlowOnly(benchmark::State& state) { RunOpLoop(state, "benchSlow"); }
BENCHMARK(BM_SyncOpFastEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncOpSlowOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zrt

BENCHMARK_MAIN();
