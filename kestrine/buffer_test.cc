// GPUBuffer from script on Dawn's Null back end: creation and its checks, the attributes, every
// map-state transition, mapped ranges and their errors, and the views of a WRITE mapping, which
// must never outlive the mapping they alias.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kestrine/buffer.h"
#include "kestrine/device.h"
#include "kestrine/resources_test_support.h"
#include "kestrine/object.h"
#include "kestrine/worker.h"
#include "kestrine/worker_testing.h"
#include "runtime/runtime.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;

class BufferTest : public testing::ResourcesScriptTest {
 protected:
  DeviceWorker& Worker() { return *Device().worker; }

  struct Case {
    const char* body;
    std::string result;
  };
  void Check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(Run(c.body), c.result) << c.body;
  }
};

constexpr const char* kPrefix = "threw TypeError: Failed to execute 'call' on 'GPUBuffer': ";

TEST_F(BufferTest, CreationAndAttributes) {
  Check({
      {"const b = device.createBuffer({size: 16, usage: GPUBufferUsage.COPY_DST, label: 'b'});"
       "return [b.label, b.size, b.usage, b.mapState].join();",
       "b,16,8,unmapped"},
      // The label never changes, but its conversion still throws.
      {"const b = device.createBuffer({size: 4, usage: 8, label: 'x'}); b.label = 'y';"
       "return b.label;",
       "x"},
      // The string conversion's own exception goes on unchanged.
      {"const b = device.createBuffer({size: 4, usage: 8}); b.label = Symbol(); return 'no';",
       "threw TypeError: Cannot convert a Symbol value to a string"},
      // size has no [EnforceRange]: absent is 0, and numbers wrap.
      {"const b = device.createBuffer({usage: 8}); return b.size;", "0"},
      {"return device.createBuffer({size: 2 ** 64 + 4096, usage: 8}).size;", "4096"},
      {"return device.createBuffer({size: 'x', usage: 8}).size;", "0"},
      {"return device.createBuffer({size: 8}).size;",
       "threw TypeError: Failed to execute 'call' on 'GPUDevice': 'usage' of "
       "'GPUBufferDescriptor' (Argument 0) is not a finite number"},
      {"return device.createBuffer().size;",
       "threw TypeError: Failed to execute 'call' on 'GPUDevice': 1 argument required, but "
       "only 0 present"},
      {"return device.createBuffer(null).size;",
       "threw TypeError: Failed to execute 'call' on 'GPUDevice': Argument 0 can not be "
       "converted to 'GPUBufferDescriptor' because 'size' is required in "
       "'GPUBufferDescriptor'"},
      {"device.createBuffer({size: 6, usage: 2, mappedAtCreation: true}); return 'made';",
       "threw RangeError: The size of a buffer that is mapped at creation must be a multiple "
       "of 4"},
      {"return device.createBuffer({size: 6, usage: 2}).size;", "6"},
      {"return GPUBuffer.prototype.unmap.call({});",
       "threw TypeError: expected GPUBuffer"},
      {"new GPUBuffer(); return 'made';", "threw TypeError: Illegal constructor"},
  });
  EXPECT_EQ(Run("return uncaptured.length"), "0");
}

TEST_F(BufferTest, UsageBeyondTheKnownBitsIsKeptAndRefused) {
  EXPECT_EQ(Run("const b = device.createBuffer({size: 4, usage: 0x1008}); return b.usage;"),
            "4104");
  const std::string uncaptured = Run("return uncaptured.join('|')");
  EXPECT_EQ(uncaptured.rfind("GPUValidationError: ", 0), 0u) << uncaptured;
}

// The library gives no buffer at all for a mapping it cannot allocate: an invalid buffer stands
// in, unmapped, and every method still works on it.
TEST_F(BufferTest, MappedAtCreationBeyondMemoryGivesAnInvalidBuffer) {
  EXPECT_EQ(Run(R"js(
    const b = device.createBuffer({size: 2 ** 52, usage: 8, mappedAtCreation: true});
    const seen = [b.size === 2 ** 52, b.mapState];
    try { b.getMappedRange(); } catch (e) { seen.push(e.name); }
    b.unmap();
    b.destroy();
    return seen.join();
  )js"),
            "true,unmapped,OperationError");
  EXPECT_NE(Uncaptured(), "");
}

