// Process CPU time per real frame with frame generation on, on Dawn's Null back end, in one run:
//  - FrameGen over the signed FidelityFX stand-ins with the own swapchain on a headless
//    composition: each real frame's prepare and present; the swap chain's presenter thread then
//    runs the dispatch callback, the present callback for the generated frame and for the real
//    one, and presents both on its inner target;
//  - a C++ loop on the same device and the same kind of target making the same Dawn calls per
//    real frame: the prepare's motion copy, the generation (with its copy of the frame it keeps),
//    the two copies into the target's buffers and the two presents.
// Blocks of each alternate; a block ends when everything it presented was shown. Figures are
// the medians of the blocks. Target: frame generation within 1.5x of the loop.
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/src/presentation/swapchain.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/vendor_sdk.h"
#include "platform/compose/composition_target.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/future_wait.h"
#include "platform/gpu/instance.h"
#include "platform/present/create_present_target.h"
#include "platform/present/gpu_errors.h"
#include "platform/signature/trust.h"
#include "platform/vendor/testing/standin_framegen_passes.h"
#include "platform/window/fake/fake_event_loop.h"

namespace {

namespace gpu = zplatform::gpu;
using zantrel_host::FrameGen;
using zantrel_host::UpscalerHost;

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr int kBlocks = 15;
constexpr int kFrames = 120;  // real frames per block
constexpr int kWarmFrames = 60;
constexpr double kTarget = 1.5;

uint64_t CpuNs(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}
uint64_t ProcessCpuNs() { return CpuNs(CLOCK_PROCESS_CPUTIME_ID); }
// The calling thread's.
uint64_t ThreadCpuNs() { return CpuNs(CLOCK_THREAD_CPUTIME_ID); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

gpu::TextureHandle Texture(WGPUDevice device, WGPUTextureFormat format, WGPUTextureUsage usage) {
  return gpu::TextureHandle(zstandin::MakeTexture(device, format, kWidth, kHeight, usage));
}

void IgnoreDone(WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}

// Waits until the queue has done what was submitted so far.
void WaitQueue(WGPUInstance instance, WGPUQueue queue) {
  WGPUQueueWorkDoneCallbackInfo done{};
  done.mode = WGPUCallbackMode_WaitAnyOnly;
  done.callback = &IgnoreDone;
  (void)gpu::WaitFor(instance, wgpuQueueOnSubmittedWorkDone(queue, done), gpu::kRequestTimeout);
}

// The Dawn calls of one real frame, without FrameGen, the swap chain's thread and the callbacks.
class Loop {
 public:
  Loop(WGPUInstance instance, WGPUDevice device, std::shared_ptr<zpresent::PresentTarget> target)
      : instance_(instance), device_(device), queue_(wgpuDeviceGetQueue(device)),
        target_(std::move(target)) {
    const auto sampled = WGPUTextureUsage_TextureBinding;
    motion_ = Texture(device, WGPUTextureFormat_RG16Float, sampled);
    motion_copy_ = Texture(device, zstandin::kMotionFormat,
                           sampled | WGPUTextureUsage_RenderAttachment);
    real_ = Texture(device, WGPUTextureFormat_BGRA8Unorm,
                    sampled | WGPUTextureUsage_CopySrc | WGPUTextureUsage_RenderAttachment);
    previous_ = Texture(device, WGPUTextureFormat_BGRA8Unorm,
                        sampled | WGPUTextureUsage_CopyDst);
    generated_ = Texture(device, WGPUTextureFormat_BGRA8Unorm,
                         WGPUTextureUsage_CopySrc | WGPUTextureUsage_RenderAttachment);
  }

  bool Frame() {
    bool ok = true;
    // The prepare: the frame's motion into the copy the generation reads.
    {
      gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_, nullptr));
      zstandin::RecordMotionCopy(device_, encoder.get(), motion_.get(), motion_copy_.get());
      ok &= Submit(encoder.get());
    }
    // The generated frame, the kept copy of the real one, into the target.
    {
      gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_, nullptr));
      const zstandin::GenerateParams params{static_cast<float>(kWidth),
                                            static_cast<float>(kHeight),
                                            static_cast<float>(kWidth),
                                            static_cast<float>(kHeight)};
      zstandin::RecordGenerate(device_, encoder.get(), params, previous_.get(), real_.get(),
                               motion_copy_.get(), generated_.get());
      zstandin::CopyTexture(encoder.get(), real_.get(), previous_.get());
      ok &= Show(encoder.get(), generated_.get());
    }
    // The real frame.
    {
      gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_, nullptr));
      ok &= Show(encoder.get(), real_.get());
    }
    return ok;
  }

  void Finish() { WaitQueue(instance_, queue_.get()); }

 private:
  bool Submit(WGPUCommandEncoder encoder) {
    gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder, nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(queue_.get(), 1, &raw);
    return static_cast<bool>(commands);
  }
  bool Show(WGPUCommandEncoder encoder, WGPUTexture frame) {
    auto buffer = target_->GetBuffer(target_->CurrentBackBufferIndex());
    if (!buffer.ok()) return false;
    zstandin::CopyTexture(encoder, frame, buffer->get());
    bool ok = Submit(encoder);
    ok &= target_->Present(0, 0).ok();
    return ok;
  }

  WGPUInstance instance_;
  WGPUDevice device_;
  gpu::QueueHandle queue_;
  std::shared_ptr<zpresent::PresentTarget> target_;
  gpu::TextureHandle motion_, motion_copy_, real_, previous_, generated_;
};

}  // namespace

