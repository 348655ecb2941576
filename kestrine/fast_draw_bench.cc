// The per-draw fast roads against the full methods and against C++ calling the WebGPU library
// directly, on Dawn's Null back end, in one run.
//
// Each pattern records K = 200,000 iterations into a fresh render pass, compute pass or bundle
// encoder, three ways:
//   - fast: the methods as the WebGPU module installs them, with plain integer arguments;
//   - full: the same methods reached with arguments that the wrappers' checks decline but the
//     full methods accept (null for 0, true for 1), so the wrappers hand the calls on; the
//     wrappers check nothing about a pipeline, so setPipeline calls the full method itself;
//   - C++: a loop calling the library on the same pass, pipelines, bind groups and buffers.
// Every recorded command is valid, so the library records all of them.
//
// Targets: the fast road at least 2x the full methods on integer-only calls (draw, drawIndexed,
// dispatchWorkgroups), and a `draw` through the fast road within 1.3x of the C++ loop.
//
// Where a fast road's call goes, for draw and dispatchWorkgroups: the library's call, the
// engine's floor (the same loop calling a method of the same shape, with the wrapper's checks,
// whose fast op does nothing), the op's own work (its fast entry called straight from C++ on a
// fresh target, less the library's call; the identity test of the encoder is also timed alone),
// and the rest.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <v8-fast-api-calls.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrine/bind_group.h"
#include "kestrine/buffer.h"
#include "kestrine/compute_pass.h"
#include "kestrine/compute_pipeline.h"
#include "kestrine/fast_draw.h"
#include "kestrine/fast_draw_script.h"
#include "kestrine/fast_draw_test_support.h"
#include "kestrine/gpu_script_fixture.h"
#include "kestrine/kestrine_test_support.h"
#include "kestrine/render_bundle.h"
#include "kestrine/render_pass.h"
#include "kestrine/render_pipeline.h"

namespace kestrine {
namespace {

constexpr int kIterations = 200'000;
constexpr int kRounds = 9;

// The engine's floor of a per-draw call: fast ops with the draw's and the dispatch's arguments
// that do nothing.
uint32_t DrawFloorFast(v8::Local<v8::Object> /*receiver*/, v8::Local<v8::Value> /*encoder*/,
                       double, double, double, double, v8::FastApiCallbackOptions& /*options*/) {
  return 0;
}
uint32_t DispatchFloorFast(v8::Local<v8::Object> /*receiver*/, v8::Local<v8::Value> /*encoder*/,
                           double, double, double, v8::FastApiCallbackOptions& /*options*/) {
  return 0;
}
void FloorSlow(zrt::OpCall& call) { call.Return(0u); }

// `floorEncoder`: draw and dispatchWorkgroups with the wrappers' defaults and checks, onto the
// ops that do nothing.
zrt::Extension FloorExtension() {
  zrt::Extension ext;
  ext.name = "kestrine_fast_draw_bench";
  ext.entry_point = "ext:kestrine_fast_draw_bench/entry.js";
  ext.modules.push_back({ext.entry_point, R"js(
    import { op_bench_draw_floor, op_bench_dispatch_floor } from "ext:core/ops";
    const isU32 = (v) => typeof v === "number" && v === v >>> 0;
    globalThis.floorEncoder = {
      draw(vertexCount, instanceCount = 1, firstVertex = 0, firstInstance = 0) {
        if (isU32(vertexCount) && isU32(instanceCount) && isU32(firstVertex) &&
            isU32(firstInstance) &&
            op_bench_draw_floor(this, vertexCount, instanceCount, firstVertex,
              firstInstance) === 0) {
          return undefined;
        }
        throw new Error("declined");
      },
      dispatchWorkgroups(x, y = 1, z = 1) {
        if (isU32(x) && isU32(y) && isU32(z) && op_bench_dispatch_floor(this, x, y, z) === 0) {
          return undefined;
        }
        throw new Error("declined");
      },
    };
  )js"});
  ext.ops = {{"op_bench_draw_floor", &FloorSlow, v8::CFunction::Make(&DrawFloorFast)},
             {"op_bench_dispatch_floor", &FloorSlow, v8::CFunction::Make(&DispatchFloorFast)}};
  return ext;
}

// The script fixture's runtime and device, outside a test.
class ScriptDevice : public testing::GpuScriptTest {
 public:
  ScriptDevice() { SetUp(); }
  ~ScriptDevice() override { TearDown(); }
  void TestBody() override {}
  void AddExtensions(std::vector<zrt::Extension>& extensions) override {
    extensions.push_back(testing::FastDrawTestExtension());
    extensions.push_back(FloorExtension());
  }

  // The value of `expression`, in the caller's scope.
  v8::Local<v8::Value> Value(std::string_view expression) {
    v8::Local<v8::Context> context = runtime_->context();
    v8::Local<v8::String> source =
        v8::String::NewFromUtf8(runtime_->isolate(), expression.data(), v8::NewStringType::kNormal,
                                static_cast<int>(expression.size()))
            .ToLocalChecked();
    return v8::Script::Compile(context, source).ToLocalChecked()->Run(context).ToLocalChecked();
  }

  // Nanoseconds per identity test of the value of `expression` as an R, over `n` tests.
  template <typename R>
  double TimeIdentity(std::string_view expression, int n) {
    zrt::Runtime::Scope scope(*runtime_);
    v8::Local<v8::Value> value = Value(expression);
    size_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) found += Unwrap<R>(value) != nullptr;
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(found);
    return std::chrono::duration<double, std::nano>(end - start).count() / n;
  }
  // Nanoseconds per call of an op's fast entry made straight from C++ on the value of
  // `expression`, over `n` calls: the op's own work without the engine's. `call(receiver,
  // value, i, options)` makes call i and returns what the entry returned; -1 when one declined.
  template <typename F>
  double TimeEntry(std::string_view expression, int n, F&& call) {
    zrt::Runtime::Scope scope(*runtime_);
    v8::Local<v8::Value> value = Value(expression);
    v8::Local<v8::Object> receiver = v8::Object::New(runtime_->isolate());
    auto options = v8::FastApiCallbackOptions::CreateForTesting(runtime_->isolate());
    uint32_t declined = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) declined += call(receiver, value, i, options);
    const auto end = std::chrono::steady_clock::now();
    if (declined != 0) return -1;
    return std::chrono::duration<double, std::nano>(end - start).count() / n;
  }
  using GpuScriptTest::CollectGarbage;
  using GpuScriptTest::Run;

