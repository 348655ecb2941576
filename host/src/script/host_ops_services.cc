// The host operations whose bodies belong to the upscaler, presentation and product services.
// The upscaler ops reach the shared UpscalerHost in the op state (null when no vendor library
// loaded: NotSupportedError, except for the query, which answers). Reflex and frame generation
// are not built yet and throw NotSupportedError; the present statistics need the own swapchain,
// and the update state is product's (update_state.h).
// Arguments are converted first, as they will be when the services exist, so a wrong type
// still gives its TypeError.
#include <v8-primitive.h>

#include <string>

#include <nlohmann/json.hpp>

#include "host/src/product/update_state.h"
#include "host/src/script/host_ops_args.h"
#include "host/src/script/host_ops_entries.h"
#include "host/src/script/script_messages.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/upscaler_host.h"
#include "kestrine/hal_canvas.h"
#include "host/src/window/pump_links.h"

namespace zantrel_host::hostops {
namespace {

zrt::OpError NoUpscalerBackend() {
  return zrt::OpError::Dom("NotSupportedError", std::string(msg::kNoUpscalerBackend));
}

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
  if (!StringArg(call, 1) || !StringArg(call, 2)) return;
  if (!U32Arg(call, 3) || !U32Arg(call, 4) || !U32Arg(call, 5)) return;
  if (!F64Arg(call, 6) || !StringArg(call, 7)) return;
  call.Throw(NoUpscalerBackend());
}

void UpscalerEvaluate(zrt::OpCall& call) {
  if (!U32Arg(call, 0)) return;
  call.Throw(NoUpscalerBackend());
}

void UpscalerDestroy(zrt::OpCall& call) {
  if (!U32Arg(call, 0)) return;
  call.Throw(NoUpscalerBackend());
}

void UpscalerDestroyFast(zrt::FastCall& call, uint32_t) { call.Throw(NoUpscalerBackend()); }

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
  if (!U32Arg(call, 0) || !U32Arg(call, 1)) return;
  call.Throw(NoUpscalerBackend());
}

void ReflexSetFast(zrt::FastCall& call, uint32_t, uint32_t) { call.Throw(NoUpscalerBackend()); }

void ReflexStats(zrt::OpCall& call) { call.Throw(NoUpscalerBackend()); }

void FramegenSet(zrt::OpCall& call) {
  // device, enabled, flags
  if (!U32Arg(call, 2)) return;
  call.Throw(NoUpscalerBackend());
}

void FramegenPrepare(zrt::OpCall& call) { call.Throw(NoUpscalerBackend()); }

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
