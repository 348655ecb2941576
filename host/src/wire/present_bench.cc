// Host CPU per page frame on the Null back end: a frame of 1,000 draws into the canvas (CUR_TEX,
// a view, an encoder, a pass of 1,000 draws, FINISH, SUBMIT, PRESENT) decoded by the wire and
// presented through an own swapchain on the headless target, against a loop making the same
// implementation calls and presenting through the same swapchain. Thread CPU time, best of the
// runs' medians; prints both and the ratio (target 1.5); asserts nothing.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/src/presentation/swapchain.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/gpu_objects.h"
#include "host/src/wire/testing/recording_page.h"
#include "host/src/wire/testing/ring_writer.h"
#include "platform/compose/composition_target.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/window/headless/headless_event_loop.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT

// Five runs of 60 frames send 300 frames down each path. The client ids 40 to 44 stay the same for
// all of them, so each frame's records name the same slots again.
constexpr int kDraws = 1'000;
constexpr int kFrames = 60;
constexpr int kRuns = 5;
constexpr uint32_t kCanvas = 40;
constexpr uint32_t kCanvasView = 41;
constexpr uint32_t kFrameEncoder = 42;
constexpr uint32_t kPass = 43;
constexpr uint32_t kCommands = 44;
constexpr uint32_t kSize = 256;

// Counts only CPU time spent by the calling thread: time asleep or blocked, and work done on other
// threads, is left out. 2 s and 500,000 ns read as 2000.5 ms.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The first word is a placeholder until the length is known: 14 words, then 9 zeros, then 4 more
// make 27, which goes into the header. A change to the layout needs no separate edit of that
// count.
std::vector<uint32_t> BeginPass() {
  std::vector<uint32_t> words{0, kPass, kFrameEncoder, 1, 0, kCanvasView, 0,
                              2, 1,     0xffffffff,    0, 0, 0,           0};
  words.insert(words.end(), 9, 0);
  words.insert(words.end(), {0, 0, 0xffffffff, 0xffffffff});
  words[0] = Header(kOpBeginRenderPass, static_cast<uint32_t>(words.size()));
  return words;
}

