/*
 * Holds what the vendor upscalers share: the loaded bindings, one command queue and a map of
 * instances by id. `Queue` decides whether a device may be used and makes the queue for the first
 * one accepted; GPU times handed back by queue calls go through `RecordGpuSample` to the instance
 * or to frame generation. At exit `Shutdown` waits for the queue, releases the contexts, then
 * stops Streamline. Two busy flags, set through `Guard`, make nested use of the queue or the
 * registry a panic.
 */
#include "host/src/upscale/upscaler_host.h"

#include <utility>

#include "host/src/process/panic.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/upscaler_stats.h"
#include "platform/gpu/adapter.h"

namespace zantrel_host {

// The visitor has one overload per backend type, so a new alternative in the variant does not
// compile until it gets a name here.
std::string_view UpscalerKindName(const UpscalerBackend& backend) {
  struct Name {
    std::string_view operator()(const UpscalerDlss&) const { return "dlss"; }
    std::string_view operator()(const UpscalerDlssRr&) const { return "dlssrr"; }
    std::string_view operator()(const UpscalerFsr&) const { return "fsr"; }
    std::string_view operator()(const UpscalerXess&) const { return "xess"; }
  };
  return std::visit(Name{}, backend);
}

zb::Result<UpscalerHost*> UpscalerUnavailable(const SharedUpscalerHost& host) {
  if (!host) {
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         std::string(upscale_msg::kNoUpscalerBackend));
  }
  return host.get();
}

namespace {

// Undefined when the library cannot tell.
WGPUBackendType DeviceBackend(WGPUDevice device) {
  // The handle owns the adapter reference that the lookup returns and drops it on each return
  // path.
  zplatform::gpu::AdapterHandle adapter(device ? wgpuDeviceGetAdapter(device) : nullptr);
  if (!adapter) return WGPUBackendType_Undefined;
  const zb::Result<zplatform::gpu::AdapterInfo> info =
      zplatform::gpu::GetAdapterInfo(adapter.get());
  return info.ok() ? info->backend_type : WGPUBackendType_Undefined;
}

}  // namespace

UpscalerHost::Guard::Guard(bool& flag, std::string_view what) : flag_(flag) {
  if (flag_) Panic(upscale_msg::ReentrantUse(what));
  flag_ = true;
}

UpscalerHost::UpscalerHost(SharedStreamline streamline, SharedFfx ffx, SharedXess xess,
                           std::shared_ptr<FrameGen> framegen)
    : streamline_(std::move(streamline)),
      ffx_(std::move(ffx)),
      xess_(std::move(xess)),
      framegen_(std::move(framegen)),
      backend_of_(&DeviceBackend) {}

// Left to the compiler, members would go in reverse order of declaration, the instances before the
// queue; the explicit resets put the vendor links first and the queue ahead of the records.
UpscalerHost::~UpscalerHost() {
  framegen_.reset();
  streamline_.reset();
  ffx_.reset();
  xess_.reset();
  queue_.reset();
  instances_.clear();
  std::unordered_map<uint32_t, UpscalerInstance>().swap(instances_);
}

zb::Status UpscalerHost::Queue(WGPUDevice device) {
  const Guard guard = GuardQueue();
  // Asked on each call, so a device with the wrong back end is refused even when the queue exists.
  if (!UpscalerBackendAccepted(backend_of_(device))) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(upscale_msg::kNeedsDx12));
  }
  if (streamline_) TRY(streamline_->SetDevice(device));
  if (queue_) {
    // One queue per process: a second device's work would land on the first device's queue.
    if (queue_->device() != device) {
      return zb::MakeError(zb::ErrorKind::kUnavailable,
                           std::string(upscale_msg::kBoundToAnotherDevice));
    }
    return zb::Ok();
  }
  zb::Result<UpscalerQueue> made = UpscalerQueue::Create(device);
  if (!made.ok()) return std::move(made).error();
  queue_.emplace(std::move(made).value());
  return zb::Ok();
}

void UpscalerHost::DropQueue() {
  const Guard guard = GuardQueue();
  queue_.reset();
}

void UpscalerHost::RecordGpuSample(const std::optional<GpuTiming>& timing) {
  if (!timing) return;
  switch (timing->owner_kind) {
    case QueueOwnerKind::kUpscaler: {
      const auto found = instances_.find(timing->owner_id);
      // A sample can arrive after its instance was destroyed; `find` then misses and the time is
      // dropped.
      if (found != instances_.end()) PushSample(found->second.gpu_ms, timing->gpu_ms);
      return;
    }
    case QueueOwnerKind::kFrameGen:
      if (framegen_) framegen_->RecordPrepareSample(timing->gpu_ms);
      return;
  }
}

void UpscalerHost::Shutdown() {
  if (queue_) {
    const Guard guard = GuardQueue();
    // Work still on the GPU may use the contexts released below, so the wait comes first.
    queue_->WaitIdle();
  }
  {
    const Guard guard = GuardInstances();
    for (auto& [id, instance] : instances_) {
      // The line is skipped for an instance without GPU samples, but its context is still
      // released.
      if (!instance.gpu_ms.empty()) {
        WriteStderrLine(upscale_msg::UpscalerExitLine(id, InstanceSummary(instance).dump()));
      }
      if (auto* fsr = std::get_if<UpscalerFsr>(&instance.backend)) {
        if (ffx_) FfxDestroy(ffx_->api, fsr->context);
      } else if (auto* xess = std::get_if<UpscalerXess>(&instance.backend)) {
        if (xess_) XessDestroy(*xess_, xess->state);
      }
      // DLSS and DLSS-RR resources go with Streamline's shutdown.
    }
  }
  if (streamline_) streamline_->Shutdown();
}

}  // namespace zantrel_host
