// Frame generation through the signed FidelityFX stand-ins, driven as the host drives it: a swap
// chain made by the binding's wrappers, a frame-generation context configured each frame with
// recording callbacks, a prepare and a present per real frame. The callbacks do what the host's
// do (the present callback copies the frame into the swap chain's buffer, the dispatch callback
// passes its descriptor on to ffxDispatch) and record what they were handed, on which thread.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/src/upscale/ffx.h"
#include "host/src/upscale/ffx_swapchain.h"
#include "platform/gpu/handle.h"

namespace zantrel_host {

// One present-callback call, as recorded.
struct ShownFrame {
  bool generated = false;
  uint64_t frame_id = 0;
  std::string thread;
  uint32_t width = 0;  // of the frame's back buffer
};

class FramegenRecorder {
 public:
  // Called in the present callback with the frame's back buffer and the callback's encoder, after
  // the copy into the swap chain's buffer.
  using OnShow = std::function<void(const ZvFfxPresentCallbackDesc& desc)>;

  FramegenRecorder(const FfxApi& api, ZvFfxContext* framegen) : api_(api), framegen_(framegen) {}

  void set_on_show(OnShow on_show) { on_show_ = std::move(on_show); }

  // The configuration of frame `frame_id` (ffxConfigure's descriptor, callbacks bound).
  ZvFfxConfigureFramegenDesc Configure(ZvPresentTarget* swapchain, bool enabled,
                                       uint64_t frame_id) {
    ZvFfxConfigureFramegenDesc desc{};
    desc.swapchain = swapchain;
    desc.present_callback = &FramegenRecorder::PresentCallback;
    desc.present_user_data = this;
    desc.framegen_callback = &FramegenRecorder::DispatchCallback;
    desc.framegen_user_data = this;
    desc.enabled = enabled;
    desc.frame_id = frame_id;
    return desc;
  }

  std::vector<ShownFrame> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::string> dispatch_threads() {
    std::lock_guard lock(mutex_);
    return dispatch_threads_;
  }

 private:
  static std::string ThreadName() {
    char name[32] = "?";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
  }

  static int32_t PresentCallback(ZvFfxPresentCallbackDesc* desc, void* data) {
    auto* self = static_cast<FramegenRecorder*>(data);
    if (desc->command_list == nullptr) return 1;
    WGPUTexture from = desc->current_back_buffer.resource;
    WGPUTexture to = desc->output_swapchain_buffer.resource;
    WGPUTexelCopyTextureInfo source{};
    source.texture = from;
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyTextureInfo destination{};
    destination.texture = to;
    destination.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D size{wgpuTextureGetWidth(from), wgpuTextureGetHeight(from), 1};
    wgpuCommandEncoderCopyTextureToTexture(desc->command_list->encoder, &source, &destination,
                                           &size);
    if (self->on_show_) self->on_show_(*desc);
    std::lock_guard lock(self->mutex_);
    self->shown_.push_back(
        {desc->is_generated_frame, desc->frame_id, ThreadName(), wgpuTextureGetWidth(from)});
    return 0;
  }

  static int32_t DispatchCallback(ZvFfxDispatchFramegenDesc* desc, void* data) {
    auto* self = static_cast<FramegenRecorder*>(data);
    {
      std::lock_guard lock(self->mutex_);
      self->dispatch_threads_.push_back(ThreadName());
    }
    return self->api_.dispatch(self->framegen_, &desc->header);
  }

  const FfxApi& api_;
  ZvFfxContext* framegen_;
  OnShow on_show_;
  std::mutex mutex_;
  std::vector<ShownFrame> shown_;              // guarded by mutex_
  std::vector<std::string> dispatch_threads_;  // guarded by mutex_
};

// Takes every signal the swap chain's frame-latency object holds now.
inline uint32_t TakeLatencySignals(zpresent::SwapchainTarget& swapchain) {
  uint32_t taken = 0;
  while (swapchain.FrameLatencyWaitable().TryTake()) ++taken;
  return taken;
}

}  // namespace zantrel_host
