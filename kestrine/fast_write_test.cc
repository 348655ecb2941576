// The fast road of GPUQueue.writeBuffer on Dawn's Null back end: every case, called through the
// installed wrapper and through the full method on fresh buffers, throws, reports and writes the
// same things, and takes the op, declines or skips it where the road's rules say; an optimised
// loop reaches the op's fast entry; the wrapper keeps the shape of the method it replaces.
#include <gtest/gtest.h>

#include <v8-external.h>
#include <v8-function.h>
#include <v8-template.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kestrine/binding_state.h"
#include "kestrine/class_table.h"
#include "kestrine/fast_write.h"
#include "kestrine/gpu_script_fixture.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace {

// The full method, made from the class table exactly as the prototype got it before the WebGPU
// module put its wrapper in its place.
void OpFullWriteBuffer(zrt::OpCall& call) {
  v8::Isolate* isolate = call.isolate();
  BindingState& state = BindingState::Of(call.runtime());
  const ClassDef& def = GPUQueueClass();
  for (const EntryDef& entry : def.entries) {
    if (entry.name != "writeBuffer") continue;
    v8::Local<v8::FunctionTemplate> templ = v8::FunctionTemplate::New(
        isolate, entry.callback, v8::External::New(isolate, state.NewSlot(&def, &entry)),
        v8::Local<v8::Signature>(), entry.required, v8::ConstructorBehavior::kThrow);
    call.Return(templ->GetFunction(call.context()).ToLocalChecked());
    return;
  }
}

void OpFastWriteCounts(zrt::OpCall& call) {
  v8::Isolate* isolate = call.isolate();
  const FastWriteCounts& counts = FastWriteCallCounts();
  v8::Local<v8::Value> values[] = {v8::Number::New(isolate, static_cast<double>(counts.fast)),
                                   v8::Number::New(isolate, static_cast<double>(counts.slow)),
                                   v8::Number::New(isolate, static_cast<double>(counts.declined))};
  call.Return(v8::Array::New(isolate, values, 3));
}

// The handles alive in every scope of the isolate.
void OpHandleCount(zrt::OpCall& call) {
  call.Return(static_cast<double>(v8::HandleScope::NumberOfHandles(call.isolate())));
}

zrt::Extension FastWriteTestExtension() {
  zrt::Extension ext;
  ext.name = "kestrine_fast_write_test";
  ext.entry_point = "ext:kestrine_fast_write_test/entry.js";
  ext.modules.push_back(
      {ext.entry_point,
       "import { op_test_full_write_buffer, op_test_fast_write_counts, "
       "op_webgpu_queue_write_buffer, op_test_handle_count } from \"ext:core/ops\";\n"
       "globalThis.handleCount = op_test_handle_count;\n"
       "globalThis.fullWriteBuffer = op_test_full_write_buffer();\n"
       "globalThis.fastWriteCounts = () => op_test_fast_write_counts();\n"
       "globalThis.writeOp = op_webgpu_queue_write_buffer;\n"});
  ext.ops = {{"op_test_handle_count", &OpHandleCount, std::nullopt},
             {"op_test_full_write_buffer", &OpFullWriteBuffer, std::nullopt},
             {"op_test_fast_write_counts", &OpFastWriteCounts, std::nullopt}};
  return ext;
}

