/*
 * Turns a CONFIGURE record's JSON into a swapchain configuration, where only a bad format is an
 * error and other unusable members fall back to defaults or are dropped.
 */
#include "host/src/wire/canvas_config.h"

#include "host/src/wire/messages.h"

namespace zantrel_host::wire {

namespace {

constexpr uint32_t kCanvasUsageMask = 0x1003e;
constexpr uint32_t kCopySrc = 0x1;
constexpr uint32_t kDefaultUsage = 0x11;

}  // namespace

uint32_t CanvasUsage(const Json* usage) {
  const std::optional<uint64_t> value = WholeNumber(usage);
  if (!value) return kDefaultUsage;
  // The mask also clears bit 0, which the OR then sets: usage 4 gives 5.
  return static_cast<uint32_t>(*value & kCanvasUsageMask) | kCopySrc;
}

zb::Result<presentation::SwapchainConfig> ReadCanvasConfig(const Json& descriptor) {
  const Json* format_member = Member(descriptor, "format");
  // A missing format is decoded as null JSON, so it fails with the decoder's own text.
  TRY_ASSIGN(const TextureFormat format,
             DecodeTextureFormat(format_member ? *format_member : Json(), msg::kCanvasFormatName));
  presentation::SwapchainConfig config;
  config.format = format.core;
  config.usage = CanvasUsage(Member(descriptor, "usage"));
  const Json* alpha = Member(descriptor, "alphaMode");
  // The match is case-sensitive; anything else gives 0.
  config.alpha_mode = alpha != nullptr && alpha->is_string() && *alpha == "premultiplied" ? 1 : 0;
  // Names this build has no value for are left out like names that are no format.
  for (const TextureFormat& view : ReadViewFormats(Member(descriptor, "viewFormats"))) {
    if (view.supported) config.view_formats.push_back(view.core);
  }
  return config;
}

}  // namespace zantrel_host::wire
