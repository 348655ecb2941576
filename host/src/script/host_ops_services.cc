// The host operations whose bodies belong to the upscaler, presentation and product services.
// The upscaler ops reach the shared UpscalerHost in the op state (null when no vendor library
// loaded: NotSupportedError, except for the query and the Reflex statistics, which answer);
// frame generation is the registry's FrameGen (NotSupportedError without --fg or a page); the
// present statistics need the own swapchain, and the update state is product's (update_state.h).
// Arguments are converted first, as they will be when the services exist, so a wrong type
// still gives its TypeError.
#include <v8-primitive.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/src/product/update_state.h"
#include "host/src/script/host_ops_args.h"
#include "host/src/script/host_ops_entries.h"
#include "host/src/script/script_messages.h"
#include "host/src/script/upscaler_op_args.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/reflex.h"
#include "host/src/upscale/reflex_stats.h"
#include "host/src/upscale/streamline.h"
#include "host/src/upscale/upscaler_host.h"
#include "kestrine/hal_canvas.h"
#include "host/src/window/pump_links.h"

namespace zantrel_host::hostops {
namespace {

void ReturnText(zrt::OpCall& call, std::string_view text) {
  v8::Local<v8::String> value;
  if (!v8::String::NewFromUtf8(call.isolate(), text.data(), v8::NewStringType::kNormal,
                               static_cast<int>(text.size()))
           .ToLocal(&value)) {
    call.Throw(zrt::OpError::Generic(std::string(msg::kStringAllocFailed)));
    return;
  }
  call.Return(value);
}

// A failure of the upscaler registry: NotSupportedError when a backend is missing or refuses the
// device, Error otherwise.
zrt::OpError UpscalerError(const zb::Error& error) {
  if (error.kind == zb::ErrorKind::kUnavailable) {
    return zrt::OpError::Dom("NotSupportedError", error.message);
  }
  return zrt::OpError::Generic(error.message);
}


// Reflex's mode (above 2 is boost) and frame limit through Streamline: NotSupportedError without
// a registry or without Streamline; the driver's refusal is a plain Error.
std::optional<zrt::OpError> ApplyReflexOptions(const SharedUpscalerHost& shared, uint32_t mode,
                                               uint32_t frame_limit_us) {
  const zb::Result<UpscalerHost*> host = UpscalerUnavailable(shared);
  if (!host.ok()) return UpscalerError(host.error());
  Streamline* sl = host.value()->streamline().get();
  if (sl == nullptr) {
    return zrt::OpError::Dom("NotSupportedError", std::string(msg::kReflexNeedsSl));
  }
  const zb::Status set = ReflexSetOptions(*sl, std::min<uint32_t>(mode, 2), frame_limit_us);
  if (!set.ok()) return zrt::OpError::Generic(set.error().message);
  return std::nullopt;
}

// The shared host, or none with the NotSupportedError thrown.
UpscalerHost* HostOrThrow(zrt::OpCall& call) {
  zb::Result<UpscalerHost*> host = UpscalerUnavailable(call.state<SharedUpscalerHost>());
  if (!host.ok()) {
    call.Throw(UpscalerError(host.error()));
    return nullptr;
  }
  return host.value();
}

// The shared frame generation, or none with the NotSupportedError thrown: first for a missing
// registry, then for a registry without frame generation.
FrameGen* FrameGenOrThrow(zrt::OpCall& call) {
  UpscalerHost* host = HostOrThrow(call);
  if (host == nullptr) return nullptr;
  if (!host->framegen()) {
    call.Throw(zrt::OpError::Dom("NotSupportedError", std::string(upscale_msg::kFgNeedsFg)));
    return nullptr;
  }
  return host->framegen().get();
}

// The device of a GPUDevice argument, with its drain; none for any other value.
std::optional<UpscalerDevice> DeviceArg(zrt::OpCall& call, int index) {
  std::optional<kestrine::hal_canvas::HostDeviceHandle> handle =
      kestrine::hal_canvas::GpuDeviceForHost(call.isolate(), call[index]);
  if (!handle) return std::nullopt;
  UpscalerDevice device;
  wgpuInstanceAddRef(handle->instance->get());
  device.instance = zplatform::gpu::InstanceHandle(handle->instance->get());
  device.device = std::move(handle->device);
  device.queue = std::move(handle->queue);
  device.device_sync = std::move(handle->host_device_sync);
  return device;
}

// A GPUTexture argument with its destroyed mark; none (Error thrown) for any other value.
std::optional<UpscalerTexture> TextureArg(zrt::OpCall& call, int index, std::string_view label) {
  std::optional<kestrine::hal_canvas::HostTextureHandle> handle =
      kestrine::hal_canvas::GpuTextureForHost(call[index]);
  if (!handle) {
    call.Throw(zrt::OpError::Generic(msg::NotATexture(label)));
    return std::nullopt;
  }
  return UpscalerTexture{std::move(handle->texture), handle->destroyed, std::move(handle->label)};
}

// null and undefined give no texture; anything else as TextureArg. False when it threw.
bool OptionalTextureArg(zrt::OpCall& call, int index, std::string_view label,
                        UpscalerTexture& out) {
  if (call[index]->IsNullOrUndefined()) return true;
  std::optional<UpscalerTexture> texture = TextureArg(call, index, label);
  if (!texture) return false;
  out = std::move(*texture);
  return true;
}

}  // namespace

void UpscalerQuery(zrt::OpCall& call) {
  const SharedUpscalerHost& host = call.state<SharedUpscalerHost>();
  if (!host) {
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["available"] = false;
    answer["reason"] = upscale_msg::kNoUpscalerBackendShort;
    ReturnText(call, answer.dump());
    return;
  }
  const std::optional<kestrine::hal_canvas::HostDeviceHandle> device =
      kestrine::hal_canvas::GpuDeviceForHost(call.isolate(), call[0]);
  if (!device) {
    call.Throw(zrt::OpError::Generic(std::string(msg::kUpscalerQueryNotDevice)));
    return;
  }
  ReturnText(call, host->Query(device->device.get()).dump());
}

void UpscalerCreate(zrt::OpCall& call) {
  // device, kind, mode, output width, output height, flags, sharpness, preset
  UpscalerCreateArgs args;
  args.kind = TextOrEmpty(call, 1);
  args.mode = TextOrEmpty(call, 2);
  const std::optional<uint32_t> width = U32Arg(call, 3);
  if (!width) return;
  const std::optional<uint32_t> height = U32Arg(call, 4);
  if (!height) return;
  const std::optional<uint32_t> flags = U32Arg(call, 5);
  if (!flags) return;
  const std::optional<double> sharpness = F64OrBigIntArg(call, 6);
  if (!sharpness) return;
  args.preset = TextOrEmpty(call, 7);
  args.width = *width;
  args.height = *height;
  args.flags = *flags;
  args.sharpness = *sharpness;
  UpscalerHost* host = HostOrThrow(call);
  if (host == nullptr) return;
  std::optional<UpscalerDevice> device = DeviceArg(call, 0);
  if (!device) {
    call.Throw(zrt::OpError::Generic(std::string(msg::kCreateNotDevice)));
    return;
  }
  zb::Result<nlohmann::ordered_json> made = host->Create(std::move(*device), args);
  if (!made.ok()) {
    call.Throw(UpscalerError(made.error()));
    return;
  }
  ReturnText(call, made.value().dump());
}

void UpscalerEvaluate(zrt::OpCall& call) {
  // id, color, depth, motion, output, reactive, exposure, params
  const std::optional<uint32_t> id = U32Arg(call, 0);
  if (!id) return;
  const std::optional<EvalParams> params = EvalParamsArg(call, 7);
  if (!params) return;
  UpscalerHost* host = HostOrThrow(call);
  if (host == nullptr) return;
  using Index = UpscalerEvalTextures::Index;
  UpscalerEvalTextures textures;
  static constexpr std::pair<Index, std::string_view> kRequired[] = {
      {Index::kColor, "evaluate: color"},
      {Index::kDepth, "evaluate: depth"},
      {Index::kMotion, "evaluate: motion"},
      {Index::kOutput, "evaluate: output"}};
  int argument = 1;
  for (const auto& [index, label] : kRequired) {
    std::optional<UpscalerTexture> texture = TextureArg(call, argument++, label);
    if (!texture) return;
    textures.textures[index] = std::move(*texture);
  }
  if (!OptionalTextureArg(call, 5, "evaluate: reactive", textures.textures[Index::kReactive]) ||
      !OptionalTextureArg(call, 6, "evaluate: exposure", textures.textures[Index::kExposure])) {
    return;
  }
  const zb::Status status = host->Evaluate(
      *id, std::move(textures), std::span<const float>(params->floats.data(), params->count));
  if (!status.ok()) {
    call.Throw(zrt::OpError::Generic(std::string(msg::kEvaluatePrefix) + status.error().message));
  }
}

void UpscalerDestroy(zrt::OpCall& call) {
  const std::optional<uint32_t> id = U32Arg(call, 0);
  if (!id) return;
  UpscalerHost* host = HostOrThrow(call);
  if (host == nullptr) return;
  host->Destroy(*id);
  call.ReturnNull();
}

void UpscalerDestroyFast(zrt::FastCall& call, uint32_t id) {
  zb::Result<UpscalerHost*> host = UpscalerUnavailable(call.state<SharedUpscalerHost>());
  if (!host.ok()) {
    call.Throw(UpscalerError(host.error()));
    return;
  }
  host.value()->Destroy(id);
}

void UpscalerStats(zrt::OpCall& call) {
  const std::optional<uint32_t> id = U32Arg(call, 0);
  if (!id) return;
  const zb::Result<UpscalerHost*> host = UpscalerUnavailable(call.state<SharedUpscalerHost>());
  if (!host.ok()) {
    call.Throw(UpscalerError(host.error()));
    return;
  }
  const zb::Result<nlohmann::ordered_json> stats = host.value()->Stats(*id);
  if (!stats.ok()) {
    call.Throw(UpscalerError(stats.error()));
    return;
  }
  ReturnText(call, stats->dump());
}

void ReflexSet(zrt::OpCall& call) {
  const std::optional<uint32_t> mode = U32Arg(call, 0);
  if (!mode) return;
  const std::optional<uint32_t> frame_limit_us = U32Arg(call, 1);
  if (!frame_limit_us) return;
  if (std::optional<zrt::OpError> error =
          ApplyReflexOptions(call.state<SharedUpscalerHost>(), *mode, *frame_limit_us)) {
    call.Throw(std::move(*error));
  }
}

void ReflexSetFast(zrt::FastCall& call, uint32_t mode, uint32_t frame_limit_us) {
  if (std::optional<zrt::OpError> error =
          ApplyReflexOptions(call.state<SharedUpscalerHost>(), mode, frame_limit_us)) {
    call.Throw(std::move(*error));
  }
}

void ReflexStats(zrt::OpCall& call) {
  const SharedUpscalerHost& host = call.state<SharedUpscalerHost>();
  ReturnText(call, zantrel_host::ReflexStats(host ? host->streamline().get() : nullptr).dump());
}

void FramegenSet(zrt::OpCall& call) {
  // device, enabled, flags
  const std::optional<uint32_t> flags = FramegenFlagsArg(call, 2);
  if (!flags) return;
  const bool enabled = call[1]->IsTrue();
  FrameGen* frame_gen = FrameGenOrThrow(call);
  if (frame_gen == nullptr) return;
  std::optional<UpscalerDevice> device = DeviceArg(call, 0);
  if (!device) {
    call.Throw(zrt::OpError::Generic(std::string(msg::kFramegenSetNotDevice)));
    return;
  }
  zb::Result<nlohmann::ordered_json> answer =
      frame_gen->Set(*call.state<SharedUpscalerHost>(), *device, enabled, *flags);
  if (!answer.ok()) {
    call.Throw(zrt::OpError::Generic(answer.error().message));
    return;
  }
  ReturnText(call, answer->dump());
}

void FramegenPrepare(zrt::OpCall& call) {
  // device, depth, motion, params
  FrameGen* frame_gen = FrameGenOrThrow(call);
  if (frame_gen == nullptr) return;
  const std::optional<std::array<float, kFramegenParamFloats>> params = FramegenParamsArg(call, 3);
  if (!params) return;
  std::optional<UpscalerDevice> device = DeviceArg(call, 0);
  if (!device) {
    call.Throw(zrt::OpError::Generic(std::string(msg::kPrepareNotDevice)));
    return;
  }
  std::optional<UpscalerTexture> depth = TextureArg(call, 1, msg::kPrepareDepth);
  if (!depth) return;
  std::optional<UpscalerTexture> motion = TextureArg(call, 2, msg::kPrepareMotion);
  if (!motion) return;
  const zb::Status prepared =
      frame_gen->Prepare(*call.state<SharedUpscalerHost>(), *device, *depth, *motion, *params);
  if (!prepared.ok()) {
    call.Throw(zrt::OpError::Generic(std::string(msg::kPreparePrefix) + prepared.error().message));
  }
}

void PresentStats(zrt::OpCall& call) {
  const bool reset = BoolArg(call, 0);
  const auto& own = call.state<std::shared_ptr<OwnSwapchainLink>>();
  if (!own) {
    ReturnText(call, msg::kPresentStatsOwnOnly);
    return;
  }
  const std::optional<nlohmann::ordered_json> stats = own->PresentStatsJson(reset);
  ReturnText(call, stats ? stats->dump() : std::string("null"));
}

void UpdateState(zrt::OpCall& call) { ReturnText(call, update_state_json().dump()); }

void UpdateRestart(zrt::OpCall& call) { call.Return(update_restart()); }

bool UpdateRestartFast(zrt::FastCall&) { return update_restart(); }

}  // namespace zantrel_host::hostops
