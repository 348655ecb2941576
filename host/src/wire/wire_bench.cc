// Per-draw records through Wire::Decode against a loop making the same implementation calls, on
// the Null back end: 100,000 records (SELECT, SET_PIPELINE, SET_BG with one dynamic offset,
// SET_VB, DRAW) in one render pass per run. Prints records/s, bytes/s and the ratio; asserts
// nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/gpu_objects.h"
#include "host/src/wire/testing/null_bench_wire.h"
#include "host/src/wire/testing/recording_page.h"
#include "host/src/wire/testing/ring_writer.h"
#include "platform/gpu/device.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT

constexpr int kDraws = 20'000;  // five records each
// Each side keeps the fastest of its runs, so a run slowed by other work on the machine does not
// move the result.
constexpr int kRuns = 7;
// BeginPass opens the pass under this id and each SELECT names it, so both have to use the same
// value.
constexpr uint32_t kPass = 40;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The words of one BEGIN_RENDER_PASS record with a single colour attachment on kViewId. Word 0 is
// a placeholder until the length is known: 14 words, then 9 zeros, then 4 more make 27.
std::vector<uint32_t> BeginPass() {
  std::vector<uint32_t> words{0, kPass, kEncoderId, 1, 0, kViewId, 0, 2, 1, 0xffffffff, 0, 0, 0, 0};
  words.insert(words.end(), 9, 0);
  words.insert(words.end(), {0, 0, 0xffffffff, 0xffffffff});
  // The length in a header counts the header word itself, as in SELECT, where one operand gives 2.
  words[0] = Header(kOpBeginRenderPass, static_cast<uint32_t>(words.size()));
  return words;
}

int Main() {
  std::optional<NullBenchWire> made = NullBenchWire::Make(4);
  if (!made) return 1;
  RecordingPage* const page = made->page.get();
  Wire* const wire = made->wire.get();
  const zplatform::gpu::Device& device = made->device;
  const zplatform::gpu::QueueHandle& queue = made->queue;
  // The slots have to be filled before the raw handles below are read out of them: std::get throws
  // when a slot holds another kind.
  FillObjects(*wire, device.get(), queue.get());
  RingWriter writer(*page->region, wire->layout());

  // The handles are looked up once, outside the timed loops, so the direct side pays for no id
  // lookup. They are borrowed: the slots keep owning the objects, and none of these ids is
  // replaced during the runs.
  const auto raw = [&](uint32_t id) -> const WireSlot& { return wire->Slot(id); };
  const WGPURenderPipeline pipeline = std::get<gpu::RenderPipelineHandle>(raw(kRenderPipelineId)).get();
  const WGPUBindGroup group = std::get<gpu::BindGroupHandle>(raw(kBindGroupId)).get();
  const WGPUBuffer buffer = std::get<gpu::BufferHandle>(raw(kBufferId)).get();
  const WGPUTextureView view = std::get<gpu::TextureViewHandle>(raw(kViewId)).get();

  // A start value far above the seconds a run can take, so the first run's time replaces it.
  double best_wire = 1e9, best_direct = 1e9;
  uint64_t words_per_run = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Through the wire: the records of one pass, decoded as one flush.
    wire->SetSlot(kEncoderId,
                  gpu::CommandEncoderHandle(wgpuDeviceCreateCommandEncoder(device.get(), nullptr)));
    // The total keeps growing over the runs, so the words of one run are a difference of two
    // readings.
    const uint32_t start_total = writer.total();
    // All records are written before the clock starts; the time covers their decoding, not their
    // writing.
    writer.Put(BeginPass());
    for (int i = 0; i < kDraws; ++i) {
      writer.Put({Header(kOpSelect, 2), kPass});
      writer.Put({Header(kOpSetPipeline, 2), kRenderPipelineId});
      // The dynamic offset alternates, 0 for draw 0 and 256 for draw 1, so each draw binds with
      // another offset than the one before it. The direct loop picks its offset by the same
      // expression.
      writer.Put({Header(kOpSetBindGroup, 5), 0, kBindGroupId, 1, (i & 1) ? 256u : 0u});
      // The last word, 0xffffffff, stands where the direct call passes WGPU_WHOLE_SIZE.
      writer.Put({Header(kOpSetVertexBuffer, 5), 0, kBufferId, 0, 0xffffffff});
      writer.Put({Header(kOpDraw, 5), 3, 1, 0, 0});
    }
    writer.Put({Header(kOpEndPass, 1)});
    words_per_run = writer.total() - start_total;
    const auto wire_start = std::chrono::steady_clock::now();
    wire->Decode(writer.total(), 0);
    best_wire = std::min(best_wire, Seconds(std::chrono::steady_clock::now() - wire_start));

    // Directly: the same calls on a pass of a new encoder.
    gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device.get(), nullptr));
    WGPURenderPassColorAttachment color{};
    color.view = view;
    // Zero would be a real slice index; a view that is not 3D needs the undefined value, which the
    // zeroed struct does not give.
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    color.loadOp = WGPULoadOp_Clear;
    color.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor desc{};
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &color;
    // The clock starts before the pass begins and stops after it ends, because the decoded records
    // also hold the pass's begin and end. Creating the encoder is outside the time on both sides.
    const auto direct_start = std::chrono::steady_clock::now();
    gpu::RenderPassEncoderHandle pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &desc));
    for (int i = 0; i < kDraws; ++i) {
      const uint32_t offset = (i & 1) ? 256u : 0u;
      wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
      wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group, 1, &offset);
      wgpuRenderPassEncoderSetVertexBuffer(pass.get(), 0, buffer, 0, WGPU_WHOLE_SIZE);
      wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    }
    wgpuRenderPassEncoderEnd(pass.get());
    best_direct = std::min(best_direct, Seconds(std::chrono::steady_clock::now() - direct_start));
  }
  // The direct side makes four calls per draw, as SELECT has no counterpart there, but is credited
  // with five records. The ratio is therefore plain time against time: 7 ms direct and 10 ms
  // through the wire give 0.70.
  const double records = kDraws * 5.0;
  const double wire_rate = records / best_wire;
  const double direct_rate = records / best_direct;
  // A run's records come to 27 + 20,000 * 19 + 1 = 380,028 words, about 1.52 MB at four bytes a
  // word.
  std::printf("wire decode: %.0f records/s, %.1f MB/s (%d records, best of %d runs)\n", wire_rate,
              words_per_run * 4.0 / best_wire / 1e6, kDraws * 5, kRuns);
  std::printf("direct calls: %.0f records/s equivalent\n", direct_rate);
  std::printf("ratio wire/direct: %.2f (target 0.70)\n", wire_rate / direct_rate);
  return 0;
}

}  // namespace
}  // namespace zantrel_host::wire

int main() { return zantrel_host::wire::Main(); }
