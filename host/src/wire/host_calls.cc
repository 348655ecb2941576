// The page's host calls: UP records (answered with {"t":"up"}), the per-frame UP_EVAL and FG_PREP
// records (no reply: their errors are WebGPU errors of the page), and the frame-generation switch
// that waits for a frame boundary.
#include <algorithm>
#include <bit>
#include <cmath>

#include "host/src/process/stderr_writer.h"
#include "host/src/product/update_state.h"
#include "host/src/presentation/latency.h"
#include "host/src/presentation/swapchain.h"
#include "host/src/wire/descriptor_reader.h"
#include "host/src/wire/json_record.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/reflex_options.h"
#include "host/src/wire/wire.h"

namespace zantrel_host::wire {

namespace {

// Record lengths in words, counting the opening word that the offsets given to Fixed and ReadWords
// leave out. The evaluation record is 1 + 7 ids + up to 74 floats, and in full 1 + 7 + 74 + 4
// guide ids + 32 floats = 118; the least length, 18, leaves 10 floats.
constexpr uint32_t kEvalMinWords = 18;
constexpr uint32_t kEvalGuidesWords = 118;
constexpr uint32_t kEvalScalarFloats = 74;
constexpr uint32_t kEvalAllFloats = 106;
constexpr uint32_t kPrepWords = 24;

// The host lacks the component: the page rejects with NotSupportedError.
zb::Error Missing(std::string_view text) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(text));
}
zb::Error Failed(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}
// A failure of another service that the page sees as an ordinary one whatever its kind.
zb::Error Ordinary(zb::Error error) {
  // The kind is what PostUpReply turns into "ns", so changing it keeps the message while the page
  // no longer sees the host as lacking something.
  error.kind = zb::ErrorKind::kInvalidInput;
  return error;
}

