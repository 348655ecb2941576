/*
 * Checks the evaluation builders and the creation checks without a device, by feeding them
 * hand-made blocks and fake texture handles and comparing the resulting fields. Most expectations
 * sit in tables whose rows name the edge they cover: short blocks, zero matrices, NaN flags,
 * absent textures and unknown names. The small helpers build a zeroed block, a matrix of
 * consecutive numbers and a matrix's place in the block, so that a field fed from the wrong slot
 * shows up as a wrong number.
 */
#include "host/src/upscale/evaluate_desc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/src/upscale/create_args.h"
#include "host/src/upscale/messages.h"

namespace zantrel_host {
namespace {

constexpr Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Motion scale starts at 1 and everything else at 0; the size test keeps the writes to slots 2 and
// 3 inside the block.
std::vector<float> Block(size_t size) {
  std::vector<float> floats(size, 0.0f);
  if (size > 3) floats[2] = floats[3] = 1.0f;
  return floats;
}

// Sixteen different values make a shifted or transposed copy visible, which a constant matrix
// would hide.
Matrix4 Counting(float first) {
  Matrix4 m;
  for (size_t i = 0; i < m.size(); ++i) m[i] = first + static_cast<float>(i);
  return m;
}

// The block must already hold the whole matrix, as nothing is checked here: index 5 writes slots
// 90 to 105 and so needs 106 floats.
void Put(std::vector<float>& floats, size_t index, const Matrix4& m) {
  std::copy(m.begin(), m.end(), floats.begin() + 10 + 16 * index);
}

TEST(EvalMatrixTest, IdentityStandsInForMissingOrZeroMatrices) {
  struct Case {
    const char* what;
    size_t floats;
    size_t index;
    std::vector<float> slots;  // written at the matrix's place when the block holds it
    bool identity;
  };
  Matrix4 negative_zeros{};
  // One entry is put back to +0 so that the matrix mixes both signs of zero, and both must count
  // as zero.
  negative_zeros.fill(-0.0f);
  negative_zeros[5] = 0.0f;
  Matrix4 one_nan{};
  // A single NaN is enough to make the matrix count as given, so it must come back unchanged and
  // not as the identity.
  one_nan[7] = kNaN;
  const Matrix4 counting = Counting(2);
  // The sizes sit on the boundaries: matrix 0 ends at slot 25, so 25 floats are one short, and
  // matrix 4 starts at slot 74, just past a block of 74.
  const std::vector<Case> cases = {
      {"ten floats: viewToClip", 10, 0, {}, true},
      {"ten floats: viewToWorld", 10, 5, {}, true},
      {"74 floats: worldToView beyond the block", 74, 4, {}, true},
      {"one float short of the matrix", 25, 0, {}, true},
      {"sixteen zeros", 74, 1, std::vector<float>(16, 0.0f), true},
      {"zeros and negative zeros", 74, 2, {negative_zeros.begin(), negative_zeros.end()}, true},
      {"one NaN among zeros", 74, 3, {one_nan.begin(), one_nan.end()}, false},
      {"a real matrix", 106, 5, {counting.begin(), counting.end()}, false},
  };
  for (const Case& c : cases) {
    std::vector<float> floats = Block(c.floats);
    // Rows whose matrix does not fit leave the slots empty, because writing them with Put would
    // run past the block.
    if (!c.slots.empty()) {
      Matrix4 m;
      std::copy(c.slots.begin(), c.slots.end(), m.begin());
      Put(floats, c.index, m);
    }
    const Matrix4 got = EvalMatrix(floats, c.index);
    if (c.identity) {
      EXPECT_EQ(got, kIdentity) << c.what;
      continue;
    }
    for (size_t i = 0; i < 16; ++i) {
      const float want = c.slots[i];
      // NaN is not equal to itself, so EXPECT_EQ would fail even on a correct copy.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got[i])) << c.what << " [" << i << "]";
      } else {
        EXPECT_EQ(got[i], want) << c.what << " [" << i << "]";
      }
    }
  }
}

TEST(EvalMatrixTest, FlagSlotsCountNaNAsSet) {
  EXPECT_FALSE(EvalFlag(0.0f));
  EXPECT_FALSE(EvalFlag(-0.0f));
  EXPECT_TRUE(EvalFlag(kNaN));
  EXPECT_TRUE(EvalFlag(1.0f));
  // The test is for exactly zero, without a tolerance: a tiny negative value still sets the flag.
  EXPECT_TRUE(EvalFlag(-1e-30f));
}

TEST(SlFrameConstantsTest, SlotsAndFixedCameraReachTheirFields) {
  std::vector<float> floats = Block(74);
  floats[0] = 0.5f;
  floats[1] = -0.25f;
  floats[2] = 1.0f / 64;
  floats[3] = 1.0f / 48;
  // NaN in the reset slot shows that the builder goes through EvalFlag; the expected result is a
  // set reset.
  floats[4] = kNaN;  // reset
  floats[5] = 0.1f;
  floats[6] = 1000.0f;
  floats[7] = 1.2f;
  floats[8] = 4.0f / 3;
  floats[9] = 1.0f;
  // Only matrices 0 and 3 are written; 1 and 2 stay zero in the block and so must arrive as the
  // identity.
  Put(floats, 0, Counting(100));
  Put(floats, 3, Counting(300));
  const ZvSlConstants c = SlFrameConstants(floats);
  EXPECT_EQ(c.base.type_id, static_cast<uint32_t>(ZV_SL_CONSTANTS));
  EXPECT_EQ(c.base.version, 2u);
  EXPECT_EQ(c.camera_view_to_clip[0], 100.0f);
  EXPECT_EQ(c.camera_view_to_clip[15], 115.0f);
  EXPECT_EQ(c.clip_to_camera_view[0], 1.0f);  // zeros: identity
  EXPECT_EQ(c.clip_to_camera_view[1], 0.0f);
  EXPECT_EQ(c.clip_to_lens_clip[5], 1.0f);
  // Matrix 3 counts up from 300, so its last entry is 300 + 15 = 315.
  EXPECT_EQ(c.prev_clip_to_clip[15], 315.0f);
  EXPECT_EQ(c.jitter_offset[0], 0.5f);
  EXPECT_EQ(c.jitter_offset[1], -0.25f);
  EXPECT_EQ(c.mvec_scale[0], 1.0f / 64);  // handed on unscaled
  EXPECT_EQ(c.mvec_scale[1], 1.0f / 48);
  EXPECT_EQ(c.camera_up[1], 1.0f);
  EXPECT_EQ(c.camera_right[0], 1.0f);
  EXPECT_EQ(c.camera_fwd[2], -1.0f);
  // The builder does not assign this field; the check relies on the structure starting zeroed.
  EXPECT_EQ(c.camera_pos[0], 0.0f);
  EXPECT_EQ(c.camera_near, 0.1f);
  EXPECT_EQ(c.camera_far, 1000.0f);
  EXPECT_EQ(c.camera_fov, 1.2f);
  EXPECT_EQ(c.camera_aspect_ratio, 4.0f / 3);
  // The bits are compared to pin the exact value: 0x7F7FFFFF is the largest finite float, one step
  // below infinity.
  uint32_t bits = 0;
  std::memcpy(&bits, &c.motion_vectors_invalid_value, sizeof bits);
  EXPECT_EQ(bits, 0x7F7FFFFFu);
  EXPECT_TRUE(c.depth_inverted);
  EXPECT_TRUE(c.reset);
  EXPECT_TRUE(c.camera_motion_included);
  EXPECT_FALSE(c.motion_vectors_3d);
  EXPECT_FALSE(c.motion_vectors_jittered);
  EXPECT_EQ(c.min_relative_linear_depth_object_separation, 40.0f);
}

TEST(SlOptionsTest, CreationAndRayReconstructionOptions) {
  // Flags 1 | 8 turn on both options that DLSS reads; the second call below passes the other two
  // bits and expects neither.
  const ZvSlDlssOptions dlss = SlDlssCreateOptions(3, {1920, 1080}, 1 | 8, 11);
  EXPECT_EQ(dlss.base.version, 3u);
  EXPECT_EQ(dlss.mode, 3u);
  EXPECT_EQ(dlss.output_width, 1920u);
  EXPECT_EQ(dlss.output_height, 1080u);
  EXPECT_EQ(dlss.pre_exposure, 1.0f);
  EXPECT_TRUE(dlss.color_buffers_hdr);
  EXPECT_TRUE(dlss.use_auto_exposure);
  EXPECT_FALSE(dlss.alpha_upscaling_enabled);
  for (uint32_t preset : dlss.presets) EXPECT_EQ(preset, 11u);
  const ZvSlDlssOptions plain = SlDlssCreateOptions(6, {8, 8}, 2 | 4, 0);
  EXPECT_FALSE(plain.color_buffers_hdr);
  EXPECT_FALSE(plain.use_auto_exposure);

  const ZvSlDlssdOptions rr = SlDlssdOptions(2, {640, 360}, 5, Counting(1), kIdentity);
  EXPECT_EQ(rr.base.type_id, static_cast<uint32_t>(ZV_SL_DLSSD_OPTIONS));
  EXPECT_EQ(rr.base.version, 3u);
  EXPECT_EQ(rr.mode, 2u);
  EXPECT_TRUE(rr.color_buffers_hdr);
  EXPECT_EQ(rr.normal_roughness_mode, 1u);
  // Counting(1) holds 1 + 3 = 4 at position 3. Passing the identity as the other matrix would
  // reveal the two being swapped.
  EXPECT_EQ(rr.world_to_camera_view[3], 4.0f);
  EXPECT_EQ(rr.camera_view_to_world[0], 1.0f);
  for (uint32_t preset : rr.presets) EXPECT_EQ(preset, 5u);
}

// These handles point to nothing and must not be dereferenced; the code under test only compares
// them with null and stores them.
WGPUTexture Fake(uintptr_t n) { return reinterpret_cast<WGPUTexture>(n); }

TEST(SlTagSetTest, TagsFollowTheKindAndSkipTheReactiveMask) {
  EvalTextures textures{};
  // The handle encodes the texture's index, so 0x105 in an expectation means texture 5.
  for (size_t i = 0; i < textures.size(); ++i) textures[i] = Fake(0x100 + i);
  struct Want {
    uintptr_t texture;
    uint32_t type;
    uint32_t state;
  };
  // Handle 0x104, the reactive mask, is absent although it was supplied, since Streamline gets no
  // tag for it.
  const std::vector<Want> dlss = {
      {0x100, 3, 0xC0}, {0x101, 0, 0xC0}, {0x102, 1, 0xC0}, {0x103, 4, 0x8}, {0x105, 13, 0xC0}};
  // Ray reconstruction appends its four guides after the same five tags, so the order of the
  // common part is checked twice.
  std::vector<Want> rr = dlss;
  rr.insert(rr.end(), {{0x106, 14, 0xC0}, {0x107, 7, 0xC0}, {0x108, 8, 0xC0}, {0x109, 42, 0xC0}});
  for (const bool ray : {false, true}) {
    const SlTagSet set(textures, ray);
    const std::vector<Want>& want = ray ? rr : dlss;
    ASSERT_EQ(set.tags().size(), want.size()) << ray;
    for (size_t i = 0; i < want.size(); ++i) {
      const ZvSlResourceTag& tag = set.tags()[i];
      EXPECT_EQ(tag.base.type_id, static_cast<uint32_t>(ZV_SL_RESOURCE_TAG));
      EXPECT_EQ(tag.type, want[i].type) << i;
      EXPECT_EQ(tag.lifecycle, 0u);
      EXPECT_EQ(tag.resource->native, Fake(want[i].texture)) << i;
      EXPECT_EQ(tag.resource->state, want[i].state) << i;
      EXPECT_EQ(tag.resource->type, 2u);
    }
  }
  // Without exposure and without a hit distance: the optional tags are left out.
  textures[EvalTextureIndex::kExposure] = nullptr;
  textures[EvalTextureIndex::kSpecularHitDistance] = nullptr;
  // Nine tags less two leave seven, packed without gaps: the normal-roughness tag moves up to
  // position 4 and specular albedo ends at 6.
  const SlTagSet three_guides(textures, true);
  ASSERT_EQ(three_guides.tags().size(), 7u);
  EXPECT_EQ(three_guides.tags()[4].type, 14u);
  EXPECT_EQ(three_guides.tags()[6].type, 8u);
}

TEST(XessParamsTest, ColourSizeScalesMotionAndResetFollowsTheSlot) {
  EvalTextures textures{};
  for (size_t i = 0; i < textures.size(); ++i) textures[i] = Fake(0x200 + i);
  std::vector<float> floats = Block(10);
  floats[0] = 0.5f;
  floats[2] = 0.5f;
  floats[3] = 0.25f;
  floats[4] = kNaN;
  const ZvXessExecuteParams p = XessExecuteParams(textures, floats, {64, 48});
  EXPECT_EQ(p.color_texture, Fake(0x200));
  EXPECT_EQ(p.depth_texture, Fake(0x201));
  EXPECT_EQ(p.velocity_texture, Fake(0x202));
  EXPECT_EQ(p.output_texture, Fake(0x203));
  // Every texture was supplied, yet exposure and the mask stay null, because the builder does not
  // pass them to XeSS.
  EXPECT_EQ(p.exposure_scale_texture, nullptr);
  EXPECT_EQ(p.responsive_pixel_mask_texture, nullptr);
  EXPECT_EQ(p.jitter_offset_x, 0.5f);
  EXPECT_EQ(p.exposure_scale, 1.0f);
  EXPECT_EQ(p.reset_history, 1u);
  EXPECT_EQ(p.input_width, 64u);
  EXPECT_EQ(p.input_height, 48u);
  // Each axis uses its own side of the render size: 0.5 * 64 = 32 and 0.25 * 48 = 12.
  EXPECT_EQ(RenderMotionScale(floats, {64, 48}), (std::array<float, 2>{32.0f, 12.0f}));
}

// ---- Creation's checks.

TEST(CreateArgsTest, KindsAndModesAreExactNames) {
  EXPECT_EQ(ParseUpscalerKind("fsr").value(), UpscalerKind::kFsr);
  EXPECT_EQ(ParseUpscalerKind("dlssrr").value(), UpscalerKind::kDlssRr);
  // Matching is case-sensitive, and the message repeats the refused name as it was given.
  const auto upper = ParseUpscalerKind("DLSS");
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().message, "upscaler kind DLSS: 'dlss' | 'dlssrr' | 'fsr' | 'xess'");
  EXPECT_FALSE(ParseUpscalerKind("").ok());