// `compareRoads(steps)` runs `await steps(write, b)` once per road, where `write(...args)` calls
// writeBuffer on `queue` (or `write.on(receiver, ...args)` on another receiver) inside a
// validation error scope and logs "<what it threw or ok> | <reported error or none>", and `b`
// holds fresh buffers: `b.dst` (64 zero bytes, MAP_READ | COPY_DST), `b.noCopy` (64 bytes, MAP_READ),
// `b.mapped` (mapped at creation), `b.invalid` (made with an error) and `b.other` (64 bytes on a
// second device). After the steps `b.dst`'s bytes are read back into the log. Gives the JSON
// text of {fast: {log, ops}, full: {log, ops}}, `ops` being "<op calls>/<declined>".
constexpr std::string_view kScene = R"js(
  const U = GPUBufferUsage;
  const otherDevice = await adapter.requestDevice();
  const scoped = async (log, f) => {
    device.pushErrorScope('validation');
    let thrown = 'ok';
    try {
      await f();
    } catch (e) {
      thrown = `threw ${e.constructor.name}: ${e.message}`;
    }
    const error = await device.popErrorScope();
    log.push(`${thrown} | ${error ? error.message : 'none'}`);
  };
  const buffers = () => {
    device.pushErrorScope('validation');
    const b = {
      dst: device.createBuffer({ size: 64, usage: U.MAP_READ | U.COPY_DST }),
      noCopy: device.createBuffer({ size: 64, usage: U.MAP_READ }),
      mapped: device.createBuffer({ size: 64, usage: U.COPY_DST, mappedAtCreation: true }),
      invalid: device.createBuffer({ size: 64, usage: U.MAP_READ | U.MAP_WRITE | U.COPY_DST }),
      other: otherDevice.createBuffer({ size: 64, usage: U.COPY_DST }),
    };
    // The Null back end leaves a new buffer's memory as it found it.
    Reflect.apply(fullWriteBuffer, queue, [b.dst, 0, new Uint8Array(64)]);
    return device.popErrorScope().then(() => b);
  };
  const opCalls = () => {
    const [fast, slow, declined] = fastWriteCounts();
    return [fast + slow, declined];
  };
  const runRoad = async (road, steps) => {
    const log = [];
    const b = await buffers();
    const method = road === 'fast' ? queue.writeBuffer : fullWriteBuffer;
    const write = (...args) => scoped(log, () => Reflect.apply(method, queue, args));
    write.on = (receiver, ...args) => scoped(log, () => Reflect.apply(method, receiver, args));
    const before = opCalls();
    await steps(write, b);
    const after = opCalls();
    await scoped(log, async () => {
      await b.dst.mapAsync(GPUMapMode.READ);
      log.push(`bytes ${Array.from(new Uint8Array(b.dst.getMappedRange())).join(',')}`);
      b.dst.unmap();
    });
    return { log, ops: `${after[0] - before[0]}/${after[1] - before[1]}` };
  };
  globalThis.compareRoads = async (steps) =>
    JSON.stringify({ fast: await runRoad('fast', steps), full: await runRoad('full', steps) });
  globalThis.bytes = (n, first = 1) => Uint8Array.from({ length: n }, (_, i) => first + i);
  return 'ok';
)js";

class FastWriteTest : public testing::GpuScriptTest {
 protected:
  void AddExtensions(std::vector<zrt::Extension>& extensions) override {
    extensions.push_back(FastWriteTestExtension());
  }

  void SetUp() override {
    GpuScriptTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Run(kScene), "ok");
  }

  void TearDown() override {
    EXPECT_EQ(Run("return uncaptured.join(' / ')"), "");
    GpuScriptTest::TearDown();
  }
};