// Sorts its own copy, so the caller's order is kept. For an even count it takes the upper middle
// value, index 30 of 60. The list must not be empty, as index 0 would then be read past the end.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Main() {
  auto instance = zplatform::gpu::CreateInstance();
  if (!instance.ok()) return 1;
  auto adapter = zplatform::gpu::RequestAdapter(instance->get(), zplatform::gpu::Backend::kNull);
  if (!adapter.ok()) return 1;
  auto loop = zplatform::window::HeadlessEventLoop::Create({kSize, kSize});
  if (!loop.ok()) return 1;
  zplatform::window::WindowDesc window_desc;
  window_desc.client_size = {kSize, kSize};
  auto window = (*loop)->CreateWindow(window_desc);
  if (!window.ok()) return 1;
  auto composition = zcompose::CompositionTarget::Create(*window, nullptr);
  if (!composition.ok()) return 1;
  // Mailbox: no present waits for a vblank, which no display delivers here.
  std::shared_ptr<presentation::OwnSwapchain> own = presentation::OwnSwapchain::New(
      *composition, presentation::PresentMode::kMailbox, 1, kSize, kSize, nullptr, nullptr,
      {nullptr, nullptr, [](std::string_view) {}});

  // The bench keeps its own reference, because it needs the shared region for the writer and the
  // recorded messages at the end, after the args are moved away.
  auto page = std::make_shared<RecordingPage>();
  WireArgs args;
  args.page = page;
  args.ring_mib = 16;
  args.own_swapchain = own;
  args.env = [](std::string_view name) -> std::optional<std::string> {
    // Runs without pipeline workers; every other variable reads as unset, whatever the process
    // environment holds.
    if (name == "ZANTREL_WIRE_PIPES") return "0";
    return std::nullopt;
  };
  std::unique_ptr<Wire> wire = Wire::New(std::move(args));
  zplatform::gpu::DeviceOptions options;
  // The device takes its hooks from the wire at creation, so the wire has to exist first and is
  // attached to the finished device afterwards.
  options.hooks = wire->DeviceHooks();
  auto device = zplatform::gpu::CreateDevice(instance->get(), adapter->get(), std::move(options));
  if (!device.ok()) return 1;
  zplatform::gpu::QueueHandle queue(wgpuDeviceGetQueue(device->get()));
  wire->AttachDeviceForTesting(instance->get(), adapter->get(), device->get(), queue.get());
  if (!wire->ShareBuffer().ok()) return 1;
  FillObjects(*wire, device->get(), queue.get());
  // The writer dereferences the page's region and uses the wire's layout, so it is built only once
  // ShareBuffer has succeeded.
  RingWriter writer(*page->region, wire->layout());
  writer.Put(JsonRecord(kOpConfigure, 0, 0, R"({"format":"rgba8unorm","usage":16})"));
  // Decoded on its own ahead of the loop, which keeps the cost of configuring out of the frame
  // times.
  wire->Decode(writer.total(), 0);
  if (!wire->canvas().configured) {
    std::fprintf(stderr, "present_bench: the canvas was not configured\n");
    return 1;
  }

  // Borrowed raw handles: the wire's slots keep the references, so these ids must not be reused
  // while the loop runs. std::get throws if a slot holds another kind of object.
  const WGPURenderPipeline pipeline =
      std::get<gpu::RenderPipelineHandle>(wire->Slot(kRenderPipelineId)).get();
  const WGPUBindGroup group = std::get<gpu::BindGroupHandle>(wire->Slot(kBindGroupId)).get();
  const WGPUBuffer buffer = std::get<gpu::BufferHandle>(wire->Slot(kBufferId)).get();

  double best_wire = 1e9;
  double best_direct = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> wire_ms;
    std::vector<double> direct_ms;
    // The two paths alternate frame by frame, so a drift in machine speed affects both alike.
    for (int frame = 0; frame < kFrames; ++frame) {
      // Through the wire: the page's records of one frame, decoded as one flush.
      writer.Put({Header(kOpCurrentTexture, 4), kCanvas, kSize, kSize});
      writer.Put({Header(kOpViewDef, 3), kCanvas, kCanvasView});
      writer.Put({Header(kOpEncoder, 2), kFrameEncoder});
      writer.Put(BeginPass());
      writer.Put({Header(kOpSetPipeline, 2), kRenderPipelineId});
      for (int i = 0; i < kDraws; ++i) {
        // A header's second argument counts the record's words, itself included. The single
        // dynamic offset alternates, 0 for even draws and 256 for odd ones, and the direct loop
        // must follow the same pattern.
        writer.Put({Header(kOpSetBindGroup, 5), 0, kBindGroupId, 1, (i & 1) ? 256u : 0u});
        writer.Put({Header(kOpSetVertexBuffer, 5), 0, kBufferId, 0, 0xffffffff});
        writer.Put({Header(kOpDraw, 5), 3, 1, 0, 0});
      }
      writer.Put({Header(kOpEndPass, 1)});
      writer.Put({Header(kOpFinish, 3), kFrameEncoder, kCommands});
      writer.Put({Header(kOpSubmit, 3), 1, kCommands});
      writer.Put({Header(kOpPresent, 2), kCanvas});
      // The clock starts after the records are written, so the page's side of the work is not
      // counted.
      const double wire_start = ThreadCpuMs();
      wire->Decode(writer.total(), 0);
      wire_ms.push_back(ThreadCpuMs() - wire_start);

      // Directly: the same calls and the same swapchain.
      const double direct_start = ThreadCpuMs();
      auto current = own->GetCurrentTexture();
      if (!current.ok()) return 1;
      gpu::TextureViewHandle view(wgpuTextureCreateView(current->texture, nullptr));
      gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device->get(), nullptr));
      WGPURenderPassColorAttachment color{};
      color.view = view.get();
      // A 2D view needs the undefined value here; the zero left by the initialiser would count as
      // a slice index and fail validation.
      color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
      color.loadOp = WGPULoadOp_Clear;
      color.storeOp = WGPUStoreOp_Store;
      WGPURenderPassDescriptor desc{};
      desc.colorAttachmentCount = 1;
      desc.colorAttachments = &color;
      gpu::RenderPassEncoderHandle pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &desc));
      wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
      for (int i = 0; i < kDraws; ++i) {
        const uint32_t offset = (i & 1) ? 256u : 0u;
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group, 1, &offset);
        wgpuRenderPassEncoderSetVertexBuffer(pass.get(), 0, buffer, 0, WGPU_WHOLE_SIZE);
        wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
      }
      wgpuRenderPassEncoderEnd(pass.get());
      gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
      const WGPUCommandBuffer raw = commands.get();
      wgpuQueueSubmit(queue.get(), 1, &raw);
      if (!own->Present().ok()) return 1;
      direct_ms.push_back(ThreadCpuMs() - direct_start);
    }
    // Each path keeps its own lowest median, so the two figures may come from different runs.
    best_wire = std::min(best_wire, Median(wire_ms));
    best_direct = std::min(best_direct, Median(direct_ms));
  }
  // Any recorded message ends the bench before figures are printed, since a frame with refused
  // records would not have done the same work.
  if (page->Take().size() != 0) {
    std::fprintf(stderr, "present_bench: the wire reported errors\n");
    return 1;
  }
  std::printf("wire frame of %d draws (decode and PRESENT): %.3f ms CPU\n", kDraws, best_wire);
  std::printf("direct frame (same calls, same swapchain): %.3f ms CPU\n", best_direct);
  // For example, 3.0 ms against 2.0 ms prints 1.50. A ratio above the target still returns 0.
  std::printf("ratio wire/direct: %.2f (target 1.50)\n", best_wire / best_direct);
  return 0;
}

}  // namespace
}  // namespace zantrel_host::wire

int main() { return zantrel_host::wire::Main(); }