  struct Mode {
    const char* name;
    uint8_t dlss;
    // An empty optional means the name is unknown, which differs from the 0 expected for "dlaa".
    std::optional<uint32_t> fsr;
  };
  const Mode modes[] = {
      {"dlaa", 6, 0},        {"quality", 3, 1},          {"balanced", 2, 2},
      {"performance", 1, 3}, {"ultra", 4, 4},            {"ultra-performance", 4, 4},
      {"Quality", 0, {}},    {"aa", 0, {}},              {"native", 0, {}},
      {"ultra-quality", 0, {}}, {"", 0, {}},
  };
  for (const Mode& m : modes) {
    EXPECT_EQ(DlssMode(m.name), m.dlss) << m.name;
    EXPECT_EQ(FsrMode(m.name), m.fsr) << m.name;
  }
  EXPECT_EQ(upscale_msg::BadMode("dlss", "Quality"),
            "dlss mode Quality: dlaa|quality|balanced|performance|ultra");
}

TEST(CreateArgsTest, OutputSizeFlagsAndRenderSize) {
  EXPECT_EQ(ValidateOutputSize({0, 1080}).error().message, "outputSize");
  EXPECT_EQ(ValidateOutputSize({1920, 0}).error().message, "outputSize");
  EXPECT_TRUE(ValidateOutputSize({1, 1}).ok());

  struct Flags {
    uint32_t host;
    uint32_t fsr;
  };
  // Each flag is tried alone, then all four together (1 + 8 + 16 + 32 = 57), then bit 16, which
  // must be dropped.
  for (const Flags& f : {Flags{0, 0}, Flags{1, 1}, Flags{2, 8}, Flags{4, 16}, Flags{8, 32},
                         Flags{15, 57}, Flags{16, 0}}) {
    EXPECT_EQ(FsrCreateFlags(f.host), f.fsr) << f.host;
  }

  const EvalSize out{1920, 1080};
  const EvalSize optimal{1280, 720};
  const EvalSize dlaa = DlssRenderSize(6, out, optimal);
  EXPECT_EQ(dlaa.width, 1920u);
  EXPECT_EQ(dlaa.height, 1080u);
  EXPECT_EQ(DlssRenderSize(3, out, optimal).width, 1280u);
  // A zero optimal width alone selects the output size, even with a height of 720.
  EXPECT_EQ(DlssRenderSize(3, out, {0, 720}).width, 1920u);
}

}  // namespace
}  // namespace zantrel_host
