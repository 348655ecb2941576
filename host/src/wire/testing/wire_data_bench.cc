// Buffer-write throughput through the wire on Dawn's Null back end: 64 MiB written by the page
// with `writeBuffer` in 64 KiB writes (batched into one staging copy at the submit) and in 4 MiB
// writes (each written by the queue directly), timed on the page from the first write until
// `onSubmittedWorkDone` settles, while the host decodes on this thread. Against
// `wgpuQueueWriteBuffer` of the same bytes in the same pieces from C++, waited for the same way.
// Prints bytes/s for each, the ratio and "met" or "MISSED" against the target of at least half
// the direct rate; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/src/wire/testing/null_bench_wire.h"
#include "host/src/wire/testing/wire_page.h"
#include "platform/gpu/future_wait.h"

namespace zantrel_host::wire::testing {
namespace {

constexpr size_t kTotal = 64u << 20;
constexpr size_t kPieces[] = {64u << 10, 4u << 20};
constexpr int kRounds = 3;

// Milliseconds of the best of kRounds: `total` bytes in `piece`-byte queue writes, then the
// queue's work-done future waited for.
double DirectMs(NullBenchWire& direct, size_t piece) {
  WGPUBufferDescriptor desc{};
  desc.size = kTotal;
  desc.usage = WGPUBufferUsage_CopyDst;
  zplatform::gpu::BufferHandle buffer(wgpuDeviceCreateBuffer(direct.device.get(), &desc));
  std::vector<uint8_t> data(kTotal);
  for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<uint8_t>(i >> 12);
  double best = 1e300;
  for (int round = 0; round <= kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t offset = 0; offset < kTotal; offset += piece) {
      wgpuQueueWriteBuffer(direct.queue.get(), buffer.get(), offset, data.data() + offset, piece);
    }
    WGPUQueueWorkDoneCallbackInfo done{};
    done.mode = WGPUCallbackMode_WaitAnyOnly;
    done.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
    const WGPUFuture future = wgpuQueueOnSubmittedWorkDone(direct.queue.get(), done);
    if (!zplatform::gpu::WaitFor(direct.instance.get(), future,
                                 zplatform::gpu::kRequestTimeout).ok()) {
      return -1;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    if (round > 0) best = std::min(best, ms);  // round 0 warms up
  }
  return best;
}

// What one flush of a 64 MiB batch pays first on this back end.
double StagingCreateMs(NullBenchWire& direct) {
  WGPUBufferDescriptor desc{};
  desc.size = kTotal;
  desc.usage = WGPUBufferUsage_CopySrc;
  desc.mappedAtCreation = true;
  const auto start = std::chrono::steady_clock::now();
  zplatform::gpu::BufferHandle staging(wgpuDeviceCreateBuffer(direct.device.get(), &desc));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

constexpr char kBench[] = R"js(
(async () => {
  const total = 64 << 20, rounds = 3;
  const buffer = device.createBuffer({ size: total, usage: GPUBufferUsage.COPY_DST });
  const data = new Uint8Array(total);
  for (let i = 0; i < total; i += 4096) data[i] = (i >> 12) & 255;
  async function bestMs(piece) {
    let best = Infinity;
    for (let round = 0; round <= rounds; round++) {
      const t = performance.now();
      for (let o = 0; o < total; o += piece) device.queue.writeBuffer(buffer, o, data, o, piece);
      device.queue.submit([]);
      await device.queue.onSubmittedWorkDone();
      if (round > 0) best = Math.min(best, performance.now() - t);
    }
    return best;
  }
  const mbps = (ms) => (total / (1 << 20)) / (ms / 1000);
  for (const [piece, name, directMs] of [[64 << 10, "64 KiB (batched)", __direct[0]],
                                         [4 << 20, "4 MiB (direct)", __direct[1]]]) {
    const ms = await bestMs(piece);
    const ratio = mbps(ms) / mbps(directMs);
    console.log(`writeBuffer ${name}: page ${mbps(ms).toFixed(0)} MiB/s, ` +
                `wgpuQueueWriteBuffer ${mbps(directMs).toFixed(0)} MiB/s: ` +
                `${(ratio * 100).toFixed(0)}% (target at least 50%) ${ratio >= 0.5 ? "met" : "MISSED"}`);
  }
  __harness.exit(0);
})().catch((e) => { console.error(String(e && e.stack || e)); __harness.exit(1); });
)js";

int Main() {
  std::optional<NullBenchWire> direct = NullBenchWire::Make(1);
  if (!direct) return 1;
  std::vector<double> direct_ms;
  for (const size_t piece : kPieces) direct_ms.push_back(DirectMs(*direct, piece));
  if (std::find(direct_ms.begin(), direct_ms.end(), -1.0) != direct_ms.end()) return 1;
  std::printf("Null: a %zu MiB staging buffer mapped at creation takes %.0f ms to create\n",
              kTotal >> 20, StagingCreateMs(*direct));
  direct.reset();

  WirePageOptions options;
  options.virtual_clock = false;
  options.attach_device = true;
  options.echo = true;
  options.ring_mib = 64;
  auto page = WirePage::Start(options);
  if (!page) return 1;
  // The harness keeps a copy of every record for tests: 512 MiB of them here.
  page->wire().SetDispatchObserver(nullptr);
  page->Run("navigator.gpu.requestAdapter().then((a) => a.requestDevice())"
            ".then((d) => { globalThis.device = d; });");
  page->RunUntilIdle();
  page->Run("globalThis.__direct = [" + std::to_string(direct_ms[0]) + ", " +
            std::to_string(direct_ms[1]) + "];");
  page->Run(kBench, "wire_data_bench.js");
  page->RunUntil([&] { return page->exit_code().has_value() || !page->uncaught().empty(); });
  if (!page->uncaught().empty()) return 1;
  if (page->wire().stats().errors_total != 0) {
    std::fprintf(stderr, "wire_data_bench: %llu errors on the host\n",
                 static_cast<unsigned long long>(page->wire().stats().errors_total));
    return 1;
  }
  const WireStats& stats = page->wire().stats();
  const DataStats& data = page->wire().data_stats();
  std::printf("host: decode %.0f ms in %llu flushes, of it writeBuffer %.0f ms and submit %.0f ms\n",
              stats.decode_ms_total, static_cast<unsigned long long>(stats.flushes),
              data.write_buffer_ms, data.submit_ms);
  return *page->exit_code();
}

}  // namespace
}  // namespace zantrel_host::wire::testing

int main() { return zantrel_host::wire::testing::Main(); }
