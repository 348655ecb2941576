/*
 * Starts SDL's video subsystem on X11 next to a separate X connection for queries, and reports
 * monitors and their modes. Creation claims a process-wide flag, loads the libraries, sets hints,
 * starts SDL, reserves event types and opens the query connection, in that order; a failure on the
 * way stops SDL if it was started and gives the flag back. Listing modes and looking one up go
 * through the same conversion, so a mode picked from the list compares equal when it is searched
 * for later.
 */
#include "platform/window/sdl/sdl_video.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "platform/window/messages.h"
#include "platform/window/sdl/sdl_functions.h"
#include "platform/window/sdl/x11_queries.h"

namespace zplatform::window {

namespace {

// SDL's video state is process-wide; two owners would shut it down under each other.
std::atomic<bool> g_video_live{false};

// The first RandR rate with the same size that rounds to SDL's rate wins. With SDL at 60 and RandR
// at 59940 millihertz, lround(59.94) is 60, so the result carries 59940; without a match it stays
// 60000.
DisplayMode ToDisplayMode(const SDL_DisplayMode& mode,
                          const std::vector<x11::RandrModeRate>& rates) {
  // A negative rate would wrap to a huge unsigned number, so it becomes 0.
  DisplayMode out{static_cast<uint32_t>(mode.w), static_cast<uint32_t>(mode.h),
                  static_cast<uint32_t>(std::max(mode.refresh_rate, 0)) * 1000,
                  SDL_BITSPERPIXEL(mode.format)};
  // SDL rounds rates to whole hertz; RandR knows 59.94 from 60.
  for (const auto& rate : rates) {
    if (rate.width == out.width && rate.height == out.height &&
        std::lround(rate.millihertz / 1000.0) == mode.refresh_rate) {
      out.refresh_millihertz = rate.millihertz;
      break;
    }
  }
  return out;
}

// Neither SDL nor the X libraries are linked: the first loop opens them.
zb::Status LoadLibraries() {
  TRY(LoadSdl());
  return x11::Load();
}

}  // namespace

zb::Result<std::shared_ptr<SdlVideo>> SdlVideo::Create() {
  // Claiming and testing in one atomic step lets just one of two racing callers through. The loser
  // leaves the flag set, since it belongs to the other owner; the failure paths after this one
  // must clear it, or no later call could succeed.
  if (g_video_live.exchange(true)) {
    return zb::MakeError(zb::ErrorKind::kInternal, std::string(messages::kSecondSdlLoop));
  }
  const char* display_name = std::getenv("DISPLAY");
  const std::string_view shown_name = display_name != nullptr ? display_name : "";
  if (auto loaded = LoadLibraries(); !loaded.ok()) {
    g_video_live = false;
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         messages::DisplayOpenFailed(shown_name, loaded.error().message));
  }

  // Hints must be in place before SDL_InitSubSystem, which picks the driver.
  Sdl().SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  // Ctrl+C must end the process as usual, not turn into an SDL_QUIT that nobody asked for.
  Sdl().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Leaving the front in exclusive fullscreen is handled by the pump, which minimises itself.
  Sdl().SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (Sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    g_video_live = false;
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         messages::DisplayOpenFailed(shown_name, Sdl().SDL_GetError()));
  }
  // Reserves three consecutive numbers; the constructor gives them to wake, redraw and close in
  // that order.
  const Uint32 first = Sdl().SDL_RegisterEvents(3);
  if (first == static_cast<Uint32>(-1)) {
    Sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_video_live = false;
    return zb::MakeError(zb::ErrorKind::kInternal,
                         messages::SdlCallFailed("SDL_RegisterEvents", Sdl().SDL_GetError()));
  }
  Display* query = x11::OpenDisplay();
  if (query == nullptr) {
    Sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_video_live = false;
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         messages::DisplayOpenFailed(shown_name, "XOpenDisplay failed"));
  }
  return std::shared_ptr<SdlVideo>(new SdlVideo(first, query));
}

// The scale is read once here, so a later change on the server does not reach scale().
SdlVideo::SdlVideo(uint32_t first_event, Display* query_display)
    : wake_type_(first_event),
      redraw_type_(first_event + 1),
      close_type_(first_event + 2),
      query_display_(query_display),
      scale_(x11::XftScale(query_display)) {}

// The flag is cleared last: a new Create() let in earlier could start SDL while SDL_Quit() is
// still taking it down.
SdlVideo::~SdlVideo() {
  x11::CloseDisplay(query_display_);
  Sdl().SDL_Quit();
  g_video_live = false;
}

// MonitorId is SDL's display index. An error count gives an empty list, and a mode SDL cannot read
// is left out, so a position in the result is not necessarily SDL's mode index.
std::vector<DisplayMode> SdlVideo::Modes(MonitorId monitor) {
  const int count = Sdl().SDL_GetNumDisplayModes(static_cast<int>(monitor));
  if (count <= 0) return {};
  const auto rates = x11::RandrModeRates(query_display_);
  std::vector<DisplayMode> modes;
  modes.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode{};
    if (Sdl().SDL_GetDisplayMode(static_cast<int>(monitor), i, &mode) == 0) {
      modes.push_back(ToDisplayMode(mode, rates));
    }
  }
  return modes;
}

// Counts in SDL's own indices instead of searching the result of Modes(), whose positions shift
// when a mode is left out. An error count skips the loop and gives -1 as well.
int SdlVideo::FindSdlMode(MonitorId monitor, const DisplayMode& wanted) {
  const int count = Sdl().SDL_GetNumDisplayModes(static_cast<int>(monitor));
  const auto rates = x11::RandrModeRates(query_display_);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode{};
    if (Sdl().SDL_GetDisplayMode(static_cast<int>(monitor), i, &mode) == 0 &&
        ToDisplayMode(mode, rates) == wanted) {
      return i;
    }
  }
  return -1;
}

std::vector<MonitorInfo> SdlScreens::Monitors() {
  const int count = Sdl().SDL_GetNumVideoDisplays();
  std::vector<MonitorInfo> monitors;
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds{};
    // A skipped display does not renumber the others: if display 0 fails, the list starts with id
    // 1 and has no primary.
    if (Sdl().SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    SDL_Rect usable = bounds;
    if (Sdl().SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
    const char* name = Sdl().SDL_GetDisplayName(i);
    MonitorInfo info;
    info.id = static_cast<MonitorId>(i);
    info.name = name != nullptr ? name : "";
    info.bounds = {bounds.x, bounds.y, static_cast<uint32_t>(bounds.w),
                   static_cast<uint32_t>(bounds.h)};
    info.work_area = {usable.x, usable.y, static_cast<uint32_t>(usable.w),
                      static_cast<uint32_t>(usable.h)};
    // SDL's X11 driver lists the primary output first.
    info.primary = i == 0;
    // X11 has one scale for the whole screen.
    info.scale = video_->scale();
    monitors.push_back(std::move(info));
  }
  return monitors;
}

}  // namespace zplatform::window
