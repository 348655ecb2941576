/*
 * Hands out counted references to upscaler textures, and submits a command buffer with nothing
 * recorded in it once the given textures are known to have the usages they need.
 * UpscalerTransitions goes through an optional drain, the encoder, the usage check, finish, the
 * markers and the submit, and the first step that fails returns its own message and ends the call.
 * Finish and submit each run inside an error capture, because WebGPU reports their errors through
 * the device and not by return value.
 */
#include "host/src/upscale/upscaler_texture.h"

#include <optional>
#include <string>

#include "host/src/upscale/messages.h"
#include "host/src/upscale/reflex_markers.h"
#include "platform/present/gpu_errors.h"

namespace zantrel_host {
namespace {

// The first texture of `textures` without `needed`, described.
std::optional<std::string> MissingUsage(std::span<const TransitionTexture> textures,
                                        WGPUTextureUsage needed, std::string_view name) {
  for (const TransitionTexture& entry : textures) {
    // Stops at the first texture that lacks the usage, so the message names one label; an empty
    // list passes.
    const WGPUTextureUsage usage = wgpuTextureGetUsage(entry.texture);
    if ((usage & needed) == 0) return upscale_msg::MissingUsage(entry.label, usage, name);
  }
  return std::nullopt;
}

}  // namespace

zplatform::gpu::TextureHandle RawTexture(const UpscalerTexture& texture) {
  if (!texture.texture || texture.destroyed) return {};
  // The returned handle releases one reference when it goes, so it needs one of its own besides
  // the one `texture` holds.
  wgpuTextureAddRef(texture.texture.get());
  return zplatform::gpu::TextureHandle(texture.texture.get());
}

zb::Status UpscalerTransitions(const TransitionDevice& device,
                               std::span<const TransitionTexture> inputs,
                               std::span<const TransitionTexture> outputs) {
  if (device.drain) device.drain();
  zplatform::gpu::CommandEncoderHandle encoder(
      wgpuDeviceCreateCommandEncoder(device.device, nullptr));
  if (!encoder) {
    return zb::MakeError(zb::ErrorKind::kInternal,
                         upscale_msg::TransitionEncoder(upscale_msg::kNoEncoder));
  }
  std::optional<std::string> missing =
      MissingUsage(inputs, WGPUTextureUsage_TextureBinding, "TEXTURE_BINDING");
  // Outputs are looked at only when the inputs pass, so a bad input is reported first.
  if (!missing) missing = MissingUsage(outputs, WGPUTextureUsage_StorageBinding, "STORAGE_BINDING");
  if (missing) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, upscale_msg::TransitionUsage(*missing));
  }
  zplatform::gpu::CommandBufferHandle commands;
  {
    // The block closes this capture before the submit opens its own, which keeps the two kinds of
    // error under separate messages.
    zpresent::ErrorCapture capture(device.instance, device.device);
    commands.reset(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    if (const zb::Status finished = capture.Pop(); !finished.ok()) {
      return zb::MakeError(finished.error().kind,
                           upscale_msg::TransitionFinish(finished.error().message));
    }
  }
  // Reached only when the command buffer finished without error, so an early return above leaves
  // the markers unsent.
  SubmitMarkersOnce();
  zpresent::ErrorCapture capture(device.instance, device.device);
  WGPUCommandBuffer raw = commands.get();
  wgpuQueueSubmit(device.queue, 1, &raw);
  if (const zb::Status submitted = capture.Pop(); !submitted.ok()) {
    return zb::MakeError(submitted.error().kind,
                         upscale_msg::TransitionSubmit(submitted.error().message));
  }
  return zb::Ok();
}

}  // namespace zantrel_host
