// The host operations whose bodies belong to the upscaler, presentation and product services.
// None of those services exists in this build, so each op gives what the host answers without
// them: the upscaler, Reflex and frame-generation ops throw NotSupportedError (no UpscalerHost),
// the present statistics need the own swapchain, and the update state is product's
// (update_state.h).
// Arguments are converted first, as they will be when the services exist, so a wrong type
// still gives its TypeError.
#include <v8-primitive.h>

#include <string>

#include <nlohmann/json.hpp>

#include "host/src/product/update_state.h"
#include "host/src/script/host_ops_args.h"
#include "host/src/script/host_ops_entries.h"
#include "host/src/script/script_messages.h"
#include "host/src/script/upscaler_op_args.h"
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

}  // namespace

void UpscalerQuery(zrt::OpCall& call) { call.Throw(NoUpscalerBackend()); }

void UpscalerCreate(zrt::OpCall& call) {
  // device, kind, mode, output width, output height, flags, sharpness, preset
  if (!U32Arg(call, 3) || !U32Arg(call, 4) || !U32Arg(call, 5)) return;
  if (!F64OrBigIntArg(call, 6)) return;
  call.Throw(NoUpscalerBackend());
}

void UpscalerEvaluate(zrt::OpCall& call) {
  // id, color, depth, motion, output, reactive, exposure, params
  if (!U32Arg(call, 0) || !EvalParamsArg(call, 7)) return;
  call.Throw(NoUpscalerBackend());
}

void UpscalerDestroy(zrt::OpCall& call) {
  if (!U32Arg(call, 0)) return;
  call.Throw(NoUpscalerBackend());
}

void UpscalerDestroyFast(zrt::FastCall& call, uint32_t) { call.Throw(NoUpscalerBackend()); }

void UpscalerStats(zrt::OpCall& call) {
  if (!U32Arg(call, 0)) return;
  call.Throw(NoUpscalerBackend());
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
