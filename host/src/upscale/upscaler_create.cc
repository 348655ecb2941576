// Creating and destroying upscaler instances.
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "host/src/process/stderr_writer.h"
#include "host/src/upscale/create_args.h"
#include "host/src/upscale/evaluate_desc.h"
#include "host/src/upscale/ffx_context.h"
#include "host/src/upscale/ffx_query.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/streamline.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/xess.h"

namespace zantrel_host {
namespace {

// CreateDlss takes a result other than 0 as a refusal, so this value ends up there as the named
// reason in the error text.
constexpr ZvSlResult kSlDeviceNotCreated = 5;

// A new instance's backend part and the sizes the caller renders at.
struct BackendPart {
  // The backend state is moved into the registered instance, while the sizes go into the answer to
  // the caller. Only `render` is also kept on the instance.
  UpscalerBackend backend;
  UpscalerSize render;
  UpscalerSize min;
  UpscalerSize max;
};

// For a runtime that is not there or a feature that Streamline refuses, as opposed to a bad
// argument from the caller.
zb::Error Unsupported(std::string text) {
  return zb::Error{zb::ErrorKind::kUnavailable, std::move(text), {}};
}
// For an argument the caller can correct, such as an unknown mode or preset.
zb::Error Refused(std::string text) {
  return zb::Error{zb::ErrorKind::kInvalidInput, std::move(text), {}};
}

std::string Size(UpscalerSize size) { return upscale_msg::SizeText(size.width, size.height); }

nlohmann::ordered_json SizeJson(UpscalerSize size) {
  return nlohmann::ordered_json::array({size.width, size.height});
}

// Streamline's answer for `feature` on the adapter it is bound to; without a bound adapter it
// is "device not created", as Streamline itself would answer.
ZvSlResult FeatureSupport(const Streamline& sl, ZvSlFeature feature) {
  const std::optional<ZvLuid>& luid = sl.adapter_luid();
  if (!luid) return kSlDeviceNotCreated;
  ZvSlAdapterInfo info{};
  info.base = {nullptr, ZV_SL_ADAPTER_INFO, 1};
  // Points into the Streamline object's own optional, so `info` is good only for the call below.
  info.luid = &*luid;
  info.luid_size = sizeof(ZvLuid);
  return sl.exports().is_feature_supported(feature, &info);
}

UpscalerSize FromSl(uint32_t width, uint32_t height) { return {width, height}; }

// Covers both DLSS and ray reconstruction, which differ in feature id, settings query, presets and
// stored state. It creates no context of its own: the options are set in Streamline under `id`,
// the same number Evaluate and Destroy pass later.
zb::Result<BackendPart> CreateDlss(Streamline* sl, uint32_t id, const UpscalerCreateArgs& args,
                                   bool ray_reconstruction) {
  const std::string_view kind = ray_reconstruction ? "dlssrr" : "dlss";
  if (sl == nullptr) {
    return Unsupported(std::string(ray_reconstruction ? upscale_msg::kDlssRrNeedsSl
                                                      : upscale_msg::kDlssNeedsSl));
  }
  // Zero stands for a mode name that was not recognised.
  const uint8_t mode = DlssMode(args.mode);
  if (mode == 0) return Refused(upscale_msg::BadMode(kind, args.mode));
  const ZvSlFeature feature = ray_reconstruction ? kSlFeatureDlssRr : kSlFeatureDlss;
  if (const ZvSlResult r = FeatureSupport(*sl, feature); r != 0) {
    return Unsupported(upscale_msg::FeatureRefused(ray_reconstruction ? "DLSS-RR" : "DLSS",
                                                   SlResultName(r)));
  }
  SlOptimalSettings settings;
  if (ray_reconstruction) {
    TRY_ASSIGN(settings, sl->DlssdOptimalSettings(mode, args.width, args.height));
  } else {
    TRY_ASSIGN(settings, sl->DlssOptimalSettings(mode, args.width, args.height));
  }
  const UpscalerSize output{args.width, args.height};
  // The render size is worked out from the mode and the output as well as from Streamline's
  // optimum, whereas the range below is taken from Streamline unchanged.
  const EvalSize render =
      DlssRenderSize(mode, {args.width, args.height},
                     {settings.render_width, settings.render_height});
  BackendPart part;
  part.render = {render.width, render.height};
  part.min = FromSl(settings.render_width_min, settings.render_height_min);
  part.max = FromSl(settings.render_width_max, settings.render_height_max);
  if (!ray_reconstruction) {
    // The preset is parsed before any options are set, so a refused one leaves nothing behind
    // under this id.
    const std::optional<uint32_t> preset = ParseDlssPreset(args.preset);
    if (!preset) return Refused(upscale_msg::DlssPresetRefused(args.preset));
    TRY(sl->DlssSetOptions(id, SlDlssCreateOptions(mode, {args.width, args.height}, args.flags,
                                                   *preset)));
    part.backend = UpscalerDlss{};
    return part;
  }
  const std::optional<uint32_t> preset = ParseDlssdPreset(args.preset);
  if (!preset) return Refused(upscale_msg::DlssdPresetRefused(args.preset));
  // No frame exists yet to supply matrices, so identity stands in for both; Evaluate sends the
  // options again with the frame's own matrices.
  const Matrix4 identity = EvalMatrix({}, 4);
  TRY(sl->DlssdSetOptions(id, SlDlssdOptions(mode, {args.width, args.height}, *preset, identity,
                                             identity)));
  WriteStderrLine(upscale_msg::DlssRrCreated(id, args.mode, Size(part.render), Size(output),
                                             Size(part.min), Size(part.max)));
  // Preset and mode are kept because Evaluate has to rebuild the full options for every frame.
  part.backend = UpscalerDlssRr{*preset, mode};
  return part;
}

// The context has to come first, since the render resolution and the provider version are both
// queried through it.
zb::Result<BackendPart> CreateFsr(const Ffx* ffx, WGPUDevice device, uint32_t id,
                                  const UpscalerCreateArgs& args) {
  if (ffx == nullptr) return Unsupported(std::string(upscale_msg::kFsrNeedsFsr));
  const std::optional<uint32_t> quality = FsrMode(args.mode);
  if (!quality) return Refused(upscale_msg::BadMode("fsr", args.mode));
  const ZvFfxSize output{args.width, args.height};
  ZvFfxContext context = nullptr;
  // The output size is passed for both sizes, in line with the maximum render size reported below.
  TRY_ASSIGN(context, FfxCreateUpscale(ffx->api, device, FsrCreateFlags(args.flags), output,
                                       output, std::nullopt));
  zb::Result<ZvFfxSize> render = FfxRenderResolution(ffx->api, context, output, *quality);
  if (!render.ok()) {
    // Nothing owns the raw context until it is stored in UpscalerFsr, so this early return must
    // destroy it. A new early return added further down would have to do the same.
    FfxDestroy(ffx->api, context);
    return std::move(render).error();
  }
  std::string version = FfxProviderVersion(ffx->api, context);
  BackendPart part;
  part.render = {render.value().width, render.value().height};
  // The quality mode gives a single size, which serves as the minimum too; the maximum is the full
  // output.
  part.min = part.render;
  part.max = {args.width, args.height};
  WriteStderrLine(upscale_msg::FsrCreated(id, version, args.mode, Size(part.render),
                                          Size(part.max)));
  part.backend = UpscalerFsr{std::move(version), context, static_cast<float>(args.sharpness)};
  return part;
}

// Rounds to a whole number for the log, so 12.6 becomes "13". NaN is handled apart because
// printf's spelling of it varies between platforms.
std::string NoDecimals(double value) {
  if (std::isnan(value)) return "NaN";
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

zb::Result<BackendPart> CreateXess(const Xess* xess, WGPUDevice device, uint32_t id,
                                   const UpscalerCreateArgs& args) {
  if (xess == nullptr) return Unsupported(std::string(upscale_msg::kXessNeedsXess));
  const std::optional<int32_t> quality = ParseXessMode(args.mode);
  if (!quality) return Refused(upscale_msg::BadXessMode(args.mode));
  XessCreation made;
  TRY_ASSIGN(made, XessCreate(*xess, device, *quality, args.width, args.height,
                              XessInitFlags(args.flags)));
  const auto size = [](XessSize s) { return UpscalerSize{s.width, s.height}; };
  BackendPart part;
  part.render = size(made.render_size);
  part.min = size(made.render_min);
  part.max = size(made.render_max);
  // Converts bytes to units of 1024 * 1024, so 52428800 becomes 50. An unknown amount turns into
  // NaN and is logged as "NaN" rather than as a misleading 0.
  const double vram_mb =
      made.vram_bytes ? static_cast<double>(*made.vram_bytes) / 1048576.0 : std::nan("");
  WriteStderrLine(upscale_msg::XessCreated(id, xess->version, args.mode, Size(part.render),
                                           Size({args.width, args.height}), Size(part.min),
                                           Size(part.max), NoDecimals(made.init_ms),
                                           NoDecimals(vram_mb)));
  // The context passes to the instance state here, and Destroy later releases it from there.
  UpscalerXess state;
  state.state.context = made.context;
  state.vram_bytes = made.vram_bytes;
  state.render_size = part.render;
  state.render_min = part.min;
  state.render_max = part.max;
  state.init_ms = made.init_ms;
  part.backend = std::move(state);
  return part;
}

}  // namespace

// Checks the size and the queue before the kind, then lets one backend function do the vendor
// work, and registers the instance only once that has succeeded. Each TRY returns before the
// registry is touched, so a refused creation adds no instance.
zb::Result<nlohmann::ordered_json> UpscalerHost::Create(UpscalerDevice device,
                                                        const UpscalerCreateArgs& args) {
  TRY(ValidateOutputSize({args.width, args.height}));
  // Must come before `queue_` is used below.
  TRY(Queue(device.device.get()));
  // The id is only read here and is used up on success: if creating id 3 is refused, the next
  // attempt is 3 again.
  const uint32_t id = next_id_;
  UpscalerKind kind;
  TRY_ASSIGN(kind, ParseUpscalerKind(args.kind));
  // The vendor contexts are made on the queue's device, which Queue just checked is this one.
  WGPUDevice queue_device = queue_->device();
  BackendPart part;
  switch (kind) {
    case UpscalerKind::kDlss:
    case UpscalerKind::kDlssRr: {
      TRY_ASSIGN(part, CreateDlss(streamline_.get(), id, args, kind == UpscalerKind::kDlssRr));
      break;
    }
    case UpscalerKind::kFsr: {
      TRY_ASSIGN(part, CreateFsr(ffx_.get(), queue_device, id, args));
      break;
    }
    case UpscalerKind::kXess: {
      TRY_ASSIGN(part, CreateXess(xess_.get(), queue_device, id, args));
      break;
    }
  }
  {
    // The guard covers only the registration, so the vendor creation above runs without holding
    // the registry.
    const Guard guard = GuardInstances();
    next_id_ = id + 1;
    UpscalerInstance instance;
    instance.backend = std::move(part.backend);
    instance.device = std::move(device);
    // Evaluate compares the real output texture with this size on each call and refuses a
    // different one.
    instance.output_size = {args.width, args.height};
    instance.render_size = part.render;
    instances_.emplace(id, std::move(instance));
  }
  nlohmann::ordered_json answer;
  answer["id"] = id;
  answer["renderSize"] = SizeJson(part.render);
  answer["renderMin"] = SizeJson(part.min);
  answer["renderMax"] = SizeJson(part.max);
  return answer;
}

// An unknown id is ignored, so destroying twice does nothing the second time. The instance leaves
// the registry first, which keeps later evaluations from finding it, and the waiting and vendor
// release follow outside the guard.
void UpscalerHost::Destroy(uint32_t id) {
  std::optional<UpscalerInstance> instance;
  {
    const Guard guard = GuardInstances();
    auto it = instances_.find(id);
    if (it == instances_.end()) return;
    instance = std::move(it->second);
    instances_.erase(it);
  }
  // This hook may be unset, hence the test; when present it runs before the wait.
  if (instance->device.device_sync) instance->device.device_sync();
  // Submitted work may still use the vendor's resources, so the queue has to drain before they are
  // freed.
  if (queue_) queue_->WaitIdle();
  // The runtime pointers are used without a null check because creation refuses a kind whose
  // runtime is missing.
  std::visit(
      [&](auto& backend) {
        using T = std::decay_t<decltype(backend)>;
        if constexpr (std::is_same_v<T, UpscalerDlss>) {
          streamline_->FreeResources(kSlFeatureDlss, id);
        } else if constexpr (std::is_same_v<T, UpscalerDlssRr>) {
          streamline_->FreeResources(kSlFeatureDlssRr, id);
        } else if constexpr (std::is_same_v<T, UpscalerFsr>) {
          FfxDestroy(ffx_->api, backend.context);
        } else {
          // This branch takes whatever the tests above did not, so a new backend type needs its
          // own branch before it.
          XessDestroy(*xess_, backend.state);
        }
      },
      instance->backend);
}

}  // namespace zantrel_host
