// What one evaluation hands each vendor library, built from the evaluation's parameter block and
// textures: pure functions without a device, so every field can be checked in a table.
//
// The parameter block (floats): 0-1 jitter in render pixels, 2-3 motion-vector scale, 4 reset,
// 5 near, 6 far, 7 vertical field of view, 8 aspect ratio, 9 depth inverted, then six matrices of
// 16 floats from slot 10 (viewToClip, clipToView, clipToPrevClip, prevClipToClip, worldToView,
// viewToWorld). A flag slot is set when it is not equal to 0, so NaN is set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/src/wire/upscaler_host.h"
#include "platform/vendor/abi/zv_ffx.h"
#include "platform/vendor/abi/zv_streamline.h"
#include "platform/vendor/abi/zv_xess.h"

namespace zantrel_host {

inline constexpr size_t kEvalMinFloats = 10;
inline constexpr size_t kEvalScriptFloats = 74;
inline constexpr size_t kEvalGuideFloats = 106;

using EvalTextureIndex = wire::UpscalerTextures::Index;
// The ten textures of an evaluation, no reference held; null where none was given.
using EvalTextures = std::array<WGPUTexture, wire::UpscalerTextures::kCount>;

using Matrix4 = std::array<float, 16>;

bool EvalFlag(float slot);

// Matrix `index` (0 to 5): the identity when the block does not hold all its 16 floats or when
// all 16 compare equal to 0 (-0 included, NaN not); otherwise the floats unchanged.
Matrix4 EvalMatrix(std::span<const float> floats, size_t index);

struct EvalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// ---- Streamline (DLSS, DLSS-RR). `floats` holds at least kEvalMinFloats.
ZvSlConstants SlFrameConstants(std::span<const float> floats);

// The options DLSS is created with; `flags` are the host's (hdr 1, autoExposure 8).
ZvSlDlssOptions SlDlssCreateOptions(uint8_t mode, EvalSize output, uint32_t flags,
                                    uint32_t preset);
// The DLSS-RR options, at creation (identity matrices) and again at every evaluation.
ZvSlDlssdOptions SlDlssdOptions(uint8_t mode, EvalSize output, uint32_t preset,
                                const Matrix4& world_to_view, const Matrix4& view_to_world);

// The resources and their tags of one evaluation. The tags point into the resources, so the set
// stays where it was built.
class SlTagSet {
 public:
  SlTagSet(const EvalTextures& textures, bool ray_reconstruction);
  SlTagSet(const SlTagSet&) = delete;
  SlTagSet& operator=(const SlTagSet&) = delete;

  std::span<const ZvSlResourceTag> tags() const { return {tags_.data(), count_}; }

 private:
  std::array<ZvSlResource, 9> resources_{};
  std::array<ZvSlResourceTag, 9> tags_{};
  size_t count_ = 0;
};

// ---- FidelityFX. The header's type is set; the wrapper sets the rest of it and the command list.
// `color` is the colour texture's size (this frame's render size).
ZvFfxDispatchUpscaleDesc FsrUpscaleDesc(const EvalTextures& textures,
                                        std::span<const float> floats, EvalSize color,
                                        EvalSize output, float sharpness, float frame_ms);

// ---- XeSS.
ZvXessExecuteParams XessExecuteParams(const EvalTextures& textures,
                                      std::span<const float> floats, EvalSize color);
// Motion-vector scale for FSR and XeSS: slots 2 and 3 times the render size.
std::array<float, 2> RenderMotionScale(std::span<const float> floats, EvalSize color);

}  // namespace zantrel_host
