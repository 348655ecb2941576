/*
 * Asks each vendor library that is present what it can do on one device and gathers the replies
 * into a JSON object. UpscalerHost::Query first needs a queue for the device; if that is refused,
 * the answer holds only "available": false and a reason. Streamline's features go through
 * FeatureStatus, and its two upscaler kinds also through KindWithStatus, which adds the modes. An
 * absent library leaves its keys out of "kinds" and "frameGeneration", while "reflex" and "pcl"
 * are then null.
 */
#include "host/src/upscale/upscaler_query.h"

#include <cstdio>
#include <memory>
#include <string>

#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/reflex.h"
#include "host/src/upscale/upscaler_host.h"

namespace zantrel_host {
namespace {

constexpr ZvSlResult kSlOk = 0;
// FeatureStatus starts from this code, so it is what gets reported when the support call could not
// be made.
constexpr ZvSlResult kSlErrorDeviceNotCreated = 5;

nlohmann::ordered_json ModeNames() {
  return nlohmann::ordered_json::array({"dlaa", "quality", "balanced", "performance", "ultra"});
}

// The modes are worked out before status is moved; after the move "supported" would no longer read
// as true and the list would come out empty.
nlohmann::ordered_json KindWithStatus(nlohmann::ordered_json status) {
  nlohmann::ordered_json kind = nlohmann::ordered_json::object();
  kind["modes"] = status["supported"] == true ? ModeNames() : nlohmann::ordered_json::array();
  kind["status"] = std::move(status);
  return kind;
}

nlohmann::ordered_json FgRefusal() {
  nlohmann::ordered_json refusal = nlohmann::ordered_json::object();
  refusal["available"] = false;
  refusal["reason"] = upscale_msg::kFgRefusalReason;
  return refusal;
}

}  // namespace

nlohmann::ordered_json FeatureStatus(Streamline& sl, ZvSlFeature feature) {
  bool supported = false;
  bool loaded = false;
  ZvSlResult result = kSlErrorDeviceNotCreated;
  const StreamlineExports& exports = sl.exports();
  if (sl.adapter_luid() && exports.is_feature_supported != nullptr) {
    ZvSlAdapterInfo info{};
    info.base = {nullptr, ZV_SL_ADAPTER_INFO, 1};
    info.luid = &*sl.adapter_luid();
    info.luid_size = sizeof(ZvLuid);
    // Replaces the starting code, so an unsupported feature reports the reason Streamline itself
    // gave.
    result = exports.is_feature_supported(feature, &info);
    if (result == kSlOk) {
      supported = true;
      bool is_loaded = false;
      // Asked only for a supported feature. If the export is missing or the call fails, loaded
      // stays false and no version is looked up.
      if (exports.is_feature_loaded != nullptr &&
          exports.is_feature_loaded(feature, &is_loaded) == kSlOk) {
        loaded = is_loaded;
      }
    }
  }
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  status["supported"] = supported;
  status["result"] = SlResultName(result);
  status["loaded"] = loaded;
  if (loaded) {
    if (auto versions = sl.FeatureVersion(feature)) {
      status["version"] = versions->streamline;
      status["ngx"] = versions->ngx;
    }
  }
  return status;
}

nlohmann::ordered_json IdNameListToJson(std::span<const FfxVersion> versions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FfxVersion& version : versions) {
    // Room for "0x", the 16 hex digits of a full 64-bit id and the closing zero. An id of 255
    // becomes "0xff". As a string it keeps all its bits in script, where numbers are exact only up
    // to 2^53.
    char id[2 + 16 + 1];
    std::snprintf(id, sizeof(id), "0x%llx", static_cast<unsigned long long>(version.id));
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = id;
    entry["name"] = version.name;
    list.push_back(std::move(entry));
  }
  return list;
}

nlohmann::ordered_json UpscalerHost::Query(WGPUDevice device) {
  const zb::Status made = Queue(device);
  if (!made.ok()) {
    nlohmann::ordered_json refused = nlohmann::ordered_json::object();
    refused["available"] = false;
    refused["reason"] = made.error().message;
    return refused;
  }
  WGPUDevice queue_device = nullptr;
  {
    // The guard covers just this read and is gone before the libraries are asked.
    const Guard guard = GuardQueue();
    queue_device = queue_->device();
  }

  nlohmann::ordered_json kinds = nlohmann::ordered_json::object();
  nlohmann::ordered_json frame_generation = nlohmann::ordered_json::object();
  // Stays null without Streamline, so the key is still in the answer.
  nlohmann::ordered_json reflex = nullptr;
  nlohmann::ordered_json pcl = nullptr;
  if (streamline_) {
    Streamline& sl = *streamline_;
    kinds["dlss"] = KindWithStatus(FeatureStatus(sl, kSlFeatureDlss));
    kinds["dlssrr"] = KindWithStatus(FeatureStatus(sl, kSlFeatureDlssRr));
    frame_generation["dlss-g"] = FeatureStatus(sl, kSlFeatureDlssG);
    const std::unique_ptr<ZvSlReflexState> state = ReflexGetState(sl);
    reflex = nlohmann::ordered_json::object();
    reflex["status"] = FeatureStatus(sl, kSlFeatureReflex);
    // With no Reflex state the two flags are null, which a page can tell apart from a plain false.
    reflex["lowLatencyAvailable"] =
        state ? nlohmann::ordered_json(state->low_latency_available) : nullptr;
    reflex["latencyReportAvailable"] =
        state ? nlohmann::ordered_json(state->latency_report_available) : nullptr;
    pcl = FeatureStatus(sl, kSlFeaturePcl);
  }
  if (ffx_) {
    const std::vector<FfxVersion> versions =
        FfxVersions(ffx_->api, ZV_FFX_DESC_CREATE_UPSCALE, queue_device);
    nlohmann::ordered_json fsr = nlohmann::ordered_json::object();
    // FSR has no support flag here: an empty version list means no modes, though the "fsr" entry
    // remains.
    fsr["modes"] = versions.empty() ? nlohmann::ordered_json::array() : ModeNames();
    fsr["versions"] = IdNameListToJson(versions);
    kinds["fsr"] = std::move(fsr);
    frame_generation["fsr"] = framegen_ ? framegen_->QueryJson(queue_device) : FgRefusal();
  }
  if (xess_) kinds["xess"] = xess_->QueryJson(queue_device);

  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  // True means the device has a queue, not that an upscaler works: with no library present,
  // "kinds" is an empty object.
  answer["available"] = true;
  answer["kinds"] = std::move(kinds);
  answer["frameGeneration"] = std::move(frame_generation);
  answer["reflex"] = std::move(reflex);
  answer["pcl"] = std::move(pcl);
  return answer;
}

}  // namespace zantrel_host
