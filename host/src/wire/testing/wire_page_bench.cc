// Page-side cost of per-draw records: setPipeline, setBindGroup (one dynamic offset),
// setVertexBuffer and draw on a render pass of the page script, flushed every 5,000 draws while
// the host decodes them on Dawn's Null back end, in ns per record with the time spent waiting for
// ring space reported apart; against a plain JavaScript loop storing the same 17 words per draw
// into a Uint32Array over the same SharedArrayBuffer, in the same run. Prints both and the ratio
// (target: within 2x); asserts nothing.
//
// Runs twice: in the in-process page (the runtime layer's V8), then in headless Chromium, where
// the ring is the browser layer's shared buffer and the host decodes what its transport delivers.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/src/wire/layout.h"
#include "host/src/wire/page_script.h"
#include "host/src/wire/testing/gpu_objects.h"
#include "host/src/wire/testing/page_router.h"
#include "host/src/wire/testing/view_link.h"
#include "host/src/wire/testing/wire_page.h"
#include "platform/browser/testing/browser_fixture.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"

namespace zantrel_host::wire::testing {
namespace {

// Ids from 40 on, clear of the host's objects at 16 to 31; an encoder wrapper for the host's own
// encoder (26) without an ENCODER record. `report` takes the bench's lines: console lines and the
// harness's exit in the in-process page; `benchReport` defines it elsewhere.
constexpr char kFrameDoor[] = R"js(
nextId = 40;
globalThis.__bench = {
  get buffer() { return U.buffer; }, get reply() { return REPLY; }, Encoder: GPUCommandEncoderW,
  caughtUp: () => freeWords() === RING - 2,
  report: globalThis.benchReport || ((lines) => {
    for (const line of lines) console.log(line);
    __harness.exit(0);
  }),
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
    // Each round starts on a ring the host has caught up with; it decodes while the round runs.
    while (!__bench.caughtUp()) {}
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
  __bench.report([
    `page records: ${wireNs.toFixed(2)} ns/record (${records} records a round, ` +
        `best of ${rounds}; ring waits apart: ${waitMs.toFixed(1)} ms in ${overruns} waits)`,
    `Uint32Array stores: ${storeNs.toFixed(2)} ns/record`,
    `ratio: ${(wireNs / storeNs).toFixed(2)}x (target 2x) ${wireNs / storeNs <= 2 ? 'met' : 'MISSED'}`,
  ]);
})();
)js";

constexpr uint64_t kRingMib = 64;

