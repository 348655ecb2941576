/*
 * Moves the game window between windowed, borderless and exclusive fullscreen, remembers its
 * windowed placement, and reports the outcome to the saved settings and the page. ApplyWindowMode
 * drives this: it settles deferred and suspended requests first, then takes the monitor from
 * GameMonitor and a display mode from ChangeDisplayMode, and only after that touches the window.
 * All steps share the WindowModeState inside App, which TakeWindowSection fills from saved
 * preferences and WindowPrefsOf turns back into them. A switch that gets past the window and
 * background checks ends in SaveAndPost, even when it fails. The placement arithmetic sits apart
 * in PlaceClientArea, which needs neither App nor a window.
 */
#include "host/src/window/window_mode.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/json_helpers.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/window/app.h"
#include "host/src/window/window_messages.h"
#include "platform/window/event_loop.h"
#include "platform/window/window.h"

namespace zantrel_host {

namespace zw = zplatform::window;

namespace {

// The smallest windowed client area a size request can give.
constexpr int64_t kMinClientWidth = 320;
constexpr int64_t kMinClientHeight = 200;
// Display modes narrower than this are not offered to the page.
constexpr uint32_t kPageModeMinWidth = 1024;

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a bare cast would typically
// give a negative coordinate.
int32_t ClampToI32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Negative values become 0; a bare cast would turn -1 into 4294967295.
uint32_t ClampToU32(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

// Without an event loop the list is empty, which sends GameMonitor to the last monitor seen and
// makes MonitorById find nothing.
std::vector<zw::MonitorInfo> ListMonitors(App& app) {
  if (app.event_loop == nullptr) return {};
  return app.event_loop->Monitors();
}

// Returns a copy because the list lives only for the duration of the loop, so a reference into it
// would dangle. The result is empty when the monitor is no longer listed.
std::optional<zw::MonitorInfo> MonitorById(App& app, zw::MonitorId id) {
  for (auto& monitor : ListMonitors(app)) {
    if (monitor.id == id) return monitor;
  }
  return std::nullopt;
}

}  // namespace

void PostWindowState(App& app) {
  if (!app.shared->hud) return;
  const zw::MonitorInfo monitor = GameMonitor(app);
  // Asks MonitorSize instead of reading the bounds, so that the page is told the desktop size even
  // while exclusive fullscreen has changed the display mode.
  const zw::Size size = MonitorSize(app, monitor);
  std::vector<zb::VideoMode> modes;
  if (app.event_loop != nullptr) {
    for (const auto& mode : app.event_loop->DisplayModes(monitor.id)) {
      // The last member is the index ChangeDisplayMode uses to find its way back to the monitor's
      // list. Only sizes are needed here, so it is -1.
      modes.push_back({mode.width, mode.height, mode.refresh_millihertz,
                       static_cast<uint16_t>(mode.bit_depth), -1});
    }
  }
  std::vector<zb::SizePair> sizes = zb::CollectLargeModes(std::move(modes));
  // Largest first, by width and then height. The sort also brings equal sizes together, which the
  // next step relies on, since std::unique drops only neighbouring duplicates: 1920x1080,
  // 2560x1440, 1920x1080 becomes 2560x1440, 1920x1080.
  std::stable_sort(sizes.begin(), sizes.end(), [](const zb::SizePair& a, const zb::SizePair& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  zb::Json message = zb::Json::object();
  message["t"] = "win";
  message["mode"] = WindowModeName(app.window_modes.window_mode);
  message["monitor"] = zb::Json{{"w", size.width}, {"h", size.height}};
  message["modes"] = zb::SizePairsToJson(sizes);
  app.shared->hud->PostJson(message.dump());
}

WindowPrefs WindowPrefsOf(const WindowModeState& state) {
  WindowPrefs prefs;
  // A pending exclusive counts as exclusive although the window is not in that mode yet. Otherwise
  // quitting before the window was ever in front would save borderless and lose the user's choice.
  if (state.window_mode == WindowMode::kExclusive || state.exclusive_pending) {
    prefs.mode = SavedWindowMode::kExclusive;
  } else if (state.window_mode == WindowMode::kBorderless) {
    prefs.mode = SavedWindowMode::kBorderless;
  } else {
    prefs.mode = SavedWindowMode::kWindowed;
  }
  if (state.exclusive_mode) {
    prefs.exclusive_mode = WindowPrefs::Size{state.exclusive_mode->width,
                                             state.exclusive_mode->height};
  }
  if (state.windowed_position) {
    prefs.position = WindowPrefs::Position{state.windowed_position->x, state.windowed_position->y};
  }
  if (state.windowed_size) {
    prefs.size = WindowPrefs::Size{state.windowed_size->width, state.windowed_size->height};
  }
  return prefs;
}

// Sets saved_mode and leaves window_mode alone, because no window is switched here. Parts absent
// from the section keep their current values in the state. WindowPrefsOf builds its result from
// the whole state, so a save made before this load would carry none of the stored sizes or
// position.
void TakeWindowSection(WindowModeState& state, const std::optional<WindowPrefs>& section) {
  if (!section) return;
  switch (section->mode) {
    case SavedWindowMode::kWindowed:
      state.saved_mode = WindowMode::kWindowed;
      break;
    case SavedWindowMode::kBorderless:
      state.saved_mode = WindowMode::kBorderless;
      break;
    case SavedWindowMode::kExclusive:
      state.saved_mode = WindowMode::kExclusive;
      break;
  }
  if (section->exclusive_mode) {
    state.exclusive_mode =
        zplatform::window::Size{section->exclusive_mode->width, section->exclusive_mode->height};
  }
  if (section->position) {
    state.windowed_position = zplatform::window::Point{section->position->x, section->position->y};
  }
  if (section->size) {
    state.windowed_size = zplatform::window::Size{section->size->width, section->size->height};
  }
}

void SaveWindowState(App& app) {
  if (app.product) app.product->SaveWindowState(WindowPrefsOf(app.window_modes));
}

void RememberWindowedPlacement(App& app) {
  WindowModeState& st = app.window_modes;
  // window_mode alone is not enough: a switch to windowed requested while exclusive is suspended
  // sets it at once, though the window is still minimised. Reading the geometry then would replace
  // the remembered placement with that of a minimised window.
  if (!app.window || st.window_mode != WindowMode::kWindowed || st.exclusive_suspended) return;
  // Frame position and client size are kept as a pair because the way back uses SetOuterPosition
  // and RequestClientSize, which take exactly these.
  st.windowed_position = app.window->OuterPosition();
  st.windowed_size = app.window->ClientSize();
}

namespace {

// Step 13 of every switch: host.json keeps the mode for the next run, and the page's view of
// the window follows every change.
void SaveAndPost(App& app) {
  SaveWindowState(app);
  PostWindowState(app);
}

// Places a windowed client area of the requested size on the work area of the window's monitor.
void PlaceWindowed(App& app, zw::Size wanted) {
  zw::Window& window = *app.window;
  WindowModeState& st = app.window_modes;
  // Leaving the maximised state comes before the measurements below, which are meant for a normal
  // window. was_maximized is cleared too, so that a later return to windowed does not maximise
  // over the size just chosen.
  if (window.IsMaximized()) window.SetMaximized(false);
  st.was_maximized = false;

  const auto monitor_id = window.CurrentMonitor();
  const auto monitor = monitor_id ? MonitorById(app, *monitor_id) : std::nullopt;
  // Without a work area the placement is skipped; the switch itself still completes.
  if (!monitor) return;

  std::optional<zw::Point> position = window.OuterPosition();
  if (!position) {
    if (!st.geometry_failure_logged) {
      st.geometry_failure_logged = true;
      WriteStderrLine(window_msg::kGeometryQueryFailed);
    }
    // This may be empty as well, in which case PlaceClientArea centres the window.
    position = st.windowed_position;
  }
  const ClientPlacement placed = PlaceClientArea(monitor->work_area, position, window.OuterSize(),
                                                 window.ClientSize(), wanted);
  window.SetOuterPosition(placed.position);
  window.RequestClientSize(placed.client);
  // The computed placement is remembered without reading the window back, so the save that follows
  // and the next return to windowed use these values.
  st.windowed_position = placed.position;
  st.windowed_size = placed.client;
  WriteStderrLine(window_msg::WindowClientLine(placed.client.width, placed.client.height,
                                               placed.position.x, placed.position.y));
}

}  // namespace

// These words go both to stderr and into the page's "win" message, so changing one changes what
// the page receives. The return after the switch covers a value outside the enumerators, where
// running off the end would be undefined behaviour.
std::string_view WindowModeName(WindowMode mode) {
  switch (mode) {
    case WindowMode::kWindowed:
      return "windowed";
    case WindowMode::kBorderless:
      return "borderless";
    case WindowMode::kExclusive:
      return "exclusive";
  }
  return "windowed";
}

// A zero dimension becomes 1, so the result is never an empty area.
zw::Size ClampRequestedSize(uint32_t width, uint32_t height) {
  return {std::clamp<uint32_t>(width, 1, kMaxRequestedDimension),
          std::clamp<uint32_t>(height, 1, kMaxRequestedDimension)};
}

// Shrinks the wanted client area until it fits the work area together with the frame, then keeps
// the old position as far as possible. With a work area of 1920x1040 at 0,0, an outer size of
// 816x639 and a client size of 800x600, the frame takes 16x39. Wanting 1920x1080 then gives a
// client of 1904x1001, and an old position of 100,100 moves to 0,0.
ClientPlacement PlaceClientArea(const zw::Rect& work, std::optional<zw::Point> outer_position,
                                zw::Size outer_size, zw::Size client_size, zw::Size wanted) {
  // Widening to 64 bits before subtracting keeps the unsigned sizes from wrapping, and the floor
  // of 0 covers a client size reported larger than the outer one.
  const int64_t frame_w = std::max<int64_t>(int64_t{outer_size.width} - client_size.width, 0);
  const int64_t frame_h = std::max<int64_t>(int64_t{outer_size.height} - client_size.height, 0);
  // The minimum is applied last and so beats the work area: with only 300 pixels available the
  // client is still 320 wide.
  const int64_t client_w = std::max<int64_t>(
      std::min<int64_t>(int64_t{work.width} - frame_w, wanted.width), kMinClientWidth);
  const int64_t client_h = std::max<int64_t>(
      std::min<int64_t>(int64_t{work.height} - frame_h, wanted.height), kMinClientHeight);
  const int64_t new_w = frame_w + client_w;
  const int64_t new_h = frame_h + client_h;

  const int64_t left = work.x;
  const int64_t top = work.y;
  const int64_t right = left + work.width;
  const int64_t bottom = top + work.height;

  int64_t x = 0;
  int64_t y = 0;
  bool centre = !outer_position.has_value();
  if (outer_position) {
    x = outer_position->x;
    y = outer_position->y;
    // Tests whether the old frame lies wholly outside the work area, using the old outer size
    // because that is where the window was. The right and bottom edges are exclusive: with right
    // at 1920, a window at x 1920 is centred, while one at 1919 is only pulled back in.
    centre =
        x >= right || y >= bottom || x + outer_size.width <= left || y + outer_size.height <= top;
  }
  if (centre) {
    // Integer division truncates toward zero, as the halves should.
    x = (int64_t{work.width} - new_w) / 2 + left;
    y = (int64_t{work.height} - new_h) / 2 + top;
  } else {
    // The order matters: min pulls the far edge inside, then max has the last word, so a window
    // too big for the work area keeps its top left corner visible. With a right edge of 1920 and a
    // width of 1296, x 1000 becomes 624.
    x = std::max(std::min(right - new_w, x), left);
    y = std::max(std::min(bottom - new_h, y), top);
  }
  return {zw::Point{ClampToI32(x), ClampToI32(y)},
          zw::Size{ClampToU32(client_w), ClampToU32(client_h)}};
}

zw::MonitorInfo GameMonitor(App& app) {
  WindowModeState& st = app.window_modes;
  const auto monitors = ListMonitors(app);
  if (!monitors.empty()) {
    const auto primary = std::find_if(monitors.begin(), monitors.end(),
                                      [](const zw::MonitorInfo& m) { return m.primary; });
    // Each successful query refreshes last_monitor, which is what a later failed query falls back
    // on. The first listed monitor serves when none is marked primary.
    st.last_monitor = primary != monitors.end() ? *primary : monitors.front();
    return *st.last_monitor;
  }
  if (!st.monitor_failure_logged) {
    st.monitor_failure_logged = true;
    WriteStderrLine(window_msg::kMonitorQueryFailed);
  }
  if (st.last_monitor) return *st.last_monitor;
  // Never seen one: a monitor the size of the client area, which nothing can go fullscreen on
  // (every fullscreen switch then fails with its own line and leaves the mode as it was).
  const zw::Size size = app.window ? app.window->ClientSize()
                                   : ClampRequestedSize(app.options.width, app.options.height);
  // This is not stored in last_monitor, so later calls query again and the size keeps following
  // the client area.
  zw::MonitorInfo fallback;
  fallback.id = std::numeric_limits<zw::MonitorId>::max();
  fallback.bounds = {0, 0, size.width, size.height};
  fallback.work_area = fallback.bounds;
  return fallback;
}

zw::Size MonitorSize(App& app, const zw::MonitorInfo& monitor) {
  WindowModeState& st = app.window_modes;
  // While exclusive fullscreen is active the bounds can describe the changed mode, so the size
  // cached earlier is returned: a 2560x1440 desktop stays 2560x1440 during a 1920x1080 exclusive
  // mode. The cache holds one size and is not tied to a monitor.
  if (app.window && app.window->FullscreenState() == zw::FullscreenKind::kExclusive &&
      st.monitor_size_cache) {
    return *st.monitor_size_cache;
  }
  st.monitor_size_cache = monitor.bounds.size();
  return *st.monitor_size_cache;
}

std::optional<zw::DisplayMode> ChangeDisplayMode(App& app, const zw::MonitorInfo& monitor,
                                                 uint32_t width, uint32_t height) {
  if (app.event_loop == nullptr) return std::nullopt;
  const std::vector<zw::DisplayMode> modes = app.event_loop->DisplayModes(monitor.id);
  std::vector<zb::VideoMode> candidates;
  candidates.reserve(modes.size());
  for (size_t i = 0; i < modes.size(); ++i) {
    const auto& m = modes[i];
    // The depth is capped before narrowing, since 65536 would otherwise become 0. The index lets
    // the chosen candidate lead back to the untouched entry in `modes`, so that list must not be
    // reordered before the return.
    candidates.push_back({m.width, m.height, m.refresh_millihertz,
                          static_cast<uint16_t>(std::min<uint32_t>(m.bit_depth, 0xFFFF)),
                          static_cast<int>(i)});
  }
  const auto best = zb::BestVideoMode(std::move(candidates), width, height);
  // A nameless monitor is treated like one without a matching mode, so ApplyWindowMode ends up
  // borderless on it.
  if (!best || monitor.name.empty()) return std::nullopt;
  // The mode comes from the monitor's own list, which the window layer checks again before the
  // switch; there is no separate test of the driver to make here.
  return modes[static_cast<size_t>(best->native_index)];
}

std::optional<double> MonitorRefreshHz(App& app, const zw::MonitorInfo& monitor) {
  if (app.event_loop == nullptr) return std::nullopt;
  uint32_t best = 0;
  for (const auto& mode : app.event_loop->DisplayModes(monitor.id)) {
    // Only modes of the monitor's current size compete, and the highest rate among them wins.
    // Rates are in millihertz, so 59940 returns 59.94; no match, or only zero rates, returns
    // nothing instead of 0 Hz.
    if (mode.width == monitor.bounds.width && mode.height == monitor.bounds.height) {
      best = std::max(best, mode.refresh_millihertz);
    }
  }
  if (best == 0) return std::nullopt;
  return best / 1000.0;
}

// `size` is the display resolution for exclusive and the client area for windowed; borderless
// ignores it. `resume` marks a return to a mode already chosen, so the stored windowed placement
// is used and not measured again.
void ApplyWindowMode(App& app, WindowMode mode, std::optional<zw::Size> size, bool resume) {
  if (!app.window) return;
  zw::Window& window = *app.window;
  WindowModeState& st = app.window_modes;

  // The page still gets the unchanged state, so it can correct a mode it already shows, but
  // nothing is saved.
  if (app.options.background) {
    WriteStderrLine(window_msg::ModeIgnoredInBackground(WindowModeName(mode)));
    PostWindowState(app);
    return;
  }
  // A new request replaces one still waiting, or the pump could later apply an exclusive mode the
  // user has since left.
  st.exclusive_pending = false;

  WindowMode apply = mode;
  if (mode == WindowMode::kExclusive && !st.has_been_in_front) {
    // Exclusive fullscreen waits until the window has been in front once (the pump applies it);
    // until then the window is borderless on the same monitor.
    st.exclusive_pending = true;
    st.exclusive_mode = size;
    st.fullscreen_mode = WindowMode::kExclusive;
    // The suspended window stays untouched; only the state changes, to be acted on when it comes
    // back.
    if (st.exclusive_suspended) {
      st.window_mode = WindowMode::kBorderless;
      SaveAndPost(app);
      return;
    }
    apply = WindowMode::kBorderless;
  } else if (st.exclusive_suspended) {
    // Minimised behind other windows after leaving exclusive: the mode takes effect when the
    // window comes back and the pump resumes it.
    st.window_mode = mode;
    if (mode == WindowMode::kExclusive) st.exclusive_mode = size;
    SaveAndPost(app);
    return;
  }

  const zw::MonitorInfo monitor = GameMonitor(app);
  // This has to run before SetFullscreen: outside exclusive it refreshes the cached desktop size
  // that MonitorSize returns once the display mode has changed.
  const zw::Size desktop = MonitorSize(app, monitor);

  zw::Fullscreen target;
  WindowMode result = WindowMode::kWindowed;
  switch (apply) {
    case WindowMode::kExclusive: {
      std::optional<zw::DisplayMode> display_mode;
      // Tries the requested size first, then the desktop size, and falls back to borderless when
      // neither has a mode. exclusive_mode then records the size found, not the one requested.
      if (size) display_mode = ChangeDisplayMode(app, monitor, size->width, size->height);
      if (!display_mode)
        display_mode = ChangeDisplayMode(app, monitor, desktop.width, desktop.height);
      if (display_mode) {
        target = {zw::FullscreenKind::kExclusive, monitor.id, *display_mode};
        st.exclusive_mode = zw::Size{display_mode->width, display_mode->height};
        result = WindowMode::kExclusive;
      } else {
        WriteStderrLine(window_msg::NoExclusiveMode(
            size ? window_msg::SizeText(size->width, size->height) : std::string()));
        target = {zw::FullscreenKind::kBorderless, monitor.id, {}};
        result = WindowMode::kBorderless;
      }
      break;
    }
    case WindowMode::kBorderless:
      target = {zw::FullscreenKind::kBorderless, monitor.id, {}};
      result = WindowMode::kBorderless;
      break;
    // `target` keeps its default value here, and its kind kNone is what makes SetFullscreen below
    // leave fullscreen.
    case WindowMode::kWindowed:
      result = WindowMode::kWindowed;
      break;
  }
  const bool to_fullscreen = target.kind != zw::FullscreenKind::kNone;

  // The placement is recorded only on the way out of windowed. Doing so between borderless and
  // exclusive would store the fullscreen rectangle as the windowed one. Maximising is undone
  // before the reads so that they give the normal geometry.
  if (to_fullscreen && st.window_mode == WindowMode::kWindowed && !resume) {
    st.was_maximized = window.IsMaximized();
    if (st.was_maximized) window.SetMaximized(false);
    st.windowed_position = window.OuterPosition();
    st.windowed_size = window.ClientSize();
  }

  // Read before the switch, because afterwards a return to windowed could no longer tell that it
  // came from fullscreen.
  const bool was_fullscreen = window.FullscreenState() != zw::FullscreenKind::kNone;
  // On failure window_mode keeps its old value, and the post tells the page which mode still
  // holds.
  if (auto status = window.SetFullscreen(target); !status.ok()) {
    WriteStderrLine(window_msg::FullscreenFailed(WindowModeName(result), status.error().Text()));
    SaveAndPost(app);
    return;
  }

  if (!to_fullscreen) {
    // A request for windowed on a window that is already windowed skips this, so it does not jump
    // to an older placement. Maximising comes last, leaving the restored normal geometry beneath
    // it.
    if (resume || was_fullscreen) {
      if (st.windowed_position) window.SetOuterPosition(*st.windowed_position);
      if (!size && st.windowed_size) window.RequestClientSize(*st.windowed_size);
      if (!size && st.was_maximized) window.SetMaximized(true);
    }
    // Runs after the position is restored, since PlaceWindowed reads the window's monitor and
    // position to decide where the new size goes.
    if (size) PlaceWindowed(app, *size);
  } else if (!st.exclusive_pending) {
    // A deferred exclusive keeps exclusive as the mode Alt+Enter returns to.
    st.fullscreen_mode = result;
  }

  st.window_mode = result;
  if (result == WindowMode::kExclusive && st.exclusive_mode) {
    WriteStderrLine(
        window_msg::WindowExclusiveLine(st.exclusive_mode->width, st.exclusive_mode->height));
  } else {
    WriteStderrLine(window_msg::WindowModeLine(WindowModeName(result)));
  }
  SaveAndPost(app);
}

// Leaves WindowModeState untouched and saves nothing, so exclusive remains the recorded mode. The
// status is discarded, so a failure here is silent.
void LeaveExclusiveFullscreen(App& app) {
  if (!app.window || app.window->FullscreenState() != zw::FullscreenKind::kExclusive) return;
  (void)app.window->SetFullscreen(zw::Fullscreen{});
}

}  // namespace zantrel_host
