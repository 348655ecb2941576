/*
 * Keeps per-frame motion in a ring of slots and blends each real frame with the one before it.
 * Prepare fills the slot of its frame id; Generate looks that slot up, records either a blend or a
 * plain copy of the current frame, then saves the current frame for the next call. Prepare must
 * therefore come first for a given id, and its commands must execute before those of Generate. One
 * mutex guards the slots, the saved frame and the byte count, as the two calls come from different
 * threads.
 */
#include "platform/vendor/testing/standin_framegen_generator.h"

#include "platform/vendor/testing/standin_framegen_passes.h"

namespace zstandin {
namespace {

bool SameShape(WGPUTexture a, WGPUTexture b) {
  return wgpuTextureGetWidth(a) == wgpuTextureGetWidth(b) &&
         wgpuTextureGetHeight(a) == wgpuTextureGetHeight(b) &&
         wgpuTextureGetFormat(a) == wgpuTextureGetFormat(b);
}

}  // namespace

// Holds its own device reference. A null device is accepted: Prepare then stores only the frame's
// values and Generate returns a parameter error.
FramegenGenerator::FramegenGenerator(const ZvDevice& device) : device_(device.device) {
  if (device_ != nullptr) wgpuDeviceAddRef(device_);
}

FramegenGenerator::~FramegenGenerator() {
  for (Slot& slot : slots_) {
    if (slot.motion != nullptr) wgpuTextureRelease(slot.motion);
  }
  if (previous_ != nullptr) wgpuTextureRelease(previous_);
  if (no_motion_ != nullptr) wgpuTextureRelease(no_motion_);
  if (device_ != nullptr) wgpuDeviceRelease(device_);
}

// Takes the lock because both recording calls change the count. Replaced textures are subtracted,
// so it covers the textures now held.
uint64_t FramegenGenerator::allocated_bytes() {
  std::lock_guard lock(mutex_);
  return allocated_;
}

int32_t FramegenGenerator::Prepare(const ZvFfxDispatchFramegenPrepareDesc& desc) {
  if (desc.command_list == nullptr || desc.command_list->encoder == nullptr) {
    return ZV_FFX_ERROR_PARAMETER;
  }
  std::lock_guard lock(mutex_);
  // Frames 5 and 22 share slot 5, and the later one overwrites the earlier. The stored id lets
  // Generate tell them apart.
  Slot& slot = slots_[desc.frame_id % kSlots];
  slot.used = true;
  slot.frame_id = desc.frame_id;
  slot.reset = desc.reset;
  slot.render_size = desc.render_size;
  slot.scale = desc.motion_vector_scale;
  WGPUTexture motion = desc.motion_vectors.resource;
  // Cleared when this frame brings no motion, though the slot may still hold an older frame's
  // texture for reuse.
  slot.has_motion = motion != nullptr && device_ != nullptr;
  if (!slot.has_motion) return ZV_FFX_OK;
  const uint32_t width = wgpuTextureGetWidth(motion);
  const uint32_t height = wgpuTextureGetHeight(motion);
  // The slot's texture is reused until the motion size changes; the old size must be subtracted
  // before its handle is released.
  if (slot.motion == nullptr || wgpuTextureGetWidth(slot.motion) != width ||
      wgpuTextureGetHeight(slot.motion) != height) {
    if (slot.motion != nullptr) {
      allocated_ -= BytesOf(kMotionFormat, wgpuTextureGetWidth(slot.motion),
                            wgpuTextureGetHeight(slot.motion));
      wgpuTextureRelease(slot.motion);
    }
    slot.motion = MakeTexture(device_, kMotionFormat, width, height,
                              WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding);
    allocated_ += BytesOf(kMotionFormat, width, height);
  }
  // Read through a pass, not copied: the game's motion texture need not allow copies.
  RecordMotionCopy(device_, desc.command_list->encoder, motion, slot.motion);
  return ZV_FFX_OK;
}

int32_t FramegenGenerator::Generate(const ZvFfxDispatchFramegenDesc& desc) {
  WGPUTexture current = desc.present_color.resource;
  WGPUTexture output = desc.output.resource;
  if (desc.command_list == nullptr || desc.command_list->encoder == nullptr ||
      current == nullptr || output == nullptr || device_ == nullptr) {
    return ZV_FFX_ERROR_PARAMETER;
  }
  WGPUCommandEncoder encoder = desc.command_list->encoder;
  std::lock_guard lock(mutex_);
  const Slot& slot = slots_[desc.frame_id % kSlots];
  const bool prepared = slot.used && slot.frame_id == desc.frame_id;
  // Only the directly following id counts: after frame 41, frame 42 can blend but frame 43 is
  // copied.
  const bool has_previous = previous_ != nullptr && previous_id_ + 1 == desc.frame_id &&
                            SameShape(previous_, current);
  if (!prepared || slot.reset || desc.reset || !has_previous) {
    // A straight texture copy, so the output must fit the current frame's size and have a
    // copy-compatible format.
    CopyTexture(encoder, current, output);
  } else {
    WGPUTexture motion = slot.motion;
    GenerateParams params{slot.scale.x, slot.scale.y, float(slot.render_size.width),
                          float(slot.render_size.height)};
    if (!slot.has_motion || motion == nullptr) {
      if (no_motion_ == nullptr) {
        // One texel is enough because the shader clamps its motion lookup to the texture's edge.
        no_motion_ = MakeTexture(device_, kMotionFormat, 1, 1, WGPUTextureUsage_TextureBinding);
        allocated_ += BytesOf(kMotionFormat, 1, 1);
      }
      motion = no_motion_;  // zero-initialised: no motion anywhere
    }
    // Without a render size, every pixel would read the first motion texel; using the texture's
    // own size spreads the lookup over all of it.
    if (params.render_width == 0 || params.render_height == 0) {
      params.render_width = float(wgpuTextureGetWidth(motion));
      params.render_height = float(wgpuTextureGetHeight(motion));
    }
    RecordGenerate(device_, encoder, params, previous_, current, motion, output);
  }
  // This real frame is the next one's previous.
  if (previous_ == nullptr || !SameShape(previous_, current)) {
    if (previous_ != nullptr) {
      allocated_ -= BytesOf(wgpuTextureGetFormat(previous_), wgpuTextureGetWidth(previous_),
                            wgpuTextureGetHeight(previous_));
      wgpuTextureRelease(previous_);
    }
    const uint32_t width = wgpuTextureGetWidth(current);
    const uint32_t height = wgpuTextureGetHeight(current);
    previous_ = MakeTexture(device_, wgpuTextureGetFormat(current), width, height,
                            WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
    allocated_ += BytesOf(wgpuTextureGetFormat(current), width, height);
  }
  // Recorded after the blend on the same encoder, so the blend still reads the old frame before
  // this copy replaces it. It also runs after a plain copy, which lets blending resume with the
  // next frame.
  CopyTexture(encoder, current, previous_);
  previous_id_ = desc.frame_id;
  return ZV_FFX_OK;
}

}  // namespace zstandin