TEST_F(BufferTest, MappedAtCreationWritesReachTheBufferAndUnmapDetaches) {
  Check({
      {R"js(
        const b = device.createBuffer({size: 16, usage: GPUBufferUsage.MAP_WRITE | 4,
                                       mappedAtCreation: true});
        const states = [b.mapState];
        const range = b.getMappedRange();
        new Uint32Array(range).set([1, 2, 3, 4]);
        b.unmap();
        states.push(b.mapState, range.byteLength);
        await b.mapAsync(GPUMapMode.WRITE);
        states.push(b.mapState, [...new Uint32Array(b.getMappedRange(8, 8))].join(' '));
        return states.join();
      )js",
       "mapped,unmapped,0,mapped,3 4"},
      // destroy detaches the views too; the record keeps its state.
      {R"js(
        const b = device.createBuffer({size: 8, usage: 8, mappedAtCreation: true});
        const range = b.getMappedRange();
        b.destroy();
        return [range.byteLength, b.mapState].join();
      )js",
       "0,mapped"},
  });
}

TEST_F(BufferTest, ReadMappingsAreIndependentCopies) {
  EXPECT_EQ(Run(R"js(
    const b = device.createBuffer({size: 12, usage: GPUBufferUsage.MAP_READ,
                                   mappedAtCreation: true});
    new Uint8Array(b.getMappedRange()).set([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    b.unmap();
    await b.mapAsync(GPUMapMode.READ);
    const first = new Uint8Array(b.getMappedRange());
    const second = new Uint8Array(b.getMappedRange(8));
    first[8] = 99;
    b.unmap();
    return [first.join(' '), second.join(' '), b.mapState].join();
  )js"),
            "1 2 3 4 5 6 7 8 99 10 11 12,9 10 11 12,unmapped");
}

TEST_F(BufferTest, MapModeChecks) {
  Check({
      {"const b = device.createBuffer({size: 4, usage: 1});"
       "try { await b.mapAsync(3); } catch (e) { return `${e.name}: ${e.message} ${b.mapState}`; }",
       "OperationError: exactly one of READ or WRITE map mode must be set unmapped"},
      {"const b = device.createBuffer({size: 4, usage: 1});"
       "try { await b.mapAsync(0); } catch (e) { return e.message + ' ' + b.mapState; }",
       "exactly one of READ or WRITE map mode must be set unmapped"},
      // Bits above READ and WRITE are not looked at.
      {"const b = device.createBuffer({size: 4, usage: 1}); await b.mapAsync(5);"
       "return b.mapState;",
       "mapped"},
      // The class table checks mapAsync's argument count before anything is converted.
      {"const b = device.createBuffer({size: 4, usage: 1}); await b.mapAsync();",
       "threw TypeError: Failed to execute 'call' on 'GPUBuffer': 1 argument required, but "
       "only 0 present"},
      {"const b = device.createBuffer({size: 4, usage: 1}); await b.mapAsync(undefined);",
       "threw TypeError: Failed to execute 'call' on 'GPUBuffer': Argument 0 is not a finite "
       "number"},
      {"const b = device.createBuffer({size: 4, usage: 1}); await b.mapAsync(1, Symbol());",
       "threw TypeError: Failed to execute 'call' on 'GPUBuffer': Argument 1 can not be "
       "converted to a unsigned long long"},
  });
}

TEST_F(BufferTest, MapStateThroughEveryTransition) {
  Check({
      // pending, then mapped; unmap; map again.
      {R"js(
        const b = device.createBuffer({size: 4, usage: GPUBufferUsage.MAP_READ});
        const p = b.mapAsync(GPUMapMode.READ);
        const seen = [b.mapState];
        await p;
        seen.push(b.mapState);
        b.unmap();
        seen.push(b.mapState);
        await b.mapAsync(GPUMapMode.READ, 0, 4);
        seen.push(b.mapState);
        return seen.join();
      )js",
       "pending,mapped,unmapped,mapped"},
      // Refused (no MAP_READ usage): back to the state before the call.
      {R"js(
        const b = device.createBuffer({size: 4, usage: GPUBufferUsage.COPY_DST});
        const p = b.mapAsync(GPUMapMode.READ);
        const seen = [b.mapState];
        try { await p; } catch (e) { seen.push(`${e.name}: ${e.message}`); }
        seen.push(b.mapState, uncaptured.length);
        return seen.join();
      )js",
       "pending,OperationError: validation error occurred,unmapped,1"},
      // Refused while mapped: still mapped, and the mapping still works.
      {R"js(
        const b = device.createBuffer({size: 4, usage: GPUBufferUsage.MAP_WRITE,
                                       mappedAtCreation: true});
        const p = b.mapAsync(GPUMapMode.WRITE);
        const seen = [b.mapState];
        try { await p; } catch (e) { seen.push(e.message); }
        seen.push(b.mapState, b.getMappedRange().byteLength);
        return seen.join();
      )js",
       "pending,validation error occurred,mapped,4"},
      // The library does not refuse the unmap of a buffer that was never mapped.
      {R"js(
        const b = device.createBuffer({size: 4, usage: GPUBufferUsage.MAP_READ});
        try { b.unmap(); } catch (e) { return `${e.name} ${b.mapState}`; }
        return 'no error ' + b.mapState;
      )js",
       "no error unmapped"},
  });
}

