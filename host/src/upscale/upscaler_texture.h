// The textures an upscaler works on, as scripts and pages hand them over, and what every user of
// them shares: the raw texture behind a handle and the transitions before a vendor call.
//
// Dawn tracks texture states itself, so the transitions record nothing; what stays is their
// order and checks: drain the device thread (the script's earlier submits reach the queue
// first), check the usages the vendor's states need, then submit one empty command buffer in
// front of the vendor's work.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/gpu/handle.h"

namespace zantrel_host {

// One texture of an evaluation. A script's texture carries the binding's destroyed mark; the
// page wire's textures are live by construction (it resolves live ids only).
struct UpscalerTexture {
  zplatform::gpu::TextureHandle texture;  // a reference; null: not given
  bool destroyed = false;
  std::string label;
};

// The texture with one more reference; null when none was given or it is destroyed.
zplatform::gpu::TextureHandle RawTexture(const UpscalerTexture& texture);

// The device whose queue runs the transitions and the vendor's work.
struct TransitionDevice {
  WGPUInstance instance = nullptr;
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  // Drains the device's thread; the page wire's does nothing.
  std::function<void()> drain;
};

struct TransitionTexture {
  WGPUTexture texture = nullptr;
  std::string_view label;
};

// Inputs need TEXTURE_BINDING, outputs STORAGE_BINDING. Errors: "encoder: ...",
// "transition (texture usages: ...): ...", "finish: ...", "submit: ..."; the latter two carry
// the implementation's error text.
[[nodiscard]] zb::Status UpscalerTransitions(const TransitionDevice& device,
                                             std::span<const TransitionTexture> inputs,
                                             std::span<const TransitionTexture> outputs);

}  // namespace zantrel_host
