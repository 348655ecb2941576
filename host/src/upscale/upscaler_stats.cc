/*
 * Turns an upscaler instance's histories of GPU and CPU milliseconds into JSON and adds the memory
 * figures that its vendor library reports. Stats finds the instance under the instance guard,
 * builds the shared summary, asks the binding that matches the instance's backend, and last adds
 * frame generation's cost if there is one. The windows are views into the instance's own vectors,
 * while the quantiles sort copies. A memory figure that cannot be had becomes null and does not
 * fail the call; an unknown id does.
 */
#include "host/src/upscale/upscaler_stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "host/src/presentation/scanout_tracker.h"
#include "host/src/process/panic.h"
#include "host/src/upscale/ffx_query.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/upscaler_host.h"

namespace zantrel_host {
namespace {

// A megabyte here is 1024 x 1024 bytes, so 1,572,864 bytes are reported as 1.5.
constexpr double kBytesPerMb = 1048576.0;
constexpr size_t kRecentSamples = 32;

// JSON has no NaN or infinity. Turning them into null here makes the value itself null, not just
// its written text.
nlohmann::ordered_json Finite(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// Null means the size is unknown; a known size of zero stays 0.0.
nlohmann::ordered_json Megabytes(std::optional<uint64_t> bytes) {
  if (!bytes) return nullptr;
  return static_cast<double>(*bytes) / kBytesPerMb;
}

nlohmann::ordered_json SizeJson(UpscalerSize size) {
  return nlohmann::ordered_json::array({size.width, size.height});
}

// The history without its oldest fifth.
std::span<const double> SteadyWindow(const std::vector<double>& history) {
  // The division is whole, so fewer than five samples lose none and ten lose two. The result is a
  // view: the history must outlive it and not grow while it is in use.
  return std::span<const double>(history).subspan(history.size() / 5);
}

// Asks the state function of DLSS or, with `rr`, of DLSS-RR for one viewport, which Stats names by
// the instance id. There is no value when the function was not loaded or returns anything but 0.
std::optional<uint64_t> DlssVram(Streamline& sl, bool rr, uint32_t viewport) {
  const StreamlineFeatureFunctions& f = sl.features();
  const auto query = rr ? f.dlssd_get_state : f.dlss_get_state;
  if (query == nullptr) return std::nullopt;
  ZvSlViewportHandle handle{};
  handle.base = {nullptr, ZV_SL_VIEWPORT_HANDLE, 1};
  handle.viewport = viewport;
  ZvSlDlssState state{};
  state.base = {nullptr, ZV_SL_DLSS_STATE, 1};
  if (query(&handle, &state) != 0) return std::nullopt;
  return state.estimated_vram_bytes;
}

}  // namespace

// Sorts a copy because the histories must stay in order of arrival, on which the steady and recent
// windows depend.
double QuantileF64(std::span<const double> series, double q) {
  std::vector<double> sorted(series.begin(), series.end());
  std::stable_sort(sorted.begin(), sorted.end());
  return presentation::SortedQuantile(sorted, q);
}

nlohmann::ordered_json InstanceSummary(const UpscalerInstance& instance) {
  // Keys are written in the order they are first assigned, so moving an assignment below changes
  // the output text.
  nlohmann::ordered_json summary = nlohmann::ordered_json::object();
  if (const auto* fsr = std::get_if<UpscalerFsr>(&instance.backend)) {
    summary["kind"] = "fsr (" + fsr->provider_version + ")";
  } else {
    summary["kind"] = UpscalerKindName(instance.backend);
  }
  summary["evaluates"] = instance.evaluates;
  summary["renderSize"] = SizeJson(instance.render_size);
  summary["outputSize"] = SizeJson(instance.output_size);

  const std::span<const double> gpu = SteadyWindow(instance.gpu_ms);
  // Taken from the whole history, not the steady window. The minimum keeps the unsigned offset
  // from wrapping: 40 samples start at 8, while 10 samples start at 0.
  const std::span<const double> recent =
      std::span<const double>(instance.gpu_ms)
          .subspan(instance.gpu_ms.size() - std::min(kRecentSamples, instance.gpu_ms.size()));
  const double sum = std::accumulate(gpu.begin(), gpu.end(), 0.0);
  nlohmann::ordered_json gpu_json = nlohmann::ordered_json::object();
  gpu_json["samples"] = gpu.size();
  gpu_json["median"] = Finite(QuantileF64(gpu, 0.5));
  gpu_json["p95"] = Finite(QuantileF64(gpu, 0.95));
  gpu_json["recent"] = Finite(QuantileF64(recent, 0.5));
  // An empty window divides 0 by 1, so its average is 0 while its quantiles are null.
  gpu_json["avg"] = Finite(sum / static_cast<double>(std::max<size_t>(gpu.size(), 1)));
  summary["gpuMs"] = std::move(gpu_json);

  const std::span<const double> cpu = SteadyWindow(instance.cpu_ms);
  nlohmann::ordered_json cpu_json = nlohmann::ordered_json::object();
  cpu_json["median"] = Finite(QuantileF64(cpu, 0.5));
  cpu_json["p95"] = Finite(QuantileF64(cpu, 0.95));
  summary["cpuMs"] = std::move(cpu_json);
  return summary;
}

zb::Result<nlohmann::ordered_json> UpscalerHost::Stats(uint32_t id) {
  // Held to the end, because `instance` is a reference into the map that it guards.
  const Guard guard = GuardInstances();
  const auto found = instances_.find(id);
  if (found == instances_.end()) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(upscale_msg::kStatsDestroyed));
  }
  UpscalerInstance& instance = found->second;
  nlohmann::ordered_json stats = InstanceSummary(instance);
  // An instance exists only while its kind's binding is loaded.
  if (std::holds_alternative<UpscalerDlss>(instance.backend)) {
    if (!streamline_) Panic("a DLSS instance without Streamline");
    stats["vramMB"] = Megabytes(DlssVram(*streamline_, false, id));
  } else if (std::holds_alternative<UpscalerDlssRr>(instance.backend)) {
    if (!streamline_) Panic("a DLSS-RR instance without Streamline");
    stats["vramMB"] = Megabytes(DlssVram(*streamline_, true, id));
  } else if (const auto* fsr = std::get_if<UpscalerFsr>(&instance.backend)) {
    if (!ffx_) Panic("an FSR instance without FidelityFX");
    const std::optional<ZvFfxGpuMemory> memory =
        FfxGpuMemory(ffx_->api, fsr->context, ZV_FFX_DESC_UPSCALE_GPU_MEMORY);
    stats["vramMB"] = memory ? Megabytes(memory->total_bytes) : nullptr;
  } else if (const auto* xess = std::get_if<UpscalerXess>(&instance.backend)) {
    if (!xess_) Panic("an XeSS instance without XeSS");
    ZvXessProperties properties{};
    const ZvXess2d output{instance.output_size.width, instance.output_size.height};
    // The function pointer is tested first, so a library without this entry gives null for tempMB.
    // Sizes are asked for at the instance's output size.
    const bool have = xess_->api.get_properties != nullptr &&
                      xess_->api.get_properties(xess->state.context, &output, &properties) == 0;
    stats["tempMB"] = have ? Megabytes(properties.temp_buffer_heap_size +
                                       properties.temp_texture_heap_size)
                           : nullptr;
    stats["initMs"] = Finite(xess->init_ms);
    // This size and the init time are read from the instance's backend record; only the temporary
    // heaps are asked for anew.
    stats["vramMB"] = Megabytes(xess->vram_bytes);
  }
  // The cost belongs to the host's one frame generation object, so it is the same whichever id is
  // asked for. Without a cost the key is left out, not set to null.
  if (framegen_) {
    if (const std::optional<double> cost = framegen_->GpuCostMs()) stats["fgGpuMs"] = Finite(*cost);
  }
  return stats;
}

}  // namespace zantrel_host
