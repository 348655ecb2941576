// The frame-generation stand-in's swap chain under ThreadSanitizer (its own target, built from
// the stand-in's sources alone): the game thread prepares, configures, takes buffers, presents,
// resizes and waits while the presenter thread shows frames through callbacks that generate and
// record. An inner target of the test's own counts what reaches it and checks that only one
// thread ever calls it at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/gpu/null_backend_fixture.h"
#include "platform/vendor/testing/standin_framegen_generator.h"
#include "platform/vendor/testing/standin_framegen_passes.h"
#include "platform/vendor/testing/standin_framegen_swapchain.h"

namespace zstandin {
namespace {

// A present target with plain members: any call from two threads at once is a race TSan reports.
struct InnerTarget : ZvPresentTarget {
  WGPUDevice device = nullptr;
  std::vector<WGPUTexture> buffers;
  uint32_t width = 32, height = 16, current = 0;
  uint32_t presents = 0;
  std::atomic<uint32_t> released{0};

  // Makes three buffers whatever count a resize asks for, and the table's present entry wraps at 3
  // to match. CopyDst is needed because Recorder::Present fills them by copying.
  void Make() {
    for (WGPUTexture b : buffers) wgpuTextureRelease(b);
    buffers.clear();
    for (int i = 0; i < 3; ++i) {
      buffers.push_back(MakeTexture(device, WGPUTextureFormat_RGBA8Unorm, width, height,
                                    WGPUTextureUsage_RenderAttachment |
                                        WGPUTextureUsage_CopyDst));
    }
  }
};

InnerTarget* In(ZvPresentTarget* s) { return static_cast<InnerTarget*>(s); }

// Entries are filled by position, in the table's order. The reference counts returned are fixed
// numbers, as the object lives on the test's stack; a release is merely counted, so that the test
// can check that it came once.
constexpr ZvPresentTargetTable kInnerTable = {
    ZV_INTERFACE_PRESENT_TARGET,
    [](ZvPresentTarget*) -> uint32_t { return 2; },
    [](ZvPresentTarget* s) -> uint32_t { return ++In(s)->released, 1; },
    [](ZvPresentTarget* s) -> uint32_t { return uint32_t(In(s)->buffers.size()); },
    [](ZvPresentTarget* s, uint32_t* w, uint32_t* h) {
      *w = In(s)->width;
      *h = In(s)->height;
    },
    [](ZvPresentTarget*) { return WGPUTextureFormat_RGBA8Unorm; },
    [](ZvPresentTarget* s) { return In(s)->device; },
    [](ZvPresentTarget*) -> int32_t { return 0; },
    [](ZvPresentTarget* s, uint32_t index, WGPUTexture* out) -> ZvResult {
      // This reference is the caller's to give back; Show releases it after submitting.
      wgpuTextureAddRef(In(s)->buffers[index]);
      *out = In(s)->buffers[index];
      return ZV_OK;
    },
    [](ZvPresentTarget* s) { return In(s)->current; },
    [](ZvPresentTarget* s, uint32_t, uint32_t) -> ZvResult {
      ++In(s)->presents;
      In(s)->current = (In(s)->current + 1) % 3;
      return ZV_OK;
    },
    [](ZvPresentTarget* s, uint32_t, uint32_t w, uint32_t h) -> ZvResult {
      // Set before Make, which creates the new buffers from these members.
      In(s)->width = w;
      In(s)->height = h;
      In(s)->current = 0;
      In(s)->Make();
      return ZV_OK;
    },
    [](ZvPresentTarget*, uint32_t) -> ZvResult { return ZV_OK; },
    [](ZvPresentTarget*) -> uint32_t { return 1; },
    [](ZvPresentTarget*) -> int32_t { return -1; },
    [](ZvPresentTarget*, uint32_t* out) -> ZvResult { return *out = 0, ZV_OK; },
    [](ZvPresentTarget*, ZvFrameStatistics* out) -> ZvResult { return *out = {}, ZV_OK; },
    [](ZvPresentTarget*) { return ""; },
};

// Both callbacks get the recorder back through their data pointer. They run on the presenter
// thread while the counts are read on the test's, hence the mutex.
struct Recorder {
  FramegenGenerator* generator = nullptr;
  std::mutex mutex;
  uint32_t generated = 0;  // guarded by mutex
  uint32_t real = 0;       // guarded by mutex

