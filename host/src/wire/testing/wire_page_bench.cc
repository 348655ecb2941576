// Page-side cost of per-draw records: setPipeline, setBindGroup (one dynamic offset),
// setVertexBuffer and draw on a render pass of the page script, flushed every 5,000 draws while
// the host decodes them on Dawn's Null back end, in ns per record with the time spent waiting for
// ring space reported apart; against a plain JavaScript loop storing the same 17 words per draw
// into a Uint32Array over the same SharedArrayBuffer, in the same run. Prints both and the ratio
// (target: within 2x); asserts nothing.
#include <chrono>
#include <cstdio>
#include <string>

#include "host/src/wire/testing/gpu_objects.h"
#include "host/src/wire/testing/wire_page.h"

namespace zantrel_host::wire::testing {
namespace {

// Ids from 40 on, clear of the host's objects at 16 to 31; an encoder wrapper for the host's own
// encoder (26) without an ENCODER record.
constexpr char kFrameDoor[] = R"js(
nextId = 40;
globalThis.__bench = {
  get buffer() { return U.buffer; }, get reply() { return REPLY; }, Encoder: GPUCommandEncoderW,
};
)js";

constexpr char kBench[] = R"js(
(() => {
  const draws = 400000, perFlush = 5000, rounds = 5;
  const pipe = {_id: 24}, group = {_id: 22}, vertices = {_id: 16};
  const offsets = [256];
  const enc = new __bench.Encoder(26, '');
  const pass = enc.beginRenderPass(
      {colorAttachments: [{view: {_id: 18}, loadOp: 'clear', storeOp: 'store'}]});
  function frames(n) {
    for (let f = 0; f < n / perFlush; f++) {
      for (let i = 0; i < perFlush; i++) {
        pass.setPipeline(pipe);
        pass.setBindGroup(0, group, offsets);
        pass.setVertexBuffer(0, vertices);
        pass.draw(3);
      }
      __zwire.flush();
    }
  }
  // The same words, stored by a plain loop into the reply area of the same buffer.
  const R = new Uint32Array(__bench.buffer, __bench.reply, 1 << 20);
  function stores(n) {
    let p = 0;
    for (let i = 0; i < n; i++) {
      if (p + 17 > R.length) p = 0;
      R[p] = 0x203; R[p + 1] = 24;
      R[p + 2] = 0x504; R[p + 3] = 0; R[p + 4] = 22; R[p + 5] = 1; R[p + 6] = 256;
      R[p + 7] = 0x505; R[p + 8] = 0; R[p + 9] = 16; R[p + 10] = 0; R[p + 11] = 0xffffffff;
      R[p + 12] = 0x507; R[p + 13] = 3; R[p + 14] = 1; R[p + 15] = 0; R[p + 16] = 0;
      p += 17;
    }
    return p;
  }
  frames(50000);
  stores(50000);
  let wireBest = Infinity, storeBest = Infinity, waitMs = 0, overruns = 0;
  for (let r = 0; r < rounds; r++) {
    const wait0 = __zwire.stats.waitMs, over0 = __zwire.stats.overruns;
    let t = performance.now();
    frames(draws);
    const wait = __zwire.stats.waitMs - wait0;
    wireBest = Math.min(wireBest, performance.now() - t - wait);
    waitMs += wait;
    overruns += __zwire.stats.overruns - over0;
    t = performance.now();
    stores(draws);
    storeBest = Math.min(storeBest, performance.now() - t);
  }
  pass.end();
  __zwire.flush();
  const records = draws * 4;
  const wireNs = wireBest * 1e6 / records, storeNs = storeBest * 1e6 / records;
  console.log(`page records: ${wireNs.toFixed(2)} ns/record (${records} records a round, ` +
              `best of ${rounds}; ring waits apart: ${waitMs.toFixed(1)} ms in ${overruns} waits)`);
  console.log(`Uint32Array stores: ${storeNs.toFixed(2)} ns/record`);
  console.log(`ratio: ${(wireNs / storeNs).toFixed(2)}x (target 2x) ${wireNs / storeNs <= 2 ? 'met' : 'MISSED'}`);
  __harness.exit(0);
})();
)js";

int Main() {
  WirePageOptions options;
  options.virtual_clock = false;
  options.attach_device = true;
  options.echo = true;
  options.ring_mib = 64;
  options.frame_extra = kFrameDoor;
  auto page = WirePage::Start(options);
  if (!page) return 1;
  FillObjects(page->wire(), page->attached_device(), page->attached_queue());
  page->Run(
      "navigator.gpu.requestAdapter().then((a) => a.requestDevice())"
      ".then((d) => { globalThis.device = d; });");
  page->RunUntilIdle();
  using Json = WirePage::Json;
  page->Post({{"t", "adapter"}, {"k", 1}, {"info", Json::object()}, {"features", Json::array()},
              {"limits", Json::object()}});
  page->RunUntilIdle();
  page->Post({{"t", "device"}, {"k", 2}, {"limits", Json::object()}, {"features", Json::array()}});
  page->RunUntilIdle();
  page->Run(kBench, "bench.js");
  page->RunUntil([&] { return page->exit_code().has_value() || !page->uncaught().empty(); });
  if (!page->uncaught().empty()) return 1;
  if (page->wire().stats().errors_total != 0) {
    std::fprintf(stderr, "wire_page_bench: %llu errors on the host\n",
                 static_cast<unsigned long long>(page->wire().stats().errors_total));
    return 1;
  }
  return *page->exit_code();
}

}  // namespace
}  // namespace zantrel_host::wire::testing

int main() { return zantrel_host::wire::testing::Main(); }