  std::string Eval(std::string_view source) { return testing::Eval(*runtime_, source); }

  template <typename R>
  R* Global(std::string_view expression) {
    zrt::Runtime::Scope scope(*runtime_);
    v8::Local<v8::Value> value = Value(expression);
    return Unwrap<R>(value);
  }
};

ScriptDevice* g_device = nullptr;

// The fast entry of the op `name`, as registered.
const void* FastEntryAddress(std::string_view name) {
  static const std::vector<zrt::OpDecl> kOps = [] {
    std::vector<zrt::OpDecl> ops;
    AddFastDrawOps(ops);
    return ops;
  }();
  for (const zrt::OpDecl& op : kOps) {
    if (op.name == name && op.fast) return op.fast->GetAddress();
  }
  std::fprintf(stderr, "no fast entry %s\n", std::string(name).c_str());
  std::abort();
}

using DrawEntry = uint32_t (*)(v8::Local<v8::Object>, v8::Local<v8::Value>, double, double, double,
                               double, v8::FastApiCallbackOptions&);
using DispatchEntry = uint32_t (*)(v8::Local<v8::Object>, v8::Local<v8::Value>, double, double,
                                   double, v8::FastApiCallbackOptions&);

// Nanoseconds per call of the fast entry of the pattern's op (draw or dispatchWorkgroups, with
// the fast road's arguments) on the current target, called from C++.
double TimeFastEntry(std::string_view container) {
  const std::string_view target = "bench.t.target";
  if (container == "compute") {
    auto entry = reinterpret_cast<DispatchEntry>(FastEntryAddress("op_webgpu_cpass_dispatch"));
    return g_device->TimeEntry(target, kIterations, [&](auto receiver, auto value, int i,
                                                        auto& options) {
      return entry(receiver, value, (i & 3) + 1, 1, 1, options);
    });
  }
  auto entry = reinterpret_cast<DrawEntry>(FastEntryAddress(
      container == "render" ? "op_webgpu_rpass_draw" : "op_webgpu_bundle_draw"));
  return g_device->TimeEntry(target, kIterations, [&](auto receiver, auto value, int i,
                                                      auto& options) {
    return entry(receiver, value, 3, 1, i & 7, 0, options);
  });
}

// The library's handles of the scene, for the C++ loops.
struct Scene {
  WGPURenderPipeline render_pipelines[2];
  WGPUComputePipeline compute_pipelines[2];
  WGPUBindGroup bind_groups[2];
  WGPUBindGroup plain_bind_groups[2];
  WGPUBindGroup compute_bind_group;
  WGPUBuffer vertex_buffer;
  WGPUBuffer index_buffer;
};
Scene g_scene;

// The recording object that a C++ loop records into: the raw pass or bundle encoder of the
// script's current target.
struct Target {
  WGPURenderPassEncoder render = nullptr;
  WGPUComputePassEncoder compute = nullptr;
  WGPURenderBundleEncoder bundle = nullptr;
};

using CppLoop = void (*)(const Scene&, const Target&, int n);

struct Pattern {
  const char* container;  // "render", "compute" or "bundle"
  const char* name;
  int calls;          // calls per iteration
  bool integer_only;  // every argument an integer: where the 2x target applies
  const char* fast;   // loop body: `p` the target, `i` the iteration, `R` the scene
  const char* full;   // the same calls through the full methods; `F` holds them
  CppLoop cpp;
  bool floor = false;  // the fast body also runs on `floorEncoder` (draw, dispatchWorkgroups)
};

// Render passes and bundle encoders record the same commands; only the library's entry points
// differ.
template <typename E>
struct Rec;
template <>
struct Rec<WGPURenderPassEncoder> {
  static WGPURenderPassEncoder Of(const Target& t) { return t.render; }
  static constexpr auto kSetPipeline = &wgpuRenderPassEncoderSetPipeline;
  static constexpr auto kSetBindGroup = &wgpuRenderPassEncoderSetBindGroup;
  static constexpr auto kSetVertexBuffer = &wgpuRenderPassEncoderSetVertexBuffer;
  static constexpr auto kSetIndexBuffer = &wgpuRenderPassEncoderSetIndexBuffer;
  static constexpr auto kDraw = &wgpuRenderPassEncoderDraw;
  static constexpr auto kDrawIndexed = &wgpuRenderPassEncoderDrawIndexed;
};
template <>
struct Rec<WGPURenderBundleEncoder> {
  static WGPURenderBundleEncoder Of(const Target& t) { return t.bundle; }
  static constexpr auto kSetPipeline = &wgpuRenderBundleEncoderSetPipeline;
  static constexpr auto kSetBindGroup = &wgpuRenderBundleEncoderSetBindGroup;
  static constexpr auto kSetVertexBuffer = &wgpuRenderBundleEncoderSetVertexBuffer;
  static constexpr auto kSetIndexBuffer = &wgpuRenderBundleEncoderSetIndexBuffer;
  static constexpr auto kDraw = &wgpuRenderBundleEncoderDraw;
  static constexpr auto kDrawIndexed = &wgpuRenderBundleEncoderDrawIndexed;
};

template <typename E>
void CppSetPipeline(const Scene& s, const Target& t, int n) {
  const E e = Rec<E>::Of(t);
  for (int i = 0; i < n; ++i) Rec<E>::kSetPipeline(e, s.render_pipelines[i & 1]);
}
template <typename E>
void CppSetBindGroup(const Scene& s, const Target& t, int n) {
  const E e = Rec<E>::Of(t);
  for (int i = 0; i < n; ++i) Rec<E>::kSetBindGroup(e, 0, s.plain_bind_groups[i & 1], 0, nullptr);
}
template <typename E>
void CppSetBindGroupOffset(const Scene& s, const Target& t, int n) {
  const E e = Rec<E>::Of(t);
  for (int i = 0; i < n; ++i) {
    const uint32_t offset = 256 * (i & 1);
    Rec<E>::kSetBindGroup(e, 0, s.bind_groups[i & 1], 1, &offset);
  }
}
template <typename E>
void CppSetVertexBuffer(const Scene& s, const Target& t, int n) {
  const E e = Rec<E>::Of(t);
  for (int i = 0; i < n; ++i) {
    Rec<E>::kSetVertexBuffer(e, 0, s.vertex_buffer, 64 * (i & 1), WGPU_WHOLE_SIZE);
  }
}
template <typename E>
void CppDraw(const Scene&, const Target& t, int n) {
  const E e = Rec<E>::Of(t);
  for (int i = 0; i < n; ++i) Rec<E>::kDraw(e, 3, 1, i & 7, 0);
}
template <typename E>
void CppDrawIndexed(const Scene&, const Target& t, int n) {
  const E e = Rec<E>::Of(t);
  for (int i = 0; i < n; ++i) Rec<E>::kDrawIndexed(e, 3, 1, 0, i & 7, 0);
}
template <typename E>
void CppMixed(const Scene& s, const Target& t, int n) {
  const E e = Rec<E>::Of(t);
  for (int i = 0; i < n; ++i) {
    const uint32_t offset = 256 * (i & 1);
    Rec<E>::kSetPipeline(e, s.render_pipelines[i & 1]);
    Rec<E>::kSetBindGroup(e, 0, s.bind_groups[i & 1], 1, &offset);
    Rec<E>::kSetVertexBuffer(e, 0, s.vertex_buffer, 0, WGPU_WHOLE_SIZE);
    Rec<E>::kSetIndexBuffer(e, s.index_buffer, WGPUIndexFormat_Uint16, 0, WGPU_WHOLE_SIZE);
    Rec<E>::kDrawIndexed(e, 3, 1, 0, 0, 0);
  }
}

void CppComputeSetPipeline(const Scene& s, const Target& t, int n) {
  for (int i = 0; i < n; ++i) {
    wgpuComputePassEncoderSetPipeline(t.compute, s.compute_pipelines[i & 1]);
  }
}
void CppComputeSetBindGroup(const Scene& s, const Target& t, int n) {
  for (int i = 0; i < n; ++i) {
    wgpuComputePassEncoderSetBindGroup(t.compute, 0, s.plain_bind_groups[i & 1], 0, nullptr);
  }
}
void CppComputeSetBindGroupOffset(const Scene& s, const Target& t, int n) {
  for (int i = 0; i < n; ++i) {
    const uint32_t offset = 256 * (i & 1);
    wgpuComputePassEncoderSetBindGroup(t.compute, 0, s.compute_bind_group, 1, &offset);
  }
}
void CppDispatch(const Scene&, const Target& t, int n) {
  for (int i = 0; i < n; ++i)
    wgpuComputePassEncoderDispatchWorkgroups(t.compute, (i & 3) + 1, 1, 1);
}
void CppComputeMixed(const Scene& s, const Target& t, int n) {
  for (int i = 0; i < n; ++i) {
    const uint32_t offset = 256 * (i & 1);
    wgpuComputePassEncoderSetPipeline(t.compute, s.compute_pipelines[i & 1]);
    wgpuComputePassEncoderSetBindGroup(t.compute, 0, s.compute_bind_group, 1, &offset);
    wgpuComputePassEncoderDispatchWorkgroups(t.compute, (i & 3) + 1, 1, 1);
  }
}

// The patterns of render passes and bundle encoders, which take the same calls.
template <typename E>
void AddDrawPatterns(std::vector<Pattern>& patterns, const char* container) {
  const std::vector<Pattern> kPatterns = {
      {container, "setPipeline", 1, false, "p.setPipeline(R.rp[i & 1]);",
       "F.setPipeline.call(p, R.rp[i & 1]);", &CppSetPipeline<E>},
      {container, "setBindGroup", 1, false, "p.setBindGroup(0, R.pbg[i & 1]);",
       "p.setBindGroup(null, R.pbg[i & 1]);", &CppSetBindGroup<E>},
      {container, "setBindGroup+offset", 1, false,
       "p.setBindGroup(0, R.bg[i & 1], [256 * (i & 1)]);",
       "p.setBindGroup(null, R.bg[i & 1], [256 * (i & 1)]);", &CppSetBindGroupOffset<E>},
      {container, "setVertexBuffer", 1, false, "p.setVertexBuffer(0, R.vb, 64 * (i & 1));",
       "p.setVertexBuffer(null, R.vb, 64 * (i & 1));", &CppSetVertexBuffer<E>},
      {container, "draw", 1, true, "p.draw(3, 1, i & 7, 0);", "p.draw(3, 1, i & 7, null);",
       &CppDraw<E>, true},
      {container, "drawIndexed", 1, true, "p.drawIndexed(3, 1, 0, i & 7, 0);",
       "p.drawIndexed(3, 1, 0, i & 7, null);", &CppDrawIndexed<E>},
      {container, "mixed frame", 5, false,
       "p.setPipeline(R.rp[i & 1]); p.setBindGroup(0, R.bg[i & 1], [256 * (i & 1)]);"
       "p.setVertexBuffer(0, R.vb); p.setIndexBuffer(R.ib, 'uint16');"
       "p.drawIndexed(3, 1, 0, 0, 0);",
       "F.setPipeline.call(p, R.rp[i & 1]); p.setBindGroup(null, R.bg[i & 1], [256 * (i & 1)]);"
       "p.setVertexBuffer(null, R.vb); p.setIndexBuffer(R.ib, 'uint16', null);"
       "p.drawIndexed(3, 1, 0, 0, null);",
       &CppMixed<E>},
  };
  patterns.insert(patterns.end(), kPatterns.begin(), kPatterns.end());
}

const std::vector<Pattern>& Patterns() {
  static const std::vector<Pattern> kPatterns = [] {
    std::vector<Pattern> patterns;
    AddDrawPatterns<WGPURenderPassEncoder>(patterns, "render");
    const std::vector<Pattern> kCompute = {
        {"compute", "setPipeline", 1, false, "p.setPipeline(R.cp[i & 1]);",
         "F.setPipeline.call(p, R.cp[i & 1]);", &CppComputeSetPipeline},
        {"compute", "setBindGroup", 1, false, "p.setBindGroup(0, R.pbg[i & 1]);",
         "p.setBindGroup(null, R.pbg[i & 1]);", &CppComputeSetBindGroup},
        {"compute", "setBindGroup+offset", 1, false, "p.setBindGroup(0, R.cbg, [256 * (i & 1)]);",
         "p.setBindGroup(null, R.cbg, [256 * (i & 1)]);", &CppComputeSetBindGroupOffset},
        {"compute", "dispatchWorkgroups", 1, true, "p.dispatchWorkgroups((i & 3) + 1, 1, 1);",
         "p.dispatchWorkgroups((i & 3) + 1, 1, true);", &CppDispatch, true},
        {"compute", "mixed frame", 3, false,
         "p.setPipeline(R.cp[i & 1]); p.setBindGroup(0, R.cbg, [256 * (i & 1)]);"
         "p.dispatchWorkgroups((i & 3) + 1);",
         "F.setPipeline.call(p, R.cp[i & 1]); p.setBindGroup(null, R.cbg, [256 * (i & 1)]);"
         "p.dispatchWorkgroups((i & 3) + 1, true);",
         &CppComputeMixed},
    };
    patterns.insert(patterns.end(), kCompute.begin(), kCompute.end());
    AddDrawPatterns<WGPURenderBundleEncoder>(patterns, "bundle");
    return patterns;
  }();
  return kPatterns;
}

enum class Road { kFast, kFull, kCpp, kFloor };
constexpr const char* kRoadNames[] = {"fast", "full", "C++", "floor"};

// The script side: loop functions, one per pattern and road so that each has its own feedback,
// and a target made ready for the pattern (pipeline, bind group and buffers set, so every
// command is valid).
constexpr std::string_view kBenchScript = R"js(
  globalThis.bench = {
    R: { rp: renderPipelines, cp: computePipelines, bg: bindGroups, pbg: plainBindGroups,
         cbg: computeBindGroup, vb: vertexBuffer, ib: indexBuffer },
    loops: new Map(),
    t: null,
    loop(key, body) {
      let f = this.loops.get(key);
      if (f === undefined) {
        f = new Function('p', 'n', 'R', 'F', `for (let i = 0; i < n; ++i) { ${body} }`);
        this.loops.set(key, f);
      }
      return f;
    },
    open(kind) {
      const t = openTarget(kind);
      const p = t.target;
      if (kind === 'compute') {
        p.setPipeline(computePipelines[0]);
        p.setBindGroup(0, computeBindGroup, [0]);
      } else {
        p.setPipeline(renderPipelines[0]);
        p.setBindGroup(0, bindGroups[0], [0]);
        p.setVertexBuffer(0, vertexBuffer);
        p.setIndexBuffer(indexBuffer, 'uint16');
      }
      this.t = t;
      return p;
    },
    run(key, body, n, floor) {
      const f = this.loop(key, body);
      const p = floor ? floorEncoder : this.t.target;
      f(p, n, this.R, fullMethods[this.t.cls]);
    },
    async close() {
      const log = [];
      await closeTarget(this.t, log);
      this.t = null;
      return log.filter((line) => !line.endsWith('ok | none')).join(' / ');
    },
  };
  return 'ok';
)js";