int main() {
  auto instance = gpu::CreateInstance();
  if (!instance.ok()) return std::fprintf(stderr, "%s\n", instance.error().Text().c_str()), 1;
  auto adapter = gpu::RequestAdapter(instance->get(), gpu::Backend::kNull);
  if (!adapter.ok()) return std::fprintf(stderr, "%s\n", adapter.error().Text().c_str()), 1;
  gpu::DeviceOptions device_options;
  bool dawn_error = false;
  device_options.hooks.on_uncaptured_error = [&dawn_error](WGPUErrorType,
                                                           std::string_view message) {
    if (!dawn_error) std::fprintf(stderr, "Dawn: %.*s\n", int(message.size()), message.data());
    dawn_error = true;
  };
  auto device = gpu::CreateDevice(instance->get(), adapter->get(), std::move(device_options));
  if (!device.ok()) return std::fprintf(stderr, "%s\n", device.error().Text().c_str()), 1;
  WGPUDevice d = device->get();
  // The stand-ins lie beside this executable (build/testkeys), signed with the test key.
  auto ffx = zantrel_host::LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
  if (!ffx.ok()) return std::fprintf(stderr, "%s\n", ffx.error().Text().c_str()), 1;

  // A headless window's composition (no native window: a headless present target).
  auto loop = zplatform::window::FakeEventLoop::Create();
  if (!loop.ok()) return std::fprintf(stderr, "%s\n", loop.error().Text().c_str()), 1;
  zplatform::window::WindowDesc window_desc;
  window_desc.client_size = {kWidth, kHeight};
  auto window = (*loop)->CreateWindow(window_desc);
  if (!window.ok()) return std::fprintf(stderr, "%s\n", window.error().Text().c_str()), 1;
  auto composition = zcompose::CompositionTarget::Create(std::move(window).value(), nullptr);
  if (!composition.ok()) return std::fprintf(stderr, "%s\n", composition.error().Text().c_str()), 1;

  zantrel_host::FrameGenOptions options;
  options.print = [](std::string_view) {};
  auto fg = std::make_shared<FrameGen>(*ffx, zantrel_host::FrameGenVariant::kNew,
                                       std::move(options));
  auto host = std::make_shared<UpscalerHost>(nullptr, *ffx, nullptr, fg);
  fg->set_upscaler_host(host);
  auto own = zantrel_host::presentation::OwnSwapchain::New(
      *composition, zantrel_host::presentation::PresentMode::kImmediate, 1, kWidth, kHeight,
      nullptr, fg,
      {[](std::string_view) { return std::optional<std::string>(); }, nullptr,
       [](std::string_view) {}});
  zantrel_host::presentation::SwapchainConfig config;
  config.format = WGPUTextureFormat_BGRA8Unorm;
  config.usage = WGPUTextureUsage_RenderAttachment;
  if (zb::Status configured = own->Configure(d, config); !configured.ok()) {
    return std::fprintf(stderr, "%s\n", configured.error().Text().c_str()), 1;
  }
  const auto upscaler_device = [&] {
    zantrel_host::UpscalerDevice target;
    target.instance = zpresent::InstanceOf(d);
    wgpuDeviceAddRef(d);
    target.device.reset(d);
    target.queue.reset(wgpuDeviceGetQueue(d));
    return target;
  };
  if (auto on = fg->Set(*host, upscaler_device(), true, 0); !on.ok()) {
    return std::fprintf(stderr, "%s\n", on.error().Text().c_str()), 1;
  }
  const gpu::TextureHandle depth =
      Texture(d, WGPUTextureFormat_Depth32Float, WGPUTextureUsage_TextureBinding);
  const gpu::TextureHandle motion =
      Texture(d, WGPUTextureFormat_RG16Float, WGPUTextureUsage_TextureBinding);
  const std::array<float, zantrel_host::kFrameGenParams> params = {
      0, 0, 1, 1, 0, 0.1f, 1000, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, -1};
  const zantrel_host::UpscalerDevice fg_device = upscaler_device();
  bool failed = false;
  // This thread's CPU in the prepares and in the own swapchain's presents.
  uint64_t prepare_ns = 0, present_ns = 0;
  const auto generated_frame = [&] {
    wgpuTextureAddRef(depth.get());
    wgpuTextureAddRef(motion.get());
    const uint64_t t0 = ThreadCpuNs();
    failed |= !fg->Prepare(*host, fg_device, {gpu::TextureHandle(depth.get()), false, "depth"},
                           {gpu::TextureHandle(motion.get()), false, "motion"}, params)
                   .ok();
    const uint64_t t1 = ThreadCpuNs();
    failed |= !own->Present().ok();
    prepare_ns += t1 - t0;
    present_ns += ThreadCpuNs() - t1;
  };

  zpresent::PresentTargetDesc target_desc;
  target_desc.format = WGPUTextureFormat_BGRA8Unorm;
  target_desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst;
  target_desc.width = kWidth;
  target_desc.height = kHeight;
  auto target = zpresent::CreatePresentTarget(d, target_desc, nullptr, {});
  if (!target.ok()) return std::fprintf(stderr, "%s\n", target.error().Text().c_str()), 1;
  Loop plain(instance->get(), d, *target);

  const uint64_t presents_before = fg->frame_count();
  for (int i = 0; i < kWarmFrames; ++i) {
    generated_frame();
    failed |= !plain.Frame();
  }
  fg->WaitForPresents();
  plain.Finish();
  std::vector<double> fg_blocks, loop_blocks, prepare_blocks, present_blocks;
  for (int b = 0; b < kBlocks; ++b) {
    prepare_ns = present_ns = 0;
    uint64_t t0 = ProcessCpuNs();
    for (int i = 0; i < kFrames; ++i) generated_frame();
    fg->WaitForPresents();
    fg_blocks.push_back(static_cast<double>(ProcessCpuNs() - t0) / kFrames);
    prepare_blocks.push_back(static_cast<double>(prepare_ns) / kFrames);
    present_blocks.push_back(static_cast<double>(present_ns) / kFrames);
    t0 = ProcessCpuNs();
    for (int i = 0; i < kFrames; ++i) failed |= !plain.Frame();
    plain.Finish();
    loop_blocks.push_back(static_cast<double>(ProcessCpuNs() - t0) / kFrames);
  }
  const nlohmann::ordered_json stats = fg->StatsJson(false);
  const uint64_t real_frames = fg->frame_count() - presents_before;
  own->Unconfigure();
  fg->ShutdownReport();
  if (failed || dawn_error) return std::fprintf(stderr, "a frame failed\n"), 1;

  const double generated = Median(fg_blocks), loop_ns = Median(loop_blocks);
  std::printf("frames: %llu real, prepares %s, skipped %s\n",
              static_cast<unsigned long long>(real_frames), stats["prepares"].dump().c_str(),
              stats["skipped"].dump().c_str());
  std::printf("frame generation on, per real frame (process CPU): %.1f us (median of %d)\n",
              generated / 1000, kBlocks);
  std::printf("C++ loop, the same Dawn calls (process CPU):       %.1f us (median of %d)\n",
              loop_ns / 1000, kBlocks);
  const double prepare = Median(prepare_blocks), present = Median(present_blocks);
  std::printf("where it goes: the prepare %.1f us and the own swapchain's present %.1f us on the\n"
              "  game thread; the swap chain's presenter thread (dispatch and present callbacks,\n"
              "  two presents of its target, the hand-over) and the rest %.1f us\n",
              prepare / 1000, present / 1000, (generated - prepare - present) / 1000);
  const double ratio = generated / loop_ns;
  std::printf("ratio frame generation/loop: %.2fx (target <= %.1fx) %s\n", ratio, kTarget,
              ratio <= kTarget ? "met" : "MISSED");
  return 0;
}
