// The game window as an SDL window on X11.
//
// Without a window manager (a bare X server such as Xvfb) nobody acts on SDL's fullscreen
// requests, which go to the window manager: the window would keep its size while SDL reports
// the fullscreen one. The window then places itself: over the monitor when entering fullscreen,
// back to its windowed geometry when leaving.
#pragma once

#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/window/sdl/sdl_video.h"
#include "platform/window/window.h"

struct SDL_Window;

namespace zplatform::window {

class SdlWindow final : public Window {
 public:
  [[nodiscard]] static zb::Result<std::shared_ptr<SdlWindow>> Create(
      std::shared_ptr<SdlVideo> video, std::shared_ptr<Screens> screens, const WindowDesc& desc);
  ~SdlWindow() override;

  Size ClientSize() const override;
  Size OuterSize() const override;
  std::optional<Point> OuterPosition() const override;
  double ScaleFactor() const override { return video_->scale(); }
  std::optional<MonitorId> CurrentMonitor() const override;
  void SetOuterPosition(Point position) override;
  void RequestClientSize(Size size) override;
  bool IsMaximized() const override;
  void SetMaximized(bool maximized) override;
  bool IsMinimized() const override;
  void Minimize() override;
  FullscreenKind FullscreenState() const override;
  bool IsInFront() const override;
  void SetTitle(std::string_view title) override;
  bool SetCursorGrab(bool grab) override;
  void SetCursorVisible(bool visible) override;
  bool SetRelativeMotion(bool relative) override;
  void RequestRedraw() override;
  void RequestClose() override;
  NativeHandles Native() const override { return {display_, xwindow_}; }
  void StartMoveAtPointer() override;

 protected:
  zb::Status SetFullscreenImpl(const Fullscreen& target) override;
  bool ShowImageImpl(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) override;

 private:
  SdlWindow(WindowId id, std::shared_ptr<SdlVideo> video, std::shared_ptr<Screens> screens,
            SDL_Window* window, Display* display, uint64_t xwindow)
      : Window(id, std::move(screens)),
        video_(std::move(video)),
        window_(window),
        display_(display),
        xwindow_(xwindow) {}

  struct Borders {
    int top = 0, left = 0, bottom = 0, right = 0;
  };
  Borders FrameBorders() const;
  // The client area in SDL's coordinates (its top-left corner is SDL's window position).
  Rect ClientRect() const;

  std::shared_ptr<SdlVideo> video_;
  SDL_Window* window_;
  Display* display_;  // SDL's connection
  uint64_t xwindow_;
  // Client geometry to return to when leaving fullscreen without a window manager.
  std::optional<Rect> windowed_rect_;
};

}  // namespace zplatform::window
