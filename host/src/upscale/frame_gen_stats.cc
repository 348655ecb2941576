// Frame generation's outward face: statistics, the query entry, the GPU-cost estimate and the
// exit report.
#include <cmath>
#include <span>
#include <utility>

#include "host/src/upscale/ffx_query.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/upscaler_stats.h"

namespace zantrel_host {
namespace {

constexpr size_t kRecent = 32;

// JSON has no NaN or infinity, so such a value becomes null, as the quantiles of an empty series
// do.
nlohmann::ordered_json Finite(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

std::span<const double> Recent(const std::vector<double>& series) {
  // Of 40 samples the span starts at 8; with 32 or fewer it is the whole series. It points into
  // `series`, which has to outlive it.
  const size_t from = series.size() > kRecent ? series.size() - kRecent : 0;
  return std::span<const double>(series).subspan(from);
}

// {"n", "median", "p95", "recent"}.
nlohmann::ordered_json GpuMsSummary(const std::vector<double>& series) {
  nlohmann::ordered_json summary = nlohmann::ordered_json::object();
  summary["n"] = series.size();
  summary["median"] = Finite(QuantileF64(series, 0.5));
  summary["p95"] = Finite(QuantileF64(series, 0.95));
  summary["recent"] = Finite(QuantileF64(Recent(series), 0.5));
  return summary;
}

// An empty series counts as 0 here, so that the sum in GpuCostMs stays a number.
double RecentMedianOrZero(const std::vector<double>& series) {
  return series.empty() ? 0.0 : QuantileF64(Recent(series), 0.5);
}

std::string HexId(uint64_t id) {
  // Enough for "0x", 16 digits and the closing zero; 255 becomes "0xff".
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
  return text;
}

nlohmann::ordered_json VersionEntries(const std::vector<FfxVersion>& versions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FfxVersion& version : versions) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = HexId(version.id);
    entry["name"] = version.name;
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace

nlohmann::ordered_json FrameGen::StatsJson(bool reset) {
  // Null without a swap chain, and also while the swap chain has no context, as after a resize.
  // The dispatch times are then null instead of a summary with n = 0.
  FrameGenContext* context = swapchain_ ? swapchain_->context.get() : nullptr;
  nlohmann::ordered_json stats = nlohmann::ordered_json::object();
  stats["enabled"] = enabled_;
  stats["provider"] = provider_;
  stats["dispatchGpuMs"] =
      context ? GpuMsSummary(context->ring.samples()) : nlohmann::ordered_json(nullptr);
  stats["prepareGpuMs"] = GpuMsSummary(prepare_gpu_ms_);
  stats["prepares"] = prepares_;
  stats["skipped"] = skipped_;
  stats["frameId"] = frame_id_;
  // Done after the summaries are built, so the answer still holds the samples it clears. The
  // counts are not reset.
  if (reset) {
    if (context) context->ring.ClearSamples();
    prepare_gpu_ms_.clear();
  }
  return stats;
}

nlohmann::ordered_json FrameGen::QueryJson(WGPUDevice device) {
  const std::vector<FfxVersion> versions =
      FfxVersions(ffx_->api, ZV_FFX_DESC_CREATE_FRAMEGEN, device);
  // On demand, the question is whether a swap chain could be made: that takes a provider version,
  // and a variant other than kWrap, which needs an existing swapchain to wrap. Otherwise one has
  // to be there already.
  const bool available = on_demand_ ? !versions.empty() && variant_ != FrameGenVariant::kWrap
                                    : swapchain_ != nullptr;
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["available"] = available;
  answer["enabled"] = enabled_;
  answer["swapchain"] = swapchain_ != nullptr;
  answer["variant"] = FrameGenVariantJsonName(variant_);
  answer["reason"] = reason_ ? nlohmann::ordered_json(*reason_) : nlohmann::ordered_json(nullptr);
  answer["versions"] = VersionEntries(versions);
  answer["swapchainVersions"] =
      VersionEntries(FfxVersions(ffx_->api, ZV_FFX_DESC_SWAPCHAIN_FOR_WINDOW, device));
  return answer;
}

std::optional<double> FrameGen::GpuCostMs() {
  // No context gives no estimate, which differs from 0, the estimate of a context without samples.
  if (!swapchain_ || !swapchain_->context) return std::nullopt;
  return RecentMedianOrZero(swapchain_->context->ring.samples()) +
         RecentMedianOrZero(prepare_gpu_ms_);
}

void FrameGen::ShutdownReport() {
  // The counts include every frame the swap chain was given, not only those shown by now.
  WaitForPresents();
  Print(upscale_msg::FgCallbacksLine(FramegenDispatchCallbacks(), FramegenPresentCallbacks()));
  // The flag falls first, and the result is dropped because the shutdown goes on either way.
  if (enabled_) {
    enabled_ = false;
    (void)Configure(false);
  }
  // The move empties swapchain_ before TearDown runs, so a second call finds nothing to tear down.
  if (std::unique_ptr<FrameGenSwapchainRecord> record = std::move(swapchain_)) {
    TearDown(std::move(record));
  }
  if (!prepare_gpu_ms_.empty()) {
    // Leaves out the first fifth as warm-up: 10 samples lose 2, fewer than 5 lose none.
    const std::span<const double> steady =
        std::span<const double>(prepare_gpu_ms_).subspan(prepare_gpu_ms_.size() / 5);
    Print(upscale_msg::FgPrepareLine(prepares_, QuantileF64(steady, 0.5),
                                     QuantileF64(steady, 0.95)));
  }
}

}  // namespace zantrel_host
