// One evaluation of an upscaler instance.
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/src/upscale/evaluate_desc.h"
#include "host/src/upscale/ffx_dispatch.h"
#include "host/src/upscale/messages.h"
#include "host/src/upscale/streamline.h"
#include "host/src/upscale/upscaler_host.h"
#include "host/src/upscale/upscaler_texture.h"
#include "host/src/upscale/xess.h"

namespace zantrel_host {
namespace {

using zplatform::gpu::TextureHandle;
using Index = UpscalerEvalTextures::Index;
using Clock = std::chrono::steady_clock;

// The first frame of an instance has no previous one to measure from.
constexpr float kFirstFrameMs = 16.6f;

// These four must be present and alive for every backend; the reactive mask and the exposure may
// be missing.
constexpr Index kRequired[] = {Index::kColor, Index::kDepth, Index::kMotion, Index::kOutput};
// Of these, ray reconstruction insists on the first three, while the specular hit distance stays
// optional. Any guide that is given must still be alive, whatever the backend.
constexpr Index kGuides[] = {Index::kNormalRoughness, Index::kAlbedo, Index::kSpecularAlbedo,
                             Index::kSpecularHitDistance};

zb::Error Failure(std::string text) {
  return zb::Error{zb::ErrorKind::kInternal, std::move(text), {}};
}

// Tells whether the caller passed a texture at all, even one destroyed since. RawTexture comes
// back empty in both cases, so Evaluate needs the two together to tell them apart.
bool Given(const UpscalerTexture& texture) { return static_cast<bool>(texture.texture); }

// A handle releases its reference when it goes, so a second handle on the same texture needs a
// reference of its own first.
TextureHandle AddRef(const TextureHandle& texture) {
  if (!texture) return {};
  wgpuTextureAddRef(texture.get());
  return TextureHandle(texture.get());
}

EvalSize SizeOf(WGPUTexture texture) {
  return {wgpuTextureGetWidth(texture), wgpuTextureGetHeight(texture)};
}

}  // namespace

// Checks the inputs, moves the textures to the states needed, then records the backend's work
// through the queue and notes the timings. The registry stays held until the run is over, because
// `instance` refers straight into it. Failures come back as a status and leave the instance
// registered.
zb::Status UpscalerHost::Evaluate(uint32_t id, UpscalerEvalTextures textures,
                                  std::span<const float> floats) {
  const Clock::time_point start = Clock::now();
  // The later steps read the parameters at fixed places in this span, so a short one is refused
  // before anything else happens.
  if (floats.size() < kEvalMinFloats) return Failure(std::string(upscale_msg::kParams));

  // Held in an optional so that it can be let go before the function ends.
  std::optional<Guard> registry;
  registry.emplace(instances_busy_, "the upscaler registry");
  auto found = instances_.find(id);
  if (found == instances_.end()) return Failure(std::string(upscale_msg::kUpscalerDestroyed));
  UpscalerInstance& instance = found->second;

  // The evaluation's own references, released when it returns.
  std::array<TextureHandle, Index::kCount> raw;
  for (const Index index : kRequired) raw[index] = RawTexture(textures.textures[index]);
  for (const Index index : kRequired) {
    if (!raw[index]) return Failure(std::string(upscale_msg::kTextureDestroyed));
  }

  const EvalSize output = SizeOf(raw[Index::kOutput].get());
  if (output.width != instance.output_size.width ||
      output.height != instance.output_size.height) {
    return Failure(upscale_msg::OutputSizeMismatch(output.width, output.height,
                                                   instance.output_size.width,
                                                   instance.output_size.height));
  }
  // The colour texture's size is this frame's render size. It may change from frame to frame and
  // may equal the output, but must not exceed it on either axis.
  const EvalSize color = SizeOf(raw[Index::kColor].get());
  if (color.width > output.width || color.height > output.height) {
    return Failure(std::string(upscale_msg::kColorLarger));
  }

  const bool ray_reconstruction = std::holds_alternative<UpscalerDlssRr>(instance.backend);
  if (ray_reconstruction && (!Given(textures.textures[Index::kNormalRoughness]) ||
                             !Given(textures.textures[Index::kAlbedo]) ||
                             !Given(textures.textures[Index::kSpecularAlbedo]))) {
    return Failure(std::string(upscale_msg::kGuidesMissing));
  }

  {
    std::vector<TransitionTexture> inputs;
    inputs.reserve(Index::kCount);
    // Goes over all slots except the output, which is passed separately as the one written
    // texture.
    for (size_t i = 0; i < Index::kCount; ++i) {
      // A texture that is gone is absent (reactive, exposure) or refused below (a guide).
      if (i == Index::kOutput || !Given(textures.textures[i]) || textures.textures[i].destroyed) {
        continue;
      }
      inputs.push_back({textures.textures[i].texture.get(), textures.textures[i].label});
    }
    const TransitionTexture outputs[] = {
        {textures.textures[Index::kOutput].texture.get(), textures.textures[Index::kOutput].label}};
    const UpscalerDevice& device = instance.device;
    TRY(UpscalerTransitions(
        {device.instance.get(), device.device.get(), device.queue.get(), device.device_sync},
        inputs, outputs));
  }

  // A reactive mask or exposure that is gone counts as not given; a given guide must be there.
  raw[Index::kReactive] = RawTexture(textures.textures[Index::kReactive]);
  raw[Index::kExposure] = RawTexture(textures.textures[Index::kExposure]);
  for (const Index index : kGuides) {
    raw[index] = RawTexture(textures.textures[index]);
    // An empty handle is fine for a guide that was not passed; for one that was, it means the
    // texture has been destroyed.
    if (Given(textures.textures[index]) && !raw[index]) {
      return Failure(std::string(upscale_msg::kGuideDestroyed));
    }
  }

  // These are extra references handed over to the queue, separate from those in `raw`, which end
  // with this function. The vendor array holds bare pointers, null for an absent texture, and
  // relies on these references.
  std::vector<TextureHandle> keep_alive;
  keep_alive.reserve(Index::kCount);
  EvalTextures vendor{};
  for (size_t i = 0; i < Index::kCount; ++i) {
    vendor[i] = raw[i].get();
    if (raw[i]) keep_alive.push_back(AddRef(raw[i]));
  }

  // Measured from start to start: evaluations begun at 100 ms and 108 ms give 8 ms. Only the FSR
  // dispatch uses the value.
  const float frame_ms =
      instance.last_evaluate
          ? std::chrono::duration<float, std::milli>(start - *instance.last_evaluate).count()
          : kFirstFrameMs;
  // Set before the run, so an evaluation that fails from here on still counts as the previous
  // frame, while one refused above does not.
  instance.last_evaluate = start;

  std::optional<Guard> queue_guard;
  queue_guard.emplace(queue_busy_, "the upscaler queue");
  if (!queue_) return Failure(std::string(upscale_msg::kNoQueueObjects));

  // The step captures locals by reference, so it may be called only while Evaluate is still
  // running.
  const RecordStep step = [&](const ZvCommandList& list) -> zb::Status {
    return std::visit(
        [&](auto& backend) -> zb::Status {
          using T = std::decay_t<decltype(backend)>;
          if constexpr (std::is_same_v<T, UpscalerFsr>) {
            ZvFfxDispatchUpscaleDesc desc = FsrUpscaleDesc(
                vendor, floats, color, output, backend.sharpness, frame_ms);
            return FfxDispatchUpscale(ffx_->api, backend.context, list, desc);
          } else if constexpr (std::is_same_v<T, UpscalerXess>) {
            // A destroyed mask or exposure has already become null above, so only a live one is
            // refused here.
            if (vendor[Index::kReactive] != nullptr || vendor[Index::kExposure] != nullptr) {
              return Failure(std::string(upscale_msg::kXessNoReactive));
            }
            // The scale depends on this frame's colour size as well as the parameters, so it is
            // worked out anew each time.
            const std::array<float, 2> scale = RenderMotionScale(floats, color);
            return XessExecute(*xess_, backend.state, list,
                               XessExecuteParams(vendor, floats, color), scale[0], scale[1]);
          } else {
            // The frame's constants go in before the evaluation and under the same id.
            TRY(streamline_->SetConstants(SlFrameConstants(floats), id));
            ZvSlFeature feature = kSlFeatureDlss;
            if constexpr (std::is_same_v<T, UpscalerDlssRr>) {
              feature = kSlFeatureDlssRr;
              // These options contain two matrices of the current frame, so they are sent every
              // time; plain DLSS keeps the options set at creation.
              TRY(streamline_->DlssdSetOptions(
                  id, SlDlssdOptions(backend.mode,
                                     {instance.output_size.width, instance.output_size.height},
                                     backend.preset, EvalMatrix(floats, 4),
                                     EvalMatrix(floats, 5))));
            }
            // A named local, so the tags outlive the call that reads them.
            const SlTagSet tags(vendor, ray_reconstruction);
            return streamline_->Evaluate(feature, id, tags.tags(), list);
          }
        },
        instance.backend);
  };
  zb::Result<std::optional<GpuTiming>> ran =
      queue_->Run(QueueOwnerKind::kUpscaler, id, std::move(keep_alive), step);
  // Both guards end here, on failure as well, before the registry is entered again below.
  registry.reset();
  queue_guard.reset();
  // A failed run adds neither a sample nor a count to the statistics.
  if (!ran.ok()) return std::move(ran).error();

  RecordGpuSample(ran.value());
  {
    const Guard again = GuardInstances();
    // With the registry released, `instance` may no longer be valid, so the id is looked up again;
    // if it has gone, the sample is dropped.
    auto still = instances_.find(id);
    if (still != instances_.end()) {
      still->second.evaluates += 1;
      // The CPU time runs from entry to this point, so it includes the checks and transitions as
      // well as the recording.
      PushSample(still->second.cpu_ms,
                 std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  return zb::Ok();
}

}  // namespace zantrel_host