TEST_F(FastWriteTest, BothRoadsThrowReportAndWriteAlike) {
  struct Case {
    const char* steps;  // body of `async (write, b) => { ... }`
    const char* ops;    // calls of the op by the fast road: "<calls>/<declined>"
  };
  const Case cases[] = {
      // The common shapes: the op writes.
      {"await write(b.dst, 0, bytes(16));", "1/0"},
      {"await write(b.dst, 8, new Float32Array([1.5, -2]));", "1/0"},
      {"await write(b.dst, 60, bytes(4).buffer);", "1/0"},
      {"await write(b.dst, 4, new DataView(bytes(8).buffer));", "1/0"},
      {"await write(b.dst, 0, bytes(64, 100).subarray(8, 40));", "1/0"},
      {"await write(b.dst, 0, bytes(1024).subarray(960));", "1/0"},
      {"await write(b.dst, 0, bytes(8), 0);", "1/0"},
      {"await write(b.dst, 0, bytes(8), undefined, undefined);", "1/0"},
      {"await write(b.dst, 0, bytes(8)); await write(b.dst, 0, bytes(4, 50));", "2/0"},
      // Behind a submit still queued for the device thread: staged, in order.
      {"queue.submit([device.createCommandEncoder().finish()]); "
       "await write(b.dst, 0, bytes(12)); await write(b.dst, 4, bytes(4, 9));",
       "2/0"},
      // What the implementation would refuse: the op declines before any effect.
      {"await write(b.dst, 2, bytes(8));", "1/1"},
      {"await write(b.dst, 60, bytes(8));", "1/1"},
      {"await write(b.dst, 64, bytes(4));", "1/1"},
      {"await write(b.dst, 4294967296, bytes(4));", "1/1"},
      {"await write(b.noCopy, 0, bytes(8));", "1/1"},
      {"await write(b.mapped, 0, bytes(8));", "1/1"},
      {"await write(b.invalid, 0, bytes(8));", "1/1"},
      {"await write(b.other, 0, bytes(8));", "1/1"},
      {"b.dst.destroy(); await write(b.dst, 0, bytes(8));", "1/1"},
      {"const map = b.dst.mapAsync(GPUMapMode.READ); await write(b.dst, 0, bytes(8)); "
       "await map; b.dst.unmap();",
       "1/1"},
      // What the binding throws or selects differently: declined, or not offered to the op.
      {"await write(b.dst, 0, bytes(6));", "1/1"},
      {"await write(b.dst, 0, bytes(0));", "1/1"},
      {"await write(b.dst, 0, new ArrayBuffer(0));", "1/1"},
      {"const data = bytes(8); %ArrayBufferDetach(data.buffer); await write(b.dst, 0, data);",
       "1/1"},
      {"await write(b.dst, 0, 'abcd');", "1/1"},
      {"await write(b.dst, 0, [1, 2, 3, 4]);", "1/1"},
      {"await write(b.dst, 0);", "1/1"},
      {"await write();", "0/0"},
      {"await write(b.dst);", "0/0"},
      {"await write(null, 0, bytes(4));", "1/1"},
      {"await write(b.dst.size, 0, bytes(4));", "1/1"},
      {"await write.on(device, b.dst, 0, bytes(4));", "1/1"},
      {"await write.on({}, b.dst, 0, bytes(4));", "1/1"},
      {"await write(b.dst, -4, bytes(4));", "0/0"},
      {"await write(b.dst, 4.5, bytes(4));", "0/0"},
      {"await write(b.dst, '4', bytes(4));", "0/0"},
      {"await write(b.dst, 2 ** 64, bytes(4));", "0/0"},
      {"await write(b.dst, { valueOf() { return 4; } }, bytes(4));", "0/0"},
      {"await write(b.dst, 0, new Uint32Array([1, 2, 3]), 1);", "0/0"},
      {"await write(b.dst, 0, new Uint32Array([1, 2, 3]), 0, 2);", "0/0"},
      {"await write(b.dst, 0, new Uint16Array([1, 2, 3]), 1);", "0/0"},
      {"await write(b.dst, 0, bytes(8), 12);", "0/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    const std::string result =
        Run(std::string("return compareRoads(async (write, b) => {") + c.steps + "});");
    const auto roads = nlohmann::json::parse(result, nullptr, false);
    ASSERT_FALSE(roads.is_discarded()) << result;
    EXPECT_EQ(roads["fast"]["log"], roads["full"]["log"]);
    EXPECT_EQ(roads["fast"]["ops"], c.ops);
    EXPECT_EQ(roads["full"]["ops"], "0/0");
  }
}

// Spot checks that the comparison above sees real outcomes, not two empty logs.
TEST_F(FastWriteTest, TheComparisonSeesWritesAndErrors) {
  const std::string wrote =
      Run("return compareRoads(async (write, b) => { await write(b.dst, 60, bytes(4, 7)); });");
  EXPECT_NE(wrote.find("0,0,0,7,8,9,10"), std::string::npos) << wrote;
  const std::string refused =
      Run("return compareRoads(async (write, b) => { await write(b.noCopy, 0, bytes(4)); });");
  EXPECT_NE(refused.find("\"ok | [Buffer"), std::string::npos) << refused;
  const std::string thrown =
      Run("return compareRoads(async (write, b) => { await write(b.dst, 0, bytes(3)); });");
  EXPECT_NE(thrown.find("threw DOMException"), std::string::npos) << thrown;
}

TEST_F(FastWriteTest, OptimisedLoopsTakeTheFastEntry) {
  const std::string counts = Run(R"js(
    const target = device.createBuffer({ size: 256, usage: GPUBufferUsage.COPY_DST });
    const data = new Float32Array(16);
    const f = (n) => { for (let i = 0; i < n; ++i) queue.writeBuffer(target, 64 * (i & 3), data); };
    %PrepareFunctionForOptimization(f);
    f(100);
    f(100);
    %OptimizeFunctionOnNextCall(f);
    const before = fastWriteCounts();
    f(5000);
    const after = fastWriteCounts();
    return after.map((v, i) => v - before[i]).join(' ');
  )js");
  EXPECT_EQ(counts, "5000 0 0");
}

TEST_F(FastWriteTest, FastWritesLeaveNoHandlesInTheCallersScope) {
  // A fast call runs inside no handle scope of its own: whatever handle the op makes would stay
  // in the caller's scope until its task ends, one per write. Small views are copied out (with
  // and without a buffer of their own), a large view and an ArrayBuffer are read in place.
  const std::string grown = Run(R"js(
    const target = device.createBuffer({ size: 4096, usage: GPUBufferUsage.COPY_DST });
    const shapes = [new Uint8Array(64), new Float32Array(new ArrayBuffer(256), 64, 16),
                    new Float32Array(512), new ArrayBuffer(128), new DataView(new ArrayBuffer(32))];
    const f = (data, n) => { for (let i = 0; i < n; ++i) queue.writeBuffer(target, 0, data); };
    %PrepareFunctionForOptimization(f);
    for (const data of shapes) f(data, 10);
    %OptimizeFunctionOnNextCall(f);
    f(shapes[0], 1);
    const grown = [];
    for (const data of shapes) {
      const before = fastWriteCounts();
      const handles = handleCount();
      f(data, 3000);
      grown.push(handleCount() - handles < 100 ? 'kept' : 'grew',
                 fastWriteCounts()[0] - before[0]);
    }
    return grown.join(' ');
  )js");
  EXPECT_EQ(grown, "kept 3000 kept 3000 kept 3000 kept 3000 kept 3000");
}

TEST_F(FastWriteTest, TheWrapperKeepsTheMethodsShape) {
  EXPECT_EQ(Run(R"js(
    const method = GPUQueue.prototype.writeBuffer;
    const own = Object.getOwnPropertyDescriptor(GPUQueue.prototype, 'writeBuffer');
    let constructed = 'no';
    try { new method(); constructed = 'yes'; } catch (e) { constructed = e.constructor.name; }
    return [method.name, method.length, fullWriteBuffer.length, 'prototype' in method,
            own.writable, own.enumerable, own.configurable, constructed].join(' ');
  )js"),
            "writeBuffer 3 3 false true true true TypeError");
}

// Called directly, the op takes anything without throwing: 1 (declined) for whatever it cannot
// write, 0 once it wrote.
TEST_F(FastWriteTest, OpCalledDirectlyDeclinesWhatItCannotWrite) {
  EXPECT_EQ(Run(R"js(
    const target = device.createBuffer({ size: 16, usage: GPUBufferUsage.COPY_DST });
    return [
      writeOp(queue, target, 0, new Uint8Array(4)),
      writeOp(queue, target, 0.5, new Uint8Array(4)),
      writeOp(queue, target, '0', new Uint8Array(4)),
      writeOp(queue, target, 0, null),
      writeOp(target, queue, 0, new Uint8Array(4)),
      writeOp(),
    ].join(' ');
  )js"),
            "0 1 1 1 1 1");
}

}  // namespace
}  // namespace kestrine
