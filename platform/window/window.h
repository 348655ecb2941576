// The game window as the shell uses it: geometry, the three fullscreen states, focus, cursor and
// pointer lock, redraw requests and the native handles for the WebGPU surface. One
// implementation per window-system kind (sdl/, headless/, fake/).
//
// Public entry points that take requests validate them first (against the monitors and modes of
// the window's Screens) and call the kind's *Impl only with valid input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/window/event.h"
#include "platform/window/geometry.h"
#include "platform/window/monitor.h"

namespace zplatform::window {

enum class FullscreenKind { kNone, kBorderless, kExclusive };

std::string_view FullscreenKindName(FullscreenKind kind);

struct Fullscreen {
  FullscreenKind kind = FullscreenKind::kNone;
  MonitorId monitor = 0;  // borderless and exclusive
  DisplayMode mode;       // exclusive only: one of the monitor's DisplayModes
};

struct WindowDesc {
  std::string title;
  Size client_size;
  // Outer top-left corner; none lets the system place a windowed window.
  std::optional<Point> position;
  Fullscreen fullscreen;
  // Shown without taking the focus and placed below other windows (background runs).
  bool inactive = false;
  // No frame and no title bar, and the size stays the one asked for (the user cannot resize it).
  bool undecorated = false;
};

// What a WebGPU surface on the window needs. All zero for kinds without a native window.
struct NativeHandles {
  void* x11_display = nullptr;  // Display*
  uint64_t x11_window = 0;      // Window (XID)
};

inline constexpr uint32_t kMaxWindowDimension = 16384;

[[nodiscard]] zb::Status ValidateWindowDesc(const WindowDesc& desc, Screens& screens);
[[nodiscard]] zb::Status ValidateFullscreen(const Fullscreen& target, Screens& screens);

class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowId id() const { return id_; }

  // --- geometry (physical pixels)
  virtual Size ClientSize() const = 0;
  // Client size plus the frame the window manager draws around it.
  virtual Size OuterSize() const = 0;
  // None when the system cannot say.
  virtual std::optional<Point> OuterPosition() const = 0;
  virtual double ScaleFactor() const = 0;
  // The monitor that holds most of the window; none when it is on no monitor.
  virtual std::optional<MonitorId> CurrentMonitor() const = 0;
  virtual void SetOuterPosition(Point position) = 0;
  // Asks for a client size; the system may adjust it and reports the result with Resized.
  virtual void RequestClientSize(Size size) = 0;
  virtual bool IsMaximized() const = 0;
  virtual void SetMaximized(bool maximized) = 0;
  virtual bool IsMinimized() const = 0;
  // Minimises without activating another window of ours.
  virtual void Minimize() = 0;

  // --- fullscreen
  [[nodiscard]] zb::Status SetFullscreen(const Fullscreen& target);
  virtual FullscreenKind FullscreenState() const = 0;

  // --- focus and title
  // The window holds the input focus and is not minimised.
  virtual bool IsInFront() const = 0;
  virtual void SetTitle(std::string_view title) = 0;

  // --- cursor and pointer lock
  // Confines the cursor to the window; true when the confinement is in force afterwards.
  virtual bool SetCursorGrab(bool grab) = 0;
  virtual void SetCursorVisible(bool visible) = 0;
  // Switches mouse motion to RawMotion events (and off again); true on success.
  virtual bool SetRelativeMotion(bool relative) = 0;

  // --- drawing
  // Queues one RedrawRequested for this window unless one is pending already.
  virtual void RequestRedraw() = 0;
  // Queues one CloseRequested for this window unless one is pending already: the window is
  // asked to close as if the user had closed it, and the application decides what follows.
  virtual void RequestClose() = 0;
  virtual NativeHandles Native() const = 0;
  // Shows an RGBA image (rows packed, four bytes a pixel), scaled to the client area, without the
  // GPU. False when the image's size does not match its bytes or the window cannot show it; kinds
  // with nothing on screen accept it.
  [[nodiscard]] bool ShowImage(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

  // --- undecorated windows
  // Hands the window to the window manager to be moved with the pointer from where it is now, as
  // a press on a title bar would; nothing moves without a window manager.
  virtual void StartMoveAtPointer() {}

 protected:
  Window(WindowId id, std::shared_ptr<Screens> screens) : id_(id), screens_(std::move(screens)) {}
  virtual zb::Status SetFullscreenImpl(const Fullscreen& target) = 0;
  virtual bool ShowImageImpl(uint32_t /*width*/, uint32_t /*height*/,
                             std::span<const uint8_t> /*rgba*/) {
    return true;
  }

 private:
  WindowId id_;
  std::shared_ptr<Screens> screens_;
};

}  // namespace zplatform::window
