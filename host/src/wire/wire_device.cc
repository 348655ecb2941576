// The page's adapter and device: the instance and adapter made on the first "adapter" message
// and kept for the wire's life, the device made on a "device" message and replaced after a
// loss. Requests are Dawn futures waited on the main thread, within platform/gpu's bound.
#include <cstdio>

#include "base/line_escape.h"
#include "host/src/presentation/swapchain.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/wire/device_request.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/wire.h"
#include "platform/gpu/features.h"
#include "platform/gpu/instance.h"
#include "webgpu/limits_json.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

namespace {

// "0x" and at least four lower-case hex digits.
std::string PciId(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", id);
  return text;
}

Json InfoJson(const gpu::AdapterInfo& info) {
  Json out;
  out["vendor"] = PciId(info.vendor_id);
  out["architecture"] = "";
  out["device"] = PciId(info.device_id);
  out["description"] = info.device;
  return out;
}

AdapterFacts FactsOf(WGPUAdapter adapter, const gpu::AdapterInfo& info) {
  AdapterFacts facts;
  facts.features = zwebgpu::FeatureWordsOfDawn(gpu::AdapterFeatures(adapter));
  facts.vendor_id = info.vendor_id;
  facts.type = info.adapter_type;
  return facts;
}

Json Names(const std::vector<std::string_view>& names) {
  Json out = Json::array();
  for (std::string_view name : names) out.push_back(name);
  return out;
}

const Json& Member(const Json& message, std::string_view name) {
  static const Json kAbsent;
  if (!message.is_object()) return kAbsent;
  auto found = message.find(name);
  return found == message.end() ? kAbsent : *found;
}

}  // namespace

zb::Status Wire::EnsureAdapter(std::string_view power_preference) {
  if (!instance_) {
    // The variable chooses a shader compiler of a back end this build does not have; it is read
    // as the other platforms read it and changes nothing.
    if (args_.env) (void)args_.env("KESTRINE_DXC_PATH");
    TRY_ASSIGN(instance_, gpu::CreateInstance());
  }
  if (!adapter_) {
    gpu::AdapterPreferences preferences;
    preferences.power_preference = AdapterPowerPreference(power_preference, args_.high_performance);
    preferences.force_fallback_adapter = false;
    TRY_ASSIGN(adapter_, gpu::RequestAdapter(instance_.get(), args_.backend, preferences));
  }
  return zb::Ok();
}

void Wire::request_adapter(const Json& token, std::string_view power_preference) {
  Json reply;
  reply["t"] = "adapter";
  reply["k"] = token;
  zb::Status ready = EnsureAdapter(power_preference);
  zb::Result<gpu::AdapterInfo> info = ready.ok() ? gpu::GetAdapterInfo(adapter_.get())
                                                 : zb::Result<gpu::AdapterInfo>(ready.error());
  if (!info.ok()) {
    reply["error"] = info.error().message;
    PostJson(reply);
    return;
  }
  WriteStderrLine(
      msg::AdapterLine(zb::EscapeLine(info->device), gpu::BackendTypeName(info->backend_type)));
  reply["info"] = InfoJson(*info);
  reply["features"] =
      Names(AdapterFeatureNames(args_.env, OfferedFeatures(FactsOf(adapter_.get(), *info))));
  reply["limits"] = zwebgpu::LimitsToJson(ReportedLimits(zwebgpu::AdapterLimits(adapter_.get())));
  PostJson(reply);
}

void Wire::request_device(const Json& token, const Json& message) {
  Json reply;
  reply["t"] = "device";
  reply["k"] = token;
  if (!instance_ || !adapter_) {
    reply["error"] = msg::kNoAdapter;
    PostJson(reply);
    return;
  }
  if (device_lost_) ReplaceDevice();
  // A live device is the page's whatever this message asks: a reloaded page gets it back.
  if (!device_) {
    zb::Status made = MakeDevice(message);
    if (!made.ok()) {
      reply["error"] = made.error().message;
      PostJson(reply);
      return;
    }
  }
  reply["limits"] = zwebgpu::LimitsToJson(ReportedLimits(zwebgpu::DeviceLimits(device_.get())));
  reply["features"] = Names(AdapterFeatureNames(
      args_.env, zwebgpu::FeatureWordsOfDawn(gpu::DeviceFeatures(device_.get()))));
  PostJson(reply);
}

zb::Status Wire::MakeDevice(const Json& message) {
  gpu::AdapterInfo info;
  TRY_ASSIGN(info, gpu::GetAdapterInfo(adapter_.get()));
  zwebgpu::FeatureWords features;
  TRY_ASSIGN(features,
             RequestedFeatures(Member(message, "features"), FactsOf(adapter_.get(), info)));
  zwebgpu::LimitsRecord limits;
  TRY_ASSIGN(limits, RequestedLimits(Member(message, "limits")));
  // Ray queries were refused above: this Dawn has no such feature, so the acceleration-structure
  // limits are never the adapter's and no experimental switch is needed.

  gpu::DeviceOptions options;
  options.features = zwebgpu::DawnFeaturesOf(features);
  // The limits Dawn lacks were read and checked; they have nothing to be passed to.
  options.required_limits = zwebgpu::DawnLimitsOf(limits);
  options.hooks = DeviceHooks();
  options.library_checks_features = true;
  TRY_ASSIGN(made_device_, gpu::CreateDevice(instance_.get(), adapter_.get(), std::move(options)));
  wgpuDeviceAddRef(made_device_.get());
  device_ = gpu::DeviceHandle(made_device_.get());
  queue_ = gpu::QueueHandle(wgpuDeviceGetQueue(device_.get()));
  device_lost_ = false;
  StartPollThread();
  return zb::Ok();
}

void Wire::ReplaceDevice() {
  // What the page's upscalers, frame generation and canvas left.
  DestroyPageUpscalers();
  if (calls_.upscaler_host) calls_.upscaler_host->DropQueue();
  calls_.pending_framegen.reset();
  framegen_limit_ = true;
  if (args_.own_swapchain) {
    args_.own_swapchain->DropFramegenSwapchain();
    args_.own_swapchain->Unconfigure();
  }
  // No job of the old device may still be writing into a slot that is about to go.
  for (uint32_t id = 0; id < id_table_.size(); ++id) AwaitPipeJob(id);
  // Pending popErrorScope answers of the old device are never given.
  scope_replies_.clear();
  unscoped_jobs_.clear();
  ResetPipelineState();
  scopes_.clear();
  for (auto& deferred : std::exchange(deferred_releases_, {}))
    ReleaseSlot(std::move(deferred.first));
  id_table_.Clear([this](WireSlot&& slot) { ReleaseSlot(std::move(slot)); });
  // The per-object records go with the objects, and the canvas has to be configured again.
  buffer_info_.clear();
  canvas_texture_.reset();
  canvas_views_.clear();
  // Maps and batched writes of the old device's buffers: their answers are never given.
  pending_maps_.clear();
  kept_maps_.clear();
  shadow_maps_.clear();
  write_batch_.copies.clear();
  write_batch_.staged_length = 0;
  canvas_.configured = false;

  // The old poller ends after its current poll; the hooks stop before the device goes.
  if (poll_futures_) poll_futures_->Close();
  if (poll_thread_.joinable()) poll_thread_.join();
  poll_futures_.reset();
  queue_.reset();
  made_device_.Close();
  device_.reset();
  device_lost_ = false;
}

}  // namespace zantrel_host::wire