TEST_F(BufferTest, MappedRanges) {
  Check({
      {"const b = device.createBuffer({size: 16, usage: 8, mappedAtCreation: true});"
       "return [b.getMappedRange(8).byteLength, b.getMappedRange(0, 8).byteLength,"
       "        b.getMappedRange('x', 4).byteLength].join();",
       "8,8,4"},
      // A part of the buffer mapped: ranges must lie within it; without a size the range runs
      // to the end of the buffer.
      {"const b = device.createBuffer({size: 64, usage: GPUBufferUsage.MAP_WRITE});"
       "await b.mapAsync(GPUMapMode.WRITE, 16, 32);"
       "const seen = [b.getMappedRange(16, 32).byteLength, b.getMappedRange(24, 8).byteLength];"
       "for (const args of [[16], [8, 8], [40, 16]]) {"
       "  try { b.getMappedRange(...args); seen.push('range'); } catch (e) { seen.push(e.name); }"
       "}"
       "return seen.join();",
       "32,8,OperationError,OperationError,OperationError"},
      {"const b = device.createBuffer({size: 0, usage: 8, mappedAtCreation: true});"
       "const r = b.getMappedRange(); b.unmap(); return [r.byteLength, b.mapState].join();",
       "0,unmapped"},
      // Offsets are multiples of 8 and sizes of 4.
      {"const b = device.createBuffer({size: 16, usage: 8, mappedAtCreation: true});"
       "b.getMappedRange(4); return 'range';",
       "threw DOMException(OperationError): range of 12 bytes at offset 4 is not a valid part "
       "of the buffer's mapping"},
      {"const b = device.createBuffer({size: 16, usage: 8});"
       "b.getMappedRange(); return 'range';",
       "threw DOMException(OperationError): buffer is not mapped"},
      {"const b = device.createBuffer({size: 16, usage: 8, mappedAtCreation: true});"
       "b.getMappedRange(8, 16); return 'range';",
       "threw DOMException(OperationError): range of 16 bytes at offset 8 is not a valid part "
       "of the buffer's mapping"},
      {"const b = device.createBuffer({size: 16, usage: 8, mappedAtCreation: true});"
       "b.getMappedRange(Symbol()); return 'range';",
       std::string(kPrefix) + "Argument 1 can not be converted to a unsigned long long"},
      {"const b = device.createBuffer({size: 16, usage: 8, mappedAtCreation: true});"
       "b.getMappedRange(0, Symbol()); return 'range';",
       std::string(kPrefix) + "Argument 2 can not be converted to a unsigned long long"},
  });
}

// A WRITE view kept by the script outlives the buffer's script object: the mapping must stay.
// The buffer is large enough for its memory to be handed back to the system when freed, so a
// view over freed memory would fault here.
TEST_F(BufferTest, WriteViewOutlivesTheCollectedBuffer) {
  ASSERT_EQ(Run(R"js(
    const size = 4 << 20;
    let b = device.createBuffer({size, usage: GPUBufferUsage.MAP_WRITE, mappedAtCreation: true});
    globalThis.kept = new Uint32Array(b.getMappedRange());
    kept.fill(0x5a5a5a5a);
    b = null;
    return 'ok';
  )js"),
            "ok");
  CollectGarbage();
  CollectGarbage();
  EXPECT_EQ(Run("kept[kept.length - 1] = 7; let s = 0;"
                "for (let i = 0; i < kept.length; i += 1024) s += kept[i] === 0x5a5a5a5a;"
                "return [kept.length, s, kept[kept.length - 1]].join();"),
            "1048576,1024,7");
  // The view goes too; its reference comes back to the script thread and is released.
  EXPECT_EQ(Run("globalThis.kept = null; return 'ok';"), "ok");
  CollectGarbage();
  CollectGarbage();
  EXPECT_EQ(Run("return uncaptured.length"), "0");
}

