/*
 * Checks window requests against fixed limits and against the monitors and modes that Screens
 * reports. ValidateWindowDesc ends in ValidateFullscreen, which SetFullscreen also runs, so a
 * description and a later change accept the same targets. Only a request that passes reaches the
 * kind's Impl method.
 */
#include "platform/window/window.h"

#include <algorithm>

#include "platform/window/messages.h"

namespace zplatform::window {

std::string_view FullscreenKindName(FullscreenKind kind) {
  switch (kind) {
    case FullscreenKind::kNone:
      return "windowed";
    case FullscreenKind::kBorderless:
      return "borderless";
    case FullscreenKind::kExclusive:
      return "exclusive";
  }
  // Reached only by a value outside the enum, as each enumerator returns above.
  return "windowed";
}

zb::Status ValidateFullscreen(const Fullscreen& target, Screens& screens) {
  // A windowed target's monitor and mode are not looked at, so leaving fullscreen works even when
  // they are stale.
  if (target.kind == FullscreenKind::kNone) return zb::Ok();
  const auto monitors = screens.Monitors();
  const bool known = std::any_of(monitors.begin(), monitors.end(),
                                 [&](const MonitorInfo& m) { return m.id == target.monitor; });
  if (!known) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput,
                         messages::NoSuchMonitor(target.monitor, monitors.size()));
  }
  if (target.kind == FullscreenKind::kExclusive) {
    const auto modes = screens.DisplayModes(target.monitor);
    if (std::find(modes.begin(), modes.end(), target.mode) == modes.end()) {
      const DisplayMode& m = target.mode;
      return zb::MakeError(zb::ErrorKind::kInvalidInput,
                           messages::ModeNotOffered(target.monitor, m.width, m.height,
                                                    m.refresh_millihertz, m.bit_depth));
    }
  }
  return zb::Ok();
}

zb::Status ValidateWindowDesc(const WindowDesc& desc, Screens& screens) {
  const Size s = desc.client_size;
  if (s.width == 0 || s.height == 0 || s.width > kMaxWindowDimension ||
      s.height > kMaxWindowDimension) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput,
                         messages::BadClientSize(s.width, s.height, kMaxWindowDimension));
  }
  // A std::string can hold a NUL midway, where a C string would end.
  if (desc.title.find('\0') != std::string::npos) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(messages::kTitleHasNul));
  }
  return ValidateFullscreen(desc.fullscreen, screens);
}

zb::Status Window::SetFullscreen(const Fullscreen& target) {
  TRY(ValidateFullscreen(target, *screens_));
  return SetFullscreenImpl(target);
}

bool Window::ShowImage(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  // The limits are tested first, so the product is at most 16384 * 16384 * 4 = 2^30 and cannot
  // overflow. A 2 x 2 image needs exactly 16 bytes.
  if (width == 0 || height == 0 || width > kMaxWindowDimension || height > kMaxWindowDimension ||
      rgba.size() != static_cast<size_t>(width) * height * 4) {
    return false;
  }
  return ShowImageImpl(width, height, rgba);
}

}  // namespace zplatform::window
