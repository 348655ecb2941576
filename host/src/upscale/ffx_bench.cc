// Per-frame cost of the FSR upscale wrapper on Dawn's Null back end: seven resource descriptions
// and the dispatch through the binding, against calling the stand-in loader's ffxDispatch
// directly with a descriptor built once. Both record the stand-in's upscale on an encoder; the
// blocks alternate in one run. Target: within 1.1x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "host/src/upscale/ffx_context.h"
#include "host/src/upscale/ffx_dispatch.h"
#include "host/src/upscale/ffx_resource.h"
#include "host/src/upscale/vendor_sdk.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/instance.h"
#include "platform/signature/trust.h"

namespace {

namespace gpu = zplatform::gpu;
using Clock = std::chrono::steady_clock;
using zantrel_host::FfxResource;

// Times three per-frame closures that share one upscaling context and one set of textures, then
// prints their medians and the wrapper-to-direct ratio. main brings up the device, the loaded API
// and the context in that order, as each needs the one before. Block runs a closure kFrames times
// on a fresh encoder: one discarded block first, then kBlocks rounds of wrapped, direct and
// descriptions only. A failure does not stop the loops; it sets one of two flags, which are read
// once the context is gone and decide the exit code.
constexpr int kFrames = 500;  // per block
constexpr int kBlocks = 15;   // of each kind, alternating

gpu::TextureHandle MakeTexture(WGPUDevice device, WGPUTextureFormat format,
                               WGPUTextureUsage usage, uint32_t width, uint32_t height) {
  WGPUTextureDescriptor desc{};
  desc.usage = usage;
  desc.dimension = WGPUTextureDimension_2D;
  desc.size = {width, height, 1};
  desc.format = format;
  desc.mipLevelCount = 1;
  desc.sampleCount = 1;
  return gpu::TextureHandle(wgpuDeviceCreateTexture(device, &desc));
}

// Owns the seven textures for the whole run. main fills it by position, so the member order must
// match the order of its MakeTexture calls.
struct Textures {
  gpu::TextureHandle color, depth, motion, exposure, reactive, transparency, output;
};

// Both paths get their scalars here, so the two dispatches carry the same values. Header,
// resources and command list are left to the caller, and fields not named here keep the caller's
// zeros.
void Fill(ZvFfxDispatchUpscaleDesc& desc) {
  desc.jitter_offset = {0.25f, -0.25f};
  desc.motion_vector_scale = {64, 64};
  desc.render_size = {64, 64};
  desc.upscale_size = {128, 96};
  desc.frame_time_delta_ms = 16.6f;
  desc.pre_exposure = 1;
  desc.camera_near = 0.1f;
  desc.camera_far = 1000;
  desc.camera_fov_angle_vertical = 1;
  desc.view_space_to_meters_factor = 1;
}

// Nanoseconds per frame of one block; the encoder is finished and submitted outside the timing.
template <typename Frame>
double Block(WGPUDevice device, WGPUQueue queue, bool& failed, const Frame& frame) {
  gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
  // Borrows the encoder, so the list and any pointer to it are good only until this block returns.
  const ZvCommandList list{device, encoder.get()};
  const auto t0 = Clock::now();
  // The flag is sticky and the loop never leaves early, so the division by kFrames below holds
  // even when a frame fails.
  for (int i = 0; i < kFrames; ++i) failed |= !frame(list);
  const auto t1 = Clock::now();
  gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  const WGPUCommandBuffer submitted[] = {commands.get()};
  wgpuQueueSubmit(queue, 1, submitted);
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / kFrames;
}

// Takes a copy, so the caller's samples keep their order. With 15 samples it returns index 7, the
// true middle; an even count would give the upper of the two middle values. The vector must not be
// empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  auto instance = gpu::CreateInstance();
  if (!instance.ok()) return std::fprintf(stderr, "%s\n", instance.error().Text().c_str()), 1;
  auto adapter = gpu::RequestAdapter(instance->get(), gpu::Backend::kNull);
  if (!adapter.ok()) return std::fprintf(stderr, "%s\n", adapter.error().Text().c_str()), 1;
  // Declared before the device, so it outlives the hook that holds a reference to it. Only the
  // first Dawn message is printed; later ones would mostly repeat it.
  bool dawn_error = false;
  gpu::DeviceOptions options;
  options.hooks.on_uncaptured_error = [&dawn_error](WGPUErrorType, std::string_view message) {
    if (!dawn_error) std::fprintf(stderr, "Dawn: %.*s\n", int(message.size()), message.data());
    dawn_error = true;
  };
  auto device = gpu::CreateDevice(instance->get(), adapter->get(), std::move(options));
  if (!device.ok()) return std::fprintf(stderr, "%s\n", device.error().Text().c_str()), 1;
  gpu::QueueHandle queue(wgpuDeviceGetQueue(device->get()));
  // The stand-ins lie beside this executable (build/testkeys), signed with the test key.
  auto loaded = zantrel_host::LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
  if (!loaded.ok()) return std::fprintf(stderr, "%s\n", loaded.error().Text().c_str()), 1;
  const zantrel_host::FfxApi& api = (*loaded)->api;
  auto made = zantrel_host::FfxCreateUpscale(api, device->get(), 0, {64, 64}, {128, 96},
                                             std::nullopt);
  if (!made.ok()) return std::fprintf(stderr, "%s\n", made.error().Text().c_str()), 1;
  // A mutable copy of the handle: the direct path passes its address, and FfxDestroy empties it.
  ZvFfxContext context = *made;