struct Measured {
  double seconds = 0;
  double fast_share = -1;  // share of the op calls that reached the fast entries; -1: none
};

// The ops' calls made so far on this thread, both entries.
std::pair<uint64_t, uint64_t> OpCalls() {
  const FastDrawCounts& counts = FastDrawCallCounts();
  uint64_t fast = 0, slow = 0;
  for (size_t i = 0; i < kFastDrawOpCount; ++i) {
    fast += counts.fast[i];
    slow += counts.slow[i];
  }
  return {fast, slow};
}

Target CurrentTarget(const char* container) {
  Target t;
  const std::string_view target = "bench.t.target";
  if (std::string_view(container) == "render") {
    t.render = g_device->Global<render_pass::GPURenderPassEncoder>(target)->raw();
  } else if (std::string_view(container) == "compute") {
    t.compute = g_device->Global<compute_pass::GPUComputePassEncoder>(target)->raw();
  } else {
    t.bundle = g_device->Global<render_bundle::GPURenderBundleEncoder>(target)->raw();
  }
  return t;
}

// One recording of `n` iterations of the pattern on a fresh target.
Measured RecordOnce(const Pattern& pattern, Road road, int n) {
  const std::string kind = pattern.container;
  if (g_device->Eval("bench.open('" + kind + "'), 'ok'") != "ok") std::abort();
  const std::string key = kind + "/" + pattern.name + "/" + kRoadNames[static_cast<int>(road)];
  const char* body = road == Road::kFull ? pattern.full : pattern.fast;
  const std::string call = "bench.run('" + key + "', \"" + body + "\", " + std::to_string(n) +
                           (road == Road::kFloor ? ", true" : "") + "), 'ok'";
  Measured measured;
  const auto before = OpCalls();
  const auto start = std::chrono::steady_clock::now();
  if (road == Road::kCpp) {
    pattern.cpp(g_scene, CurrentTarget(pattern.container), n);
  } else if (std::string done = g_device->Eval(call); done != "ok") {
    std::fprintf(stderr, "%s: %s\n", key.c_str(), done.c_str());
    std::abort();
  }
  measured.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto after = OpCalls();
  const uint64_t fast = after.first - before.first, slow = after.second - before.second;
  if (fast + slow > 0) measured.fast_share = static_cast<double>(fast) / (fast + slow);
  if (std::string errors = g_device->Run("return bench.close();"); !errors.empty()) {
    std::fprintf(stderr, "%s recorded errors: %s\n", key.c_str(), errors.c_str());
    std::abort();
  }
  // The records of the target hold the library's command lists: release them now, and let the
  // collector's helper threads finish before the next recording is timed.
  g_device->CollectGarbage();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return measured;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One road's recordings of a pattern, one per round.
struct Result {
  std::vector<double> ns_per_call;
  double fast_share = -1;
  // One identity test of the target, timed alone once per round (floor roads only).
  std::vector<double> identity_ns;
  // One call of the op's fast entry from C++ on a fresh target, once per round (floor roads
  // only).
  std::vector<double> entry_ns;

  double Median() const { return kestrine::Median(ns_per_call); }
};
std::map<std::string, Result> g_results;

std::string KeyOf(const Pattern& pattern, Road road) {
  return std::string(pattern.container) + "/" + pattern.name + "/" +
         kRoadNames[static_cast<int>(road)];
}

// One round records the pattern once through each road, the roads taking turns to go first;
// a busy machine then slows the three alike. The benchmark's own time is the fast road's.
void RunPattern(benchmark::State& state, const Pattern* pattern) {
  constexpr Road kRoads[] = {Road::kFast, Road::kFull, Road::kCpp};
  // Warm-up, once per pattern: the loop functions and the wrappers they call get optimised.
  if (g_results[KeyOf(*pattern, Road::kFast)].ns_per_call.empty()) {
    for (int i = 0; i < 3; ++i) {
      RecordOnce(*pattern, Road::kFast, 20'000);
      RecordOnce(*pattern, Road::kFull, 20'000);
      if (pattern->floor) RecordOnce(*pattern, Road::kFloor, 20'000);
    }
  }
  int round = 0;
  for (auto _ : state) {
    if (pattern->floor) {
      Result& floor = g_results[KeyOf(*pattern, Road::kFloor)];
      floor.ns_per_call.push_back(RecordOnce(*pattern, Road::kFloor, kIterations).seconds * 1e9 /
                                  kIterations);
      if (g_device->Eval("bench.open('" + std::string(pattern->container) + "'), 'ok'") != "ok") {
        std::abort();
      }
      const std::string_view target = "bench.t.target";
      const std::string_view container = pattern->container;
      floor.identity_ns.push_back(
          container == "render"   ? g_device->TimeIdentity<render_pass::GPURenderPassEncoder>(
                                        target, kIterations)
          : container == "compute" ? g_device->TimeIdentity<compute_pass::GPUComputePassEncoder>(
                                         target, kIterations)
                                   : g_device->TimeIdentity<render_bundle::GPURenderBundleEncoder>(
                                         target, kIterations));
      g_device->Run("await bench.close(); return '';");
      if (g_device->Eval("bench.open('" + std::string(pattern->container) + "'), 'ok'") != "ok") {
        std::abort();
      }
      floor.entry_ns.push_back(TimeFastEntry(container));
      if (std::string errors = g_device->Run("return bench.close();"); !errors.empty()) {
        std::fprintf(stderr, "%s: the fast entry recorded errors: %s\n", pattern->name,
                     errors.c_str());
        std::abort();
      }
      g_device->CollectGarbage();
    }
    for (int k = 0; k < 3; ++k) {
      const Road road = kRoads[(round + k) % 3];
      const Measured m = RecordOnce(*pattern, road, kIterations);
      Result& result = g_results[KeyOf(*pattern, road)];
      result.ns_per_call.push_back(m.seconds * 1e9 /
                                   (static_cast<double>(kIterations) * pattern->calls));
      if (road == Road::kFast) {
        result.fast_share = m.fast_share;
        state.SetIterationTime(m.seconds);
      }
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * kIterations * pattern->calls);
}

// The median of the per-round ratios a / b: the roads of a round ran back to back, so a
// machine whose speed drifts between rounds moves both alike.
double RatioOf(const Result& a, const Result& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.ns_per_call.size() && i < b.ns_per_call.size(); ++i) {
    ratios.push_back(a.ns_per_call[i] / b.ns_per_call[i]);
  }
  return Median(std::move(ratios));
}

void PrintTable() {
  std::printf(
      "\nPer-draw calls on Dawn's Null back end, %d iterations per pattern and road, %d rounds: "
      "medians of the times and of the per-round ratios\n",
      kIterations, kRounds);
  std::printf("%-8s %-20s | %9s %7s %6s | %9s %7s | %9s %7s | %9s %9s\n", "target", "pattern",
              "fast ns", "Mcall/s", "fast%", "full ns", "Mcall/s", "C++ ns", "Mcall/s", "full/fast",
              "fast/C++");
  for (const Pattern& pattern : Patterns()) {
    const Result& fast = g_results[KeyOf(pattern, Road::kFast)];
    const Result& full = g_results[KeyOf(pattern, Road::kFull)];
    const Result& cpp = g_results[KeyOf(pattern, Road::kCpp)];
    const double f = fast.Median(), s = full.Median(), c = cpp.Median();
    std::printf("%-8s %-20s | %9.1f %7.2f %5.0f%% | %9.1f %7.2f | %9.1f %7.2f | %8.2fx %8.2fx\n",
                pattern.container, pattern.name, f, 1e3 / f, fast.fast_share * 100, s, 1e3 / s, c,
                1e3 / c, RatioOf(full, fast), RatioOf(fast, cpp));
  }
  std::printf("\nTargets\n");
  bool all = true;
  for (const Pattern& pattern : Patterns()) {
    const Result& fast = g_results[KeyOf(pattern, Road::kFast)];
    if (pattern.integer_only) {
      const double ratio = RatioOf(g_results[KeyOf(pattern, Road::kFull)], fast);
      const bool met = ratio >= 2.0;
      all = all && met;
      std::printf("  %-8s %-20s fast road %.2fx the full methods (target >= 2.00x): %s\n",
                  pattern.container, pattern.name, ratio, met ? "met" : "MISSED");
    }
    if (std::string_view(pattern.name) == "draw") {
      const double ratio = RatioOf(fast, g_results[KeyOf(pattern, Road::kCpp)]);
      const bool met = ratio <= 1.3;
      all = all && met;
      std::printf(
          "  %-8s %-20s fast road %.2fx the C++ loop's time per draw (target <= 1.30x): %s\n",
          pattern.container, pattern.name, ratio, met ? "met" : "MISSED");
    }
  }
  std::printf("%s\n", all ? "All targets met." : "Some targets missed.");

  std::printf("\nWhere a fast call goes (medians, ns per call)\n");
  for (const Pattern& pattern : Patterns()) {
    if (!pattern.floor || g_results[KeyOf(pattern, Road::kFloor)].ns_per_call.empty()) continue;
    const Result& floor = g_results[KeyOf(pattern, Road::kFloor)];
    const double f = g_results[KeyOf(pattern, Road::kFast)].Median();
    const double c = g_results[KeyOf(pattern, Road::kCpp)].Median();
    const double s = g_results[KeyOf(pattern, Road::kFull)].Median();
    const double engine = floor.Median(), identity = kestrine::Median(floor.identity_ns);
    const double own = kestrine::Median(floor.entry_ns) - c;
    std::printf("  %-8s %-20s fast %.1f = the library's call %.1f + engine floor (loop, method, "
                "fast call) %.1f + the op's own work %.1f (its fast entry called from C++ less "
                "the library's call: the identity of the encoder %.1f, the recording rule, the "
                "error capture, argument conversion, counts) + the rest %.1f\n",
                pattern.container, pattern.name, f, c, engine, own, identity,
                f - c - engine - own);
    if (std::string_view(pattern.name) == "draw" && f > 1.3 * c) {
      std::printf("    the 1.3x target leaves %.1f ns per draw above the library's call; the "
                  "engine's floor and the op's own work take %.1f ns of the %.1f above it. The "
                  "floor is the engine's (the method's checks and the fast call, timed with an "
                  "op that does nothing); the op's work is the identity test, the rule that a "
                  "pass records only while open and an error is reported in order, which the "
                  "full method's behaviour needs\n",
                  0.3 * c, engine + own, f - c);
    }
    if (pattern.integer_only && s < 2.0 * f) {
      std::printf("    2x the full methods needs the fast call at %.1f ns: the library's call, the "
                  "engine's floor and the op's own work alone are %.1f ns (the library's call "
                  "is %.0f%% of the fast call, and the full method's glue above it is %.1f ns)\n",
                  s / 2.0, c + engine + own, 100 * c / f, s - c);
    }
  }
}

bool SetUpScene() {
  if (g_device->Run(testing::kFastDrawScene) != "ok") return false;
  if (g_device->Run(kBenchScript) != "ok") return false;
  for (int i = 0; i < 2; ++i) {
    const std::string at = "[" + std::to_string(i) + "]";
    g_scene.render_pipelines[i] =
        g_device->Global<render_pipeline::GPURenderPipeline>("renderPipelines" + at)->raw();
    g_scene.compute_pipelines[i] =
        g_device->Global<compute_pipeline::GPUComputePipeline>("computePipelines" + at)->raw();
    g_scene.bind_groups[i] = g_device->Global<bind_group::GPUBindGroup>("bindGroups" + at)->raw();
    g_scene.plain_bind_groups[i] =
        g_device->Global<bind_group::GPUBindGroup>("plainBindGroups" + at)->raw();
  }
  g_scene.compute_bind_group =
      g_device->Global<bind_group::GPUBindGroup>("computeBindGroup")->raw();
  g_scene.vertex_buffer = g_device->Global<buffer::GPUBuffer>("vertexBuffer")->raw();
  g_scene.index_buffer = g_device->Global<buffer::GPUBuffer>("indexBuffer")->raw();
  return true;
}

}  // namespace
}  // namespace kestrine

int main(int argc, char** argv) {
  using namespace kestrine;  // NOLINT: the benchmark's own namespace
  benchmark::Initialize(&argc, argv);
  // The library's command lists of a recording are megabytes; with the allocator's defaults they
  // come from fresh mappings each time, and the page faults (slow and uneven in a virtual
  // machine) would be most of what is measured. Keep freed memory for the next recording.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  ScriptDevice device;
  g_device = &device;
  if (!SetUpScene()) {
    std::fprintf(stderr, "the scene could not be made\n");
    return 1;
  }
  for (const Pattern& pattern : Patterns()) {
    const std::string name = std::string(pattern.container) + "/" + pattern.name;
    benchmark::RegisterBenchmark(name.c_str(), &RunPattern, &pattern)
        ->Iterations(kRounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintTable();
  benchmark::Shutdown();
  g_device = nullptr;
  return 0;
}
