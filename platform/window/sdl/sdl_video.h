// SDL's video subsystem on its X11 driver, initialised once per process and shut down when the
// last of the loop, its screens and its windows lets go of it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/result.h"
#include "platform/window/event.h"
#include "platform/window/monitor.h"

typedef struct _XDisplay Display;

namespace zplatform::window {

class SdlVideo {
 public:
  [[nodiscard]] static zb::Result<std::shared_ptr<SdlVideo>> Create();
  ~SdlVideo();
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;

  // SDL has no redraw event and no wake event of its own: both are registered user events. A
  // close request is one too, so that it folds like a redraw without swallowing the window
  // manager's own close events.
  uint32_t wake_type() const { return wake_type_; }
  uint32_t redraw_type() const { return redraw_type_; }
  uint32_t close_type() const { return close_type_; }

  // Windows with a queued redraw event.
  std::set<WindowId>& redraw_pending() { return redraw_pending_; }
  // Windows with a queued close request.
  std::set<WindowId>& close_pending() { return close_pending_; }

  // Our own connection to the same server, for the queries in x11_queries.h.
  Display* query_display() const { return query_display_; }
  double scale() const { return scale_; }

  // The modes of `monitor` in SDL's order, with the exact RandR rate where the server has one.
  std::vector<DisplayMode> Modes(MonitorId monitor);
  // The index of SDL's mode that Modes() reports as `mode`; -1 when there is none.
  int FindSdlMode(MonitorId monitor, const DisplayMode& mode);

 private:
  SdlVideo(uint32_t first_event, Display* query_display);

  uint32_t wake_type_;
  uint32_t redraw_type_;
  uint32_t close_type_;
  Display* query_display_;
  double scale_;
  std::set<WindowId> redraw_pending_;
  std::set<WindowId> close_pending_;
};

class SdlScreens final : public Screens {
 public:
  explicit SdlScreens(std::shared_ptr<SdlVideo> video) : video_(std::move(video)) {}
  std::vector<MonitorInfo> Monitors() override;
  std::vector<DisplayMode> DisplayModes(MonitorId monitor) override {
    return video_->Modes(monitor);
  }

 private:
  std::shared_ptr<SdlVideo> video_;
};

}  // namespace zplatform::window