  WGPUDevice d = device->get();
  const WGPUTextureUsage sampled = WGPUTextureUsage_TextureBinding;
  const Textures t{MakeTexture(d, WGPUTextureFormat_RGBA8Unorm, sampled, 64, 64),
                   MakeTexture(d, WGPUTextureFormat_Depth32Float, sampled, 64, 64),
                   MakeTexture(d, WGPUTextureFormat_RG16Float, sampled, 64, 64),
                   MakeTexture(d, WGPUTextureFormat_R32Float, sampled, 1, 1),
                   MakeTexture(d, WGPUTextureFormat_R8Unorm, sampled, 64, 64),
                   MakeTexture(d, WGPUTextureFormat_R8Unorm, sampled, 64, 64),
                   MakeTexture(d, WGPUTextureFormat_RGBA8Unorm,
                               WGPUTextureUsage_StorageBinding, 128, 96)};
  constexpr uint32_t kRead = ZV_FFX_RESOURCE_STATE_COMPUTE_READ;
  auto through_binding = [&](const ZvCommandList& list) {
    // Rebuilt from zero on every frame, because that work is part of the cost being measured. The
    // header stays zero and the list travels as its own argument.
    ZvFfxDispatchUpscaleDesc desc{};
    desc.color = FfxResource(t.color.get(), kRead);
    desc.depth = FfxResource(t.depth.get(), kRead);
    desc.motion_vectors = FfxResource(t.motion.get(), kRead);
    desc.exposure = FfxResource(t.exposure.get(), kRead);
    desc.reactive = FfxResource(t.reactive.get(), kRead);
    desc.transparency_and_composition = FfxResource(t.transparency.get(), kRead);
    desc.output = FfxResource(t.output.get(), ZV_FFX_RESOURCE_STATE_UNORDERED_ACCESS);
    Fill(desc);
    return zantrel_host::FfxDispatchUpscale(api, context, list, desc).ok();
  };
  ZvFfxDispatchUpscaleDesc once{};
  // This path skips the wrapper, so the descriptor type has to be set by hand.
  once.header = {ZV_FFX_DESC_DISPATCH_UPSCALE, nullptr};
  once.color = FfxResource(t.color.get(), kRead);
  once.depth = FfxResource(t.depth.get(), kRead);
  once.motion_vectors = FfxResource(t.motion.get(), kRead);
  once.exposure = FfxResource(t.exposure.get(), kRead);
  once.reactive = FfxResource(t.reactive.get(), kRead);
  once.transparency_and_composition = FfxResource(t.transparency.get(), kRead);
  once.output = FfxResource(t.output.get(), ZV_FFX_RESOURCE_STATE_UNORDERED_ACCESS);
  Fill(once);
  auto direct = [&](const ZvCommandList& list) {
    // The one field that changes: each block has its own list, and the pointer from the previous
    // block is stale by now.
    once.command_list = &list;
    return api.dispatch(&context, &once.header) == ZV_FFX_OK;
  };

  // The descriptions alone: each reads six texture properties from WebGPU.
  ZvFfxResource sink{};
  auto descriptions_only = [&](const ZvCommandList&) {
    sink = FfxResource(t.color.get(), kRead);
    sink = FfxResource(t.depth.get(), kRead);
    sink = FfxResource(t.motion.get(), kRead);
    sink = FfxResource(t.exposure.get(), kRead);
    sink = FfxResource(t.reactive.get(), kRead);
    sink = FfxResource(t.transparency.get(), kRead);
    sink = FfxResource(t.output.get(), ZV_FFX_RESOURCE_STATE_UNORDERED_ACCESS);
    // Storing into a variable outside the lambda and testing it gives the seven results a use;
    // only the last one is checked.
    return sink.resource != nullptr;
  };

  bool failed = false;
  (void)Block(d, queue.get(), failed, direct);  // warm-up: pipeline made, caches filled
  std::vector<double> wrapped, plain, descriptions;
  // Taking the three kinds in turn spreads slow drift, such as clock speed changes, over all of
  // them instead of loading it onto one.
  for (int b = 0; b < kBlocks; ++b) {
    wrapped.push_back(Block(d, queue.get(), failed, through_binding));
    plain.push_back(Block(d, queue.get(), failed, direct));
    descriptions.push_back(Block(d, queue.get(), failed, descriptions_only));
  }
  zantrel_host::FfxDestroy(api, context);
  if (failed || dawn_error) {
    std::fprintf(stderr, "a dispatch failed\n");
    return 1;
  }
  const double w = Median(wrapped), p = Median(plain);
  std::printf("FSR wrapper (7 resource descriptions + dispatch): %.0f ns/frame (median of %d)\n",
              w, kBlocks);
  std::printf("stand-in ffxDispatch, descriptor built once:      %.0f ns/frame (median of %d)\n",
              p, kBlocks);
  std::printf("of which the 7 resource descriptions alone:       %.0f ns/frame\n",
              Median(descriptions));
  // The verdict uses the unrounded ratio: 1100 ns against 1000 ns is met, while 1.1004 prints as
  // 1.100x and is MISSED. A missed target still exits with 0.
  std::printf("ratio wrapper/direct: %.3fx (target <= 1.10x) %s\n", w / p,
              w / p <= 1.10 ? "met" : "MISSED");
  return 0;
}