int InProcess() {
  std::printf("in the in-process page (V8 of the runtime layer):\n");
  std::fflush(stdout);
  WirePageOptions options;
  options.virtual_clock = false;
  options.attach_device = true;
  options.echo = true;
  options.ring_mib = kRingMib;
  options.frame_extra = kFrameDoor;
  auto page = WirePage::Start(options);
  if (!page) return 1;
  FillObjects(page->wire(), page->attached_device(), page->attached_queue());
  page->Run(
      "navigator.gpu.requestAdapter().then((a) => a.requestDevice())"
      ".then((d) => { globalThis.device = d; });");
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

// The page script with the bench's door at the end of its frame, as the in-process page adds it.
std::string ScriptWithDoor() {
  std::string script = PageScript(R"({"raf":"page"})");
  const size_t end = script.rfind("})();");
  if (end != std::string::npos) script.insert(end, std::string(kFrameDoor) + "\n");
  return "globalThis.benchReport = (lines) => chrome.webview.postMessage({bench: lines});\n" +
         script;
}

int InChromium() {
  namespace zbr = zplatform::browser;
  namespace gpu = zplatform::gpu;
  std::printf("in headless Chromium (the browser layer's shared buffer):\n");
  std::fflush(stdout);
  zbr::testing::BrowserFixture fixture;
  if (auto started = fixture.Start("--disable-features=WebGPUService"); !started.ok()) {
    std::fprintf(stderr, "wire_page_bench: browser: %s\n", started.error().Text().c_str());
    return 1;
  }
  auto view = fixture.browser().CreateView(&fixture.pump(), zbr::ViewOptions{.shared_buffer = true});
  if (!view.ok()) {
    std::fprintf(stderr, "wire_page_bench: view: %s\n", view.error().Text().c_str());
    return 1;
  }
  auto link = std::make_shared<ViewLink>(**view, fixture.pump());
  WireArgs args;
  args.page = link;
  args.wake = [&fixture] { fixture.Wake(); };
  args.ring_mib = kRingMib;
  args.backend = gpu::Backend::kNull;
  args.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "ZANTREL_WIRE_PIPES") return "0";
    return std::nullopt;
  };
  args.processors = 4;
  std::unique_ptr<Wire> wire = Wire::New(std::move(args));
  const WireLayout& layout = wire->layout();
  link->rules = {layout.ring_start(), layout.ring_end(), {kHSnapAck, kHReplyAck}};

  // The device the page gets, with the objects its records name, as in the in-process page.
  auto instance = gpu::CreateInstance();
  if (!instance.ok()) {
    std::fprintf(stderr, "wire_page_bench: %s\n", instance.error().Text().c_str());
    return 1;
  }
  auto adapter = gpu::RequestAdapter(instance->get(), gpu::Backend::kNull);
  if (!adapter.ok()) {
    std::fprintf(stderr, "wire_page_bench: %s\n", adapter.error().Text().c_str());
    return 1;
  }
  gpu::DeviceOptions device_options;
  device_options.hooks = wire->DeviceHooks();
  auto device = gpu::CreateDevice(instance->get(), adapter->get(), std::move(device_options));
  if (!device.ok()) {
    std::fprintf(stderr, "wire_page_bench: %s\n", device.error().Text().c_str());
    return 1;
  }
  gpu::QueueHandle queue(wgpuDeviceGetQueue(device->get()));
  wire->AttachDeviceForTesting(instance->get(), adapter->get(), device->get(), queue.get());
  FillObjects(*wire, device->get(), queue.get());

  PageRouter router(*wire);
  std::optional<nlohmann::json> report;
  (*view)->SetEvents({.message = [&](const zbr::WebMessage& m) {
                        if (router.Route(m.json)) return;
                        const auto message = nlohmann::json::parse(m.json, nullptr, false);
                        if (message.is_object() && message.contains("bench")) report = message["bench"];
                      },
                      .log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }});
  if (auto added = (*view)->AddScriptOnDocumentCreated(ScriptWithDoor(), &fixture.pump()); !added.ok()) {
    std::fprintf(stderr, "wire_page_bench: %s\n", added.error().Text().c_str());
    return 1;
  }
  zbr::testing::TempFolder folder;
  folder.Write("index.html", R"(<title>records</title><script>
    navigator.gpu.requestAdapter().then((a) => a.requestDevice()).then((d) => {
      globalThis.device = d;
      // Out of the device's task, so that its replies are all in.
      setTimeout(() => {
        try {)" + std::string(kBench) + R"(} catch (e) {
          chrome.webview.postMessage({bench: ['failed: ' + String(e && e.stack || e)]});
        }
      }, 0);
    }).catch((e) => chrome.webview.postMessage({bench: ['failed: ' + String(e && e.stack || e)]}));
  </script>)");
  if (auto mapped = (*view)->SetVirtualHostMapping("game.example", folder.path(), &fixture.pump());
      !mapped.ok()) {
    std::fprintf(stderr, "wire_page_bench: %s\n", mapped.error().Text().c_str());
    return 1;
  }
  (*view)->Navigate("https://game.example/index.html");
  // A bound far above a run's length, against a page that never reports.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!report && std::chrono::steady_clock::now() < give_up) {
    fixture.browser().Dispatch();
    wire->Pump();
    if (!report) fixture.pump()();
  }
  if (!report) {
    std::fprintf(stderr, "wire_page_bench: the page in Chromium did not report\n");
    return 1;
  }
  for (const auto& line : *report) std::printf("%s\n", line.get<std::string>().c_str());
  if (wire->stats().errors_total != 0) {
    std::fprintf(stderr, "wire_page_bench: %llu errors on the host\n",
                 static_cast<unsigned long long>(wire->stats().errors_total));
    return 1;
  }
  return 0;
}

int Main() {
  const int in_process = InProcess();
  const int in_chromium = InChromium();
  return in_process != 0 ? in_process : in_chromium;
}

}  // namespace
}  // namespace zantrel_host::wire::testing

int main() { return zantrel_host::wire::testing::Main(); }