  static int32_t Present(ZvFfxPresentCallbackDesc* desc, void* data) {
    auto* self = static_cast<Recorder*>(data);
    CopyTexture(desc->command_list->encoder, desc->current_back_buffer.resource,
                desc->output_swapchain_buffer.resource);
    std::lock_guard lock(self->mutex);
    ++(desc->is_generated_frame ? self->generated : self->real);
    return 0;
  }
  // The result decides whether ShowFrame presents an in-between frame, so a failure here shows up
  // as a generated count that is too low.
  static int32_t Dispatch(ZvFfxDispatchFramegenDesc* desc, void* data) {
    return static_cast<Recorder*>(data)->generator->Generate(*desc);
  }
};

using FramegenTsanTest = zplatform::gpu::NullBackendTest;

// Twelve frames go through, with generation off for 4, 8 and 12 and a resize after 6, while both
// threads share the swap chain and the generator.
TEST_F(FramegenTsanTest, GameThreadAndPresenterThreadShareTheSwapchain) {
  zplatform::gpu::Device device = MakeDevice();
  InnerTarget inner;
  inner.table = &kInnerTable;
  inner.device = device.get();
  inner.Make();
  // The queue is null, so the swap chain fetches the device's own.
  const ZvDevice game_queue{{0, 0, 0}, device.get(), nullptr};
  FramegenGenerator generator(game_queue);
  Recorder recorder;
  recorder.generator = &generator;
  FramegenSwapchain* swapchain = FramegenSwapchain::Create(&inner, game_queue);
  ASSERT_NE(swapchain, nullptr);
  WGPUTexture motion = MakeTexture(device.get(), WGPUTextureFormat_RG32Float, 32, 16,
                                   WGPUTextureUsage_TextureBinding);

  constexpr uint64_t kFrames = 12;
  for (uint64_t id = 1; id <= kFrames; ++id) {
    const bool enabled = id % 4 != 0;
    // The id reaches the callbacks as frame_id and equals the one Prepare is given below.
    swapchain->Configure({&generator, &Recorder::Present, &recorder, &Recorder::Dispatch,
                          &recorder, enabled, id});
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device.get(), nullptr);
    const ZvCommandList list{device.get(), encoder};
    ZvFfxDispatchFramegenPrepareDesc prepare{};
    prepare.frame_id = id;
    prepare.command_list = &list;
    prepare.render_size = {32, 16};
    prepare.motion_vector_scale = {32, 16};
    prepare.motion_vectors.resource = motion;
    // Has to come before Present, because the presenter thread may call Generate as soon as the
    // frame is queued.
    ASSERT_EQ(generator.Prepare(prepare), ZV_FFX_OK);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(wgpuDeviceGetQueue(device.get()), 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);

    WGPUTexture buffer = nullptr;
    ASSERT_EQ(swapchain->GetBuffer(swapchain->CurrentBufferIndex(), &buffer), ZV_OK);
    // Gives back the reference GetBuffer added; the swap chain keeps its own.
    wgpuTextureRelease(buffer);
    uint32_t width = 0, height = 0;
    swapchain->Size(&width, &height);
    ASSERT_EQ(swapchain->Present(0, 0), ZV_OK);
    // Frames may still be queued here, so this covers the draining in ResizeBuffers as well as the
    // rebuild. The width changes from 32 to 48, which lets the later check on inner.width tell
    // that the resize arrived.
    if (id == kFrames / 2) ASSERT_EQ(swapchain->ResizeBuffers(3, 48, 16), ZV_OK);
    (void)generator.allocated_bytes();
  }
  swapchain->WaitIdle();
  {
    std::lock_guard lock(recorder.mutex);
    // The queue is empty, so the counts are final: 12 real and 12 - 3 = 9 generated. The 9 holds
    // only if Generate succeeded for each enabled frame, the very first included.
    EXPECT_EQ(recorder.real, kFrames);
    EXPECT_EQ(recorder.generated, kFrames - kFrames / 4);
  }
  // The presenter thread is gone before the test reads what only it wrote.
  swapchain->Stop();
  // One present per real frame plus one per generated frame: 24 - 3 = 21.
  EXPECT_EQ(inner.presents, 2 * kFrames - kFrames / 4);
  EXPECT_EQ(inner.width, 48u);
  swapchain->Release();
  // The Release above dropped the last reference, and the destructor it ran gives up the inner
  // target once.
  EXPECT_EQ(inner.released.load(), 1u);
  wgpuTextureRelease(motion);
  // The buffers are still the test's to free, as the table's release entry only counts.
  for (WGPUTexture b : inner.buffers) wgpuTextureRelease(b);
}

}  // namespace
}  // namespace zstandin