// An unmap posted behind a busy device thread still ends the mapping before getMappedRange
// looks at it: getMappedRange waits for the device thread first.
TEST_F(BufferTest, GetMappedRangeWaitsForAQueuedUnmap) {
  ASSERT_EQ(Run("globalThis.b = device.createBuffer({size: 16, usage: 8, "
                "mappedAtCreation: true}); return 'ok';"),
            "ok");
  testing::Gate gate;
  Worker().Post(WorkerJob{gate.Job(), {}});
  gate.OpenAfter(30ms);
  EXPECT_EQ(Run("b.unmap(); const s = b.mapState; b.getMappedRange(); return s;"),
            "threw DOMException(OperationError): buffer is not mapped");
  EXPECT_TRUE(gate.is_open());
}

// A destroy posted behind a busy device thread: the same.
TEST_F(BufferTest, GetMappedRangeWaitsForAQueuedDestroy) {
  ASSERT_EQ(Run("globalThis.b = device.createBuffer({size: 16, usage: 8, "
                "mappedAtCreation: true}); return 'ok';"),
            "ok");
  testing::Gate gate;
  Worker().Post(WorkerJob{gate.Job(), {}});
  gate.OpenAfter(30ms);
  EXPECT_EQ(Run("b.destroy(); b.getMappedRange(); return 'range';"),
            "threw DOMException(OperationError): buffer is not mapped");
}

// destroy has a fast form; a buffer with views must still have them detached, which the fast
// form leaves to the general one. The result tells the forms apart: undefined from the fast
// form, null from the general one.
TEST_F(BufferTest, DestroyFastFormHandsViewsToTheGeneralForm) {
  EXPECT_EQ(Run(R"js(
    const destroy = GPUBuffer.prototype.destroy;
    function f(x) {
      const r = destroy.call(x);
      return r === undefined ? 'fast' : r === null ? 'general' : `odd ${r}`;
    }
    const plain = device.createBuffer({size: 4, usage: 8});
    // The fast form needs the wrappers between f and the native function inlined: they get hot
    // first, then f is optimised.
    %PrepareFunctionForOptimization(f);
    for (let i = 0; i < 20000; i++) f(plain);
    %OptimizeFunctionOnNextCall(f);
    let fast = 0;
    for (let i = 0; i < 20000; i++) if (f(plain) === 'fast') fast++;
    const results = new Set();
    for (let i = 0; i < 50; i++) {
      const mapped = device.createBuffer({size: 8, usage: 8, mappedAtCreation: true});
      const view = mapped.getMappedRange();
      results.add(`${f(mapped)} ${view.byteLength}`);
    }
    let threw = 'none';
    try { f({}); } catch (e) { threw = e.message; }
    return [fast > 0, [...results].join('/'), threw].join();
  )js"),
            "true,general 0,expected GPUBuffer");
}

TEST_F(BufferTest, ReleaseUnderForcedCollection) {
  // A buffer whose map is in flight is held until its promise settles.
  ASSERT_EQ(Run(R"js(
    (() => {
      const b = device.createBuffer({size: 4, usage: GPUBufferUsage.MAP_READ});
      globalThis.result = b.mapAsync(GPUMapMode.READ).then(() => b.mapState);
    })();
    return 'ok';
  )js"),
            "ok");
  CollectGarbage();
  EXPECT_EQ(Run("return await result;"), "mapped");

  // Collected buffers go through the device thread's route: posted, one job each, while it is
  // busy; their views keep working until they go too.
  ASSERT_EQ(Run(R"js(
    globalThis.views = [];
    (() => {
      for (let i = 0; i < 16; i++) {
        const b = device.createBuffer({size: 256, usage: GPUBufferUsage.MAP_WRITE,
                                       mappedAtCreation: i % 2 === 0});
        if (i % 2 === 0) views.push(new Uint8Array(b.getMappedRange()));
      }
    })();
    return 'ok';
  )js"),
            "ok");
  testing::Gate gate;
  Worker().Post(WorkerJob{gate.Job(), {}});
  const uint64_t posted = Worker().posted();
  CollectGarbage();
  EXPECT_EQ(Worker().posted() - posted, 16u);
  gate.Open();
  EXPECT_EQ(Run("for (const v of views) v.fill(9); return views.every((v) => v[255] === 9);"),
            "true");
  EXPECT_EQ(Run("globalThis.views = null; return 'ok';"), "ok");
  CollectGarbage();
  CollectGarbage();
  EXPECT_EQ(Uncaptured(), "");
}

}  // namespace
}  // namespace kestrine