// A value of another type falls back just as a missing one does; the call does not fail.
std::string TextOf(const Json& args, std::string_view key, std::string_view fallback) {
  const Json* value = Member(args, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

std::optional<bool> BoolOf(const Json& args, std::string_view key) {
  const Json* value = Member(args, key);
  // None is kept apart from false, so kReflexSet can leave the pacer alone when the page names no
  // pace.
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// JSON has no infinity or NaN, so such figures go out as null.
Json FloatOrNull(float value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

zb::Result<WGPUTexture> LookupTexture(const Wire& wire, uint32_t id) {
  // The handle is borrowed from the slot, which goes on owning it.
  if (auto* slot = std::get_if<TextureSlot>(&wire.Slot(id))) return slot->texture.get();
  return Failed(msg::NotATexture(id));
}
zb::Result<WGPUTexture> LookupOptionalTexture(const Wire& wire, uint32_t id) {
  // Id 0 is a valid way to say no texture; another id that is not a texture still fails.
  if (id == 0) return static_cast<WGPUTexture>(nullptr);
  return LookupTexture(wire, id);
}

}  // namespace

zb::Status Wire::UpRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<2>());
  TRY_ASSIGN(const Json args, ReadJsonRecord(r));
  // A call that fails is told in its reply, not in this status, which covers reading the record.
  up_call(words[0], words[1], args);
  return zb::Ok();
}

void Wire::up_call(uint32_t call, uint32_t token, const Json& args) {
  // fgSet answers at the frame boundary.
  if (call == static_cast<uint32_t>(UpCall::kFgSet)) {
    QueueFramegenSet(token, args);
    return;
  }
  // The call runs before the token is looked at: token 0 asks for its effect without a reply, and
  // an error is then dropped.
  zb::Result<Json> result = RunUpCall(call, args);
  if (token == 0) return;
  PostUpReply(token, result);
}

void Wire::PostUpReply(uint32_t token, const zb::Result<Json>& result) {
  Json reply;
  reply["t"] = "up";
  reply["k"] = token;
  if (result.ok()) {
    reply["r"] = result.value();
  } else {
    reply["e"] = result.error().message;
    reply["ns"] = result.error().kind == zb::ErrorKind::kUnavailable;
  }
  PostJson(reply);
}

// Components may be absent: kQuery and kFgQuery then answer {available: false} as a normal result,
// while calls that cannot do without one fail through Missing, which sets "ns" in the reply.
zb::Result<Json> Wire::RunUpCall(uint32_t call, const Json& args) {
  const uint32_t id = ReadU32(args, "id", 0);
  UpscalerHost* upscalers = calls_.upscaler_host.get();
  FrameGen* frame_gen = calls_.frame_gen.get();
  const WGPUDevice device = device_.get();
  switch (static_cast<UpCall>(call)) {
    case UpCall::kQuery:
      if (upscalers == nullptr || device == nullptr) {
        return Json{{"available", false}, {"reason", msg::kNoUpscalerBackendReason}};
      }
      return upscalers->Query(device);
    case UpCall::kCreate: {
      if (upscalers == nullptr || device == nullptr || !queue_) {
        return Missing(msg::kNoUpscalerBackend);
      }
      UpscalerCreate create;
      // The struct's own defaults are the fallbacks, so a text field the page omits or mistypes
      // keeps its default.
      create.kind = TextOf(args, "kind", create.kind);
      create.mode = TextOf(args, "mode", create.mode);
      create.width = ReadU32(args, "w", 0);
      create.height = ReadU32(args, "h", 0);
      create.flags = ReadU32(args, "flags", 0);
      if (const Json* sharpness = Member(args, "sharpness"); sharpness && sharpness->is_number()) {
        create.sharpness = sharpness->get<double>();
      }
      create.preset = TextOf(args, "preset", create.preset);
      TRY_ASSIGN(Json made, upscalers->Create(device, queue_.get(), create));
      // Remembered only after a successful create, so that DestroyPageUpscalers can release what
      // the page leaves behind.
      calls_.page_upscalers.push_back(ReadU32(made, "id", 0));
      return made;
    }
    case UpCall::kStats: {
      if (upscalers == nullptr) return Missing(msg::kNoUpscalerBackend);
      zb::Result<Json> stats = upscalers->Stats(id);
      if (!stats.ok()) return Ordinary(std::move(stats).error());
      return stats;
    }
    case UpCall::kDestroy:
      if (upscalers == nullptr) return Missing(msg::kNoUpscalerBackend);
      // Forgotten first, so DestroyPageUpscalers does not destroy the same id again.
      std::erase(calls_.page_upscalers, id);
      upscalers->Destroy(id);
      return Json(nullptr);
    case UpCall::kReflexSet: {
      if (upscalers == nullptr) return Missing(msg::kNoUpscalerBackend);
      // Applied before the Reflex check, so the pacer setting holds even when the call then fails
      // for want of Reflex.
      if (const std::optional<bool> pace = BoolOf(args, "pace")) pacer_.set_enabled(*pace);
      const std::optional<uint64_t> mode = WholeNumber(Member(args, "mode"));
      // Clamped while still 64 bits wide: 7 becomes 2, and 4294967296 becomes 2 where narrowing
      // first would give 0. A missing or unsuitable mode is 0.
      const uint32_t reflex_mode = mode ? static_cast<uint32_t>(std::min<uint64_t>(*mode, 2)) : 0;
      const uint32_t limit_us = ReadU32(args, "frameLimitUs", 0);
      ReflexOptions* reflex = upscalers->reflex();
      if (reflex == nullptr) return Missing(msg::kReflexNeedsSl);
      if (zb::Status set = reflex->reflex_set_options(reflex_mode, limit_us); !set.ok()) {
        return Ordinary(std::move(set).error());
      }
      return Json(nullptr);
    }
    case UpCall::kReflexStats: {
      // Gate and pace are held by the wire, so they are reported even without an upscaler host.
      Json stats = upscalers != nullptr ? upscalers->ReflexStats() : Json{{"available", false}};
      stats["gate"] = presentation::LatencyReport(calls_.reflex_gate, false);
      stats["pace"] = pacer_.Report(false);
      return stats;
    }
    case UpCall::kFgQuery: {
      if (upscalers == nullptr || device == nullptr || frame_gen == nullptr) {
        return Json{{"available", false}, {"reason", msg::kFramegenNeedsFsr}};
      }
      Json query = upscalers->Query(device);
      // contains comes first because indexing a non-const object would add the key; value would
      // throw on a non-object, hence the type test.
      Json fsr = query.contains("frameGeneration") && query["frameGeneration"].is_object()
                     ? query["frameGeneration"].value("fsr", Json::object())
                     : Json::object();
      if (!fsr.is_object()) fsr = Json::object();
      fsr["proxy"] = FramegenProxy();
      return fsr;
    }
    case UpCall::kFgSet:
      return Failed(msg::UnknownUpCall(call));  // answered by QueueFramegenSet
    case UpCall::kFgStats: {
      const bool reset = BoolOf(args, "reset").value_or(false);
      // Without an own swapchain this is null, replaced below by an empty object so the wire's
      // figures can still be added.
      Json stats = args_.own_swapchain ? args_.own_swapchain->PresentStatsJson(reset) : Json();
      if (!stats.is_object()) stats = Json::object();
      stats["proxy"] = FramegenProxy();
      stats["live"] = frame_gen != nullptr && frame_gen->live();
      stats["limit"] = framegen_limit_;
      stats["limiterDrains"] = calls_.limiter_drains;
      stats["pipe"] = {{"on", ticks_.tick_pipe_on},
                       {"switches", ticks_.tick_pipe_switches},
                       {"cost50", FloatOrNull(ticks_.serial_cost_p50_ms)},
                       {"cost90", FloatOrNull(ticks_.serial_cost_p90_ms)}};
      stats["captureArmed"] = frame_gen != nullptr ? frame_gen->capture_count() : 0;
      stats["reflexGate"] = presentation::LatencyReport(calls_.reflex_gate, true);
      stats["pace"] = pacer_.Report(true);
      return stats;
    }
    case UpCall::kFgCapture: {
      if (frame_gen == nullptr) return Missing(msg::kFramegenNeedsFsr);
      const std::optional<uint64_t> count = WholeNumber(Member(args, "count"));
      // One call does both halves of a capture: a count above 0 arms it, and no count or 0 writes
      // out what was captured.
      if (count && *count != 0) {
        const uint32_t armed = static_cast<uint32_t>(*count);
        if (zb::Status status = frame_gen->arm_capture(armed); !status.ok()) {
          return Ordinary(std::move(status).error());
        }
        return Json{{"armed", armed}};
      }
      zb::Result<Json> written = frame_gen->write_captures();
      if (!written.ok()) return Ordinary(std::move(written).error());
      return written;
    }
    case UpCall::kUpdateState:
      if (!args_.page->OnAllowedOrigin()) return Missing(msg::kUpdateOffOrigin);
      return update_state_json();
    case UpCall::kUpdateRestart:
      if (!args_.page->OnAllowedOrigin()) return Missing(msg::kUpdateOffOrigin);
      return Json(update_restart());
  }
  // Reached by a number that matches no case, since the cast accepts values without an enumerator.
  return Failed(msg::UnknownUpCall(call));
}

bool Wire::FramegenProxy() const {
  return args_.own_swapchain != nullptr && args_.own_swapchain->framegen_flag();
}

void Wire::QueueFramegenSet(uint32_t token, const Json& args) {
  // One switch can be pending at a time. The newer one wins, and the older is answered with an
  // error so that its caller is not left waiting; without a token there is nothing to answer.
  if (calls_.pending_framegen && calls_.pending_framegen->token != 0) {
    PostUpReply(calls_.pending_framegen->token, Failed(std::string(msg::kFramegenSuperseded)));
  }
  PendingFramegen request;
  request.enabled = BoolOf(args, "enabled").value_or(false);
  request.flags = ReadU32(args, "flags", 0);
  request.limit = BoolOf(args, "limit").value_or(true);
  request.token = token;
  calls_.pending_framegen = request;
  // Between frames the switch happens now; during one, the present that ends it applies it.
  if (!canvas_texture_) framegen_set();
}

void Wire::framegen_set() {
  if (!calls_.pending_framegen) return;
  // Taken out before the switch, so a request is applied once and a later call finds nothing to
  // do.
  const PendingFramegen request = *std::exchange(calls_.pending_framegen, std::nullopt);
  zb::Result<Json> result = SwitchFramegen(request);
  WriteStderrLine(msg::FramegenSetLine(
      request.enabled, result.ok() ? msg::kFramegenSetOk : std::string_view(result.error().message)));
  // A request without a token has no reply to carry its error, so a failure goes through
  // ReportError instead.
  if (request.token != 0) {
    PostUpReply(request.token, result);
  } else if (!result.ok()) {
    ReportError(msg::FramegenError(result.error().message));
  }
}

zb::Result<Json> Wire::SwitchFramegen(const PendingFramegen& request) {
  FrameGen* frame_gen = calls_.frame_gen.get();
  if (frame_gen == nullptr || calls_.upscaler_host == nullptr) {
    return Missing(msg::kFramegenNeedsFsr);
  }
  if (!device_) return Failed(std::string(msg::kFramegenNoDevice));
  presentation::OwnSwapchain* own = args_.own_swapchain.get();
  if (!request.enabled) {
    if (own != nullptr) {
      if (zb::Status off = own->SetFramegen(false); !off.ok()) return Ordinary(std::move(off).error());
    }
    return Json{{"enabled", false}};
  }
  if (own != nullptr) {
    if (zb::Status on = own->SetFramegen(true); !on.ok()) return Ordinary(std::move(on).error());
  }
  zb::Result<Json> set = frame_gen->set(true, request.flags);
  if (!set.ok()) {
    // A failed switch leaves the plain swapchain in place.
    if (own != nullptr) (void)own->SetFramegen(false);
    return Ordinary(std::move(set).error());
  }
  // Stored only after both parts are on, so a failed request keeps the former limit.
  framegen_limit_ = request.limit;
  return set;
}

// Runs one upscaler evaluation from a record: upscaler id, four required and two optional
// textures, floats, and in a long record four optional guide textures with 32 more floats.
// Textures are looked up before Evaluate, so a bad id fails with nothing evaluated.
zb::Status Wire::UpEvalRecord(const RecordReader& r) {
  UpscalerHost* upscalers = calls_.upscaler_host.get();
  if (upscalers == nullptr) {
    return Failed(std::string(msg::kEvaluatePrefix) + std::string(msg::kNoUpscalerBackend));
  }
  // An evaluation is render work of the frame, as a submit is.
  LatencyMarker(false);
  if (r.len() < kEvalMinWords) return Failed(std::string(msg::kEvaluateRecord));
  TRY_ASSIGN(const auto ids, r.Fixed<7>());
  UpscalerTextures textures;
  for (size_t i = 0; i < 4; ++i) {
    TRY_ASSIGN(textures.textures[i], LookupTexture(*this, ids[1 + i]));
  }
  TRY_ASSIGN(textures.textures[UpscalerTextures::kReactive], LookupOptionalTexture(*this, ids[5]));
  TRY_ASSIGN(textures.textures[UpscalerTextures::kExposure], LookupOptionalTexture(*this, ids[6]));
  std::array<uint32_t, kEvalAllFloats> words{};
  // The least length, 18, keeps the subtraction from wrapping: 18 words give 10 floats, 50 give
  // 42, and 82 or more give 74.
  size_t count = std::min<size_t>(r.len() - 8, kEvalScalarFloats);
  TRY(r.ReadWords(7, std::span(words.data(), count)));
  if (r.len() >= kEvalGuidesWords) {
    TRY_ASSIGN(const auto guides, r.Fixed<4>(81));
    for (size_t i = 0; i < 4; ++i) {
      TRY_ASSIGN(textures.textures[UpscalerTextures::kNormalRoughness + i],
                 LookupOptionalTexture(*this, guides[i]));
    }
    // Offset 85 is 7 ids + 74 floats + 4 guide ids; the 32 values fill slots 74 to 105.
    TRY(r.ReadWords(85, std::span(words.data() + kEvalScalarFloats, kEvalAllFloats - kEvalScalarFloats)));
    count = kEvalAllFloats;
  }
  std::array<float, kEvalAllFloats> floats{};
  // The words are bit patterns of floats; a numeric conversion would turn 0x3F800000 into
  // 1065353216 instead of 1.0.
  for (size_t i = 0; i < count; ++i) floats[i] = std::bit_cast<float>(words[i]);
  // Evaluate gets just the floats the record carried, so the span's length, not trailing zeros,
  // tells how many were sent.
  if (zb::Status done = upscalers->Evaluate(ids[0], textures, std::span(floats.data(), count));
      !done.ok()) {
    return Failed(std::string(msg::kEvaluatePrefix) + done.error().message);
  }
  ++calls_.evaluates;
  return zb::Ok();
}

zb::Status Wire::FgPrepRecord(const RecordReader& r) {
  if (!calls_.frame_gen || !calls_.upscaler_host) {
    return Failed(std::string(msg::kPreparePrefix) + std::string(msg::kFramegenNeedsFsr));
  }
  if (r.len() < kPrepWords) return Failed(std::string(msg::kPrepareRecord));
  if (!device_) return Failed(std::string(msg::kNoDevice));
  if (!queue_) return Failed(std::string(msg::kNoQueue));
  // Reads 23 words: the two texture ids, then the camera floats from index 2.
  TRY_ASSIGN(const auto words, r.Fixed<kPrepWords - 1>());
  TRY_ASSIGN(const WGPUTexture depth, LookupTexture(*this, words[0]));
  TRY_ASSIGN(const WGPUTexture motion, LookupTexture(*this, words[1]));
  std::array<float, 21> floats{};
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = std::bit_cast<float>(words[2 + i]);
  if (zb::Status done = calls_.frame_gen->prepare(depth, motion, floats); !done.ok()) {
    return Failed(std::string(msg::kPreparePrefix) + done.error().message);
  }
  ++calls_.prepares;
  return zb::Ok();
}

void Wire::DestroyPageUpscalers() {
  // The list is emptied before the host is tested, so the ids are forgotten even when there is no
  // host to destroy them.
  std::vector<uint32_t> ids = std::exchange(calls_.page_upscalers, {});
  if (!calls_.upscaler_host) return;
  for (const uint32_t id : ids) calls_.upscaler_host->Destroy(id);
}

}  // namespace zantrel_host::wire
