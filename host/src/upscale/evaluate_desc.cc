/*
 * Translates one evaluation's float block, textures and sizes into the structures that Streamline,
 * FidelityFX and XeSS take. Scalars are read through a bounds-checked slot lookup and matrices
 * through a lookup that falls back to the identity, so a short block gives defaults instead of a
 * read past its end. The builders start from a zeroed structure and fill in only what differs.
 * Apart from the tag set, whose tags point into its own storage, results are returned by value and
 * no state is shared between calls.
 */
#include "host/src/upscale/evaluate_desc.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "host/src/upscale/ffx_resource.h"

namespace zantrel_host {
namespace {

using Index = wire::UpscalerTextures::Index;

constexpr Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Streamline's resource states: shader resource for every input, unordered access for the
// output.
constexpr uint32_t kSlInputState = 0xC0;
constexpr uint32_t kSlOutputState = 0x8;
constexpr uint32_t kSlTexture2d = 2;

// Streamline buffer types.
constexpr uint32_t kSlDepth = 0;
constexpr uint32_t kSlMotion = 1;
constexpr uint32_t kSlAlbedo = 7;
constexpr uint32_t kSlSpecularAlbedo = 8;
constexpr uint32_t kSlScalingInput = 3;
constexpr uint32_t kSlScalingOutput = 4;
constexpr uint32_t kSlExposure = 13;
constexpr uint32_t kSlNormalRoughness = 14;
constexpr uint32_t kSlSpecularHitDistance = 42;

// A slot beyond the block reads as 0, which for a flag slot means not set.
float Slot(std::span<const float> floats, size_t index) {
  return index < floats.size() ? floats[index] : 0.0f;
}

// Taking the array by reference keeps its size, so sizeof is 64 bytes, not the size of a pointer;
// a plain float* parameter would break the copy.
void CopyMatrix(float (&out)[16], const Matrix4& matrix) {
  std::memcpy(out, matrix.data(), sizeof out);
}

// An absent texture becomes a zeroed resource, so FfxResource is not called with null here.
ZvFfxResource FfxOptional(WGPUTexture texture, uint32_t state) {
  return texture != nullptr ? FfxResource(texture, state) : ZvFfxResource{};
}

}  // namespace

// Written as a negated equality because NaN == 0 is false, which makes NaN count as set; -0 equals
// 0 and stays unset.
bool EvalFlag(float slot) { return !(slot == 0.0f); }

Matrix4 EvalMatrix(std::span<const float> floats, size_t index) {
  // Matrices follow the ten scalars: index 3 starts at 10 + 48 = 58 and needs 74 floats, index 5
  // starts at 90 and needs 106.
  const size_t first = kEvalMinFloats + 16 * index;
  if (floats.size() < first + 16) return kIdentity;
  const std::span<const float> slots = floats.subspan(first, 16);
  // A block long enough for a later matrix may leave an earlier one zeroed. Such a matrix must
  // read as the identity, since an all-zero transform would collapse every point.
  if (std::all_of(slots.begin(), slots.end(), [](float v) { return v == 0.0f; })) {
    return kIdentity;
  }
  Matrix4 matrix;
  std::copy(slots.begin(), slots.end(), matrix.begin());
  return matrix;
}

ZvSlConstants SlFrameConstants(std::span<const float> floats) {
  // Value-initialisation zeroes the fields not assigned below, such as the camera position and the
  // 3D and jittered motion-vector flags.
  ZvSlConstants c{};
  c.base = {nullptr, ZV_SL_CONSTANTS, 2};
  CopyMatrix(c.camera_view_to_clip, EvalMatrix(floats, 0));
  CopyMatrix(c.clip_to_camera_view, EvalMatrix(floats, 1));
  CopyMatrix(c.clip_to_lens_clip, kIdentity);
  CopyMatrix(c.clip_to_prev_clip, EvalMatrix(floats, 2));
  CopyMatrix(c.prev_clip_to_clip, EvalMatrix(floats, 3));
  c.jitter_offset[0] = Slot(floats, 0);
  c.jitter_offset[1] = Slot(floats, 1);
  // The scale goes to Streamline as it stands, while FidelityFX gets it multiplied by the render
  // size through RenderMotionScale.
  c.mvec_scale[0] = Slot(floats, 2);
  c.mvec_scale[1] = Slot(floats, 3);
  // The block carries no camera axes, so a fixed basis is used: up (0, 1, 0), right (1, 0, 0) and
  // forward (0, 0, -1).
  c.camera_up[1] = 1.0f;
  c.camera_right[0] = 1.0f;
  c.camera_fwd[2] = -1.0f;
  c.camera_near = Slot(floats, 5);
  c.camera_far = Slot(floats, 6);
  c.camera_fov = Slot(floats, 7);
  c.camera_aspect_ratio = Slot(floats, 8);
  // The largest finite float marks an invalid vector, a value that ordinary motion does not reach.
  c.motion_vectors_invalid_value = std::numeric_limits<float>::max();
  c.depth_inverted = EvalFlag(Slot(floats, 9));
  c.camera_motion_included = true;
  c.reset = EvalFlag(Slot(floats, 4));
  c.min_relative_linear_depth_object_separation = 40.0f;
  return c;
}

ZvSlDlssOptions SlDlssCreateOptions(uint8_t mode, EvalSize output, uint32_t flags,
                                    uint32_t preset) {
  ZvSlDlssOptions o{};
  o.base = {nullptr, ZV_SL_DLSS_OPTIONS, 3};
  o.mode = mode;
  o.output_width = output.width;
  o.output_height = output.height;
  o.sharpness = 0.0f;
  o.pre_exposure = 1.0f;
  o.exposure_scale = 1.0f;
  // Only bits 1 and 8 matter here: flags 9 set both options and flags 6 set neither. Inverted
  // depth reaches Streamline per frame instead, from slot 9 in SlFrameConstants.
  o.color_buffers_hdr = (flags & 1) != 0;
  o.use_auto_exposure = (flags & 8) != 0;
  std::fill(std::begin(o.presets), std::end(o.presets), preset);
  return o;
}

ZvSlDlssdOptions SlDlssdOptions(uint8_t mode, EvalSize output, uint32_t preset,
                                const Matrix4& world_to_view, const Matrix4& view_to_world) {
  ZvSlDlssdOptions o{};
  o.base = {nullptr, ZV_SL_DLSSD_OPTIONS, 3};
  o.mode = mode;
  o.output_width = output.width;
  o.output_height = output.height;
  o.sharpness = 0.0f;
  o.pre_exposure = 1.0f;
  o.exposure_scale = 1.0f;
  // Fixed on, as this function takes no host flags: ray reconstruction is set up for HDR colour
  // whatever the host asked for.
  o.color_buffers_hdr = true;
  o.normal_roughness_mode = 1;
  CopyMatrix(o.world_to_camera_view, world_to_view);
  CopyMatrix(o.camera_view_to_world, view_to_world);
  std::fill(std::begin(o.presets), std::end(o.presets), preset);
  return o;
}

// Tags are packed in the order of the add calls, and a null texture is skipped without leaving a
// gap, so a tag's position does not identify its buffer; its type does.
SlTagSet::SlTagSet(const EvalTextures& textures, bool ray_reconstruction) {
  const auto add = [&](WGPUTexture texture, uint32_t buffer_type, uint32_t state) {
    if (texture == nullptr) return;
    // No bounds check is needed: five common tags and four ray-reconstruction guides make at most
    // nine, the size of both arrays.
    ZvSlResource& resource = resources_[count_];
    resource.base = {nullptr, ZV_SL_RESOURCE, 1};
    resource.type = kSlTexture2d;
    resource.native = texture;
    resource.state = state;
    ZvSlResourceTag& tag = tags_[count_];
    tag.base = {nullptr, ZV_SL_RESOURCE_TAG, 1};
    // This pointer into the member array is why a copied set would refer to the original's
    // resources.
    tag.resource = &resource;
    tag.type = buffer_type;
    tag.lifecycle = 0;
    ++count_;
  };
  add(textures[Index::kColor], kSlScalingInput, kSlInputState);
  add(textures[Index::kDepth], kSlDepth, kSlInputState);
  add(textures[Index::kMotion], kSlMotion, kSlInputState);
  add(textures[Index::kOutput], kSlScalingOutput, kSlOutputState);
  add(textures[Index::kExposure], kSlExposure, kSlInputState);
  // The reactive mask is FidelityFX's: Streamline has no tag for it.
  if (!ray_reconstruction) return;
  add(textures[Index::kNormalRoughness], kSlNormalRoughness, kSlInputState);
  add(textures[Index::kAlbedo], kSlAlbedo, kSlInputState);
  add(textures[Index::kSpecularAlbedo], kSlSpecularAlbedo, kSlInputState);
  add(textures[Index::kSpecularHitDistance], kSlSpecularHitDistance, kSlInputState);
}

// Converts motion given as a fraction of the frame to render pixels: a scale of 0.5 at width 64
// becomes 32.
std::array<float, 2> RenderMotionScale(std::span<const float> floats, EvalSize color) {
  return {Slot(floats, 2) * static_cast<float>(color.width),
          Slot(floats, 3) * static_cast<float>(color.height)};
}

// Slots 8 and 9 are not read: FidelityFX learns of inverted depth at creation, through
// FsrCreateFlags.
ZvFfxDispatchUpscaleDesc FsrUpscaleDesc(const EvalTextures& textures,
                                        std::span<const float> floats, EvalSize color,
                                        EvalSize output, float sharpness, float frame_ms) {
  constexpr uint32_t kRead = ZV_FFX_RESOURCE_STATE_COMPUTE_READ;
  ZvFfxDispatchUpscaleDesc d{};
  d.header.type = ZV_FFX_DESC_DISPATCH_UPSCALE;
  d.color = FfxResource(textures[Index::kColor], kRead);
  d.depth = FfxResource(textures[Index::kDepth], kRead);
  d.motion_vectors = FfxResource(textures[Index::kMotion], kRead);
  // Exposure and the reactive mask are the two inputs handled as optional; the other textures go
  // straight to FfxResource.
  d.exposure = FfxOptional(textures[Index::kExposure], kRead);
  d.reactive = FfxOptional(textures[Index::kReactive], kRead);
  d.output = FfxResource(textures[Index::kOutput], ZV_FFX_RESOURCE_STATE_UNORDERED_ACCESS);
  d.jitter_offset = {Slot(floats, 0), Slot(floats, 1)};
  const std::array<float, 2> scale = RenderMotionScale(floats, color);
  d.motion_vector_scale = {scale[0], scale[1]};
  d.render_size = {color.width, color.height};
  d.upscale_size = {output.width, output.height};
  // Zero, negative and NaN sharpness all leave sharpening off, because the comparison is false for
  // each.
  d.enable_sharpening = sharpness > 0.0f;
  d.sharpness = sharpness;
  d.frame_time_delta_ms = frame_ms;
  d.pre_exposure = 1.0f;
  d.reset = EvalFlag(Slot(floats, 4));
  d.camera_near = Slot(floats, 5);
  d.camera_far = Slot(floats, 6);
  d.camera_fov_angle_vertical = Slot(floats, 7);
  d.view_space_to_meters_factor = 1.0f;
  d.flags = 0;
  return d;
}

// The motion scale has no field filled here; a caller gets it separately from RenderMotionScale
// with the same colour size.
ZvXessExecuteParams XessExecuteParams(const EvalTextures& textures,
                                      std::span<const float> floats, EvalSize color) {
  ZvXessExecuteParams p{};
  p.color_texture = textures[Index::kColor];
  p.velocity_texture = textures[Index::kMotion];
  p.depth_texture = textures[Index::kDepth];
  p.output_texture = textures[Index::kOutput];
  p.jitter_offset_x = Slot(floats, 0);
  p.jitter_offset_y = Slot(floats, 1);
  p.exposure_scale = 1.0f;
  p.reset_history = EvalFlag(Slot(floats, 4)) ? 1 : 0;
  p.input_width = color.width;
  p.input_height = color.height;
  return p;
}

}  // namespace zantrel_host
