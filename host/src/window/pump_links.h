// The neighbours of the window loop, each behind a small interface: the own swapchain
// (presentation), the page wire with its frame clock, the page or HUD layer (page hosting), the
// main thread's bounded waits, and the script runtime. A run plugs in the real ones; tests plug in
// fakes, so the pump's decisions can be followed on a virtual clock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_helpers.h"
#include "base/result.h"
#include "host/src/window/shared.h"
#include "platform/wait/wait.h"
#include "platform/window/event_loop.h"

namespace zantrel_host {

struct App;

namespace presentation {
class Pacer;
class PresentStats;
struct VblankCells;
}  // namespace presentation

// The host's own swapchain as the pump, the tick pacing and the window events use it.
class OwnSwapchainLink {
 public:
  virtual ~OwnSwapchainLink() = default;
  // The frame-latency waitable of the configured swapchain; null while it is not configured.
  virtual zplatform::wait::Waitable* LatencyWaitable() = 0;
  virtual bool Configured() const = 0;
  // Reads and clears the flag that a present happened since the last call.
  virtual bool TakePresented() = 0;
  // The frame-start stamp that the next present reads.
  virtual void SetFrameStart(int64_t qpc) = 0;
  // Follows the client size; the canvas's device finishes its work first.
  virtual void Resize(uint32_t width, uint32_t height) = 0;
  virtual presentation::PresentStats& Stats() = 0;
  // The vblank link of the present records (last vblank and period); null without one.
  virtual const presentation::VblankCells* Vblank() const = 0;
  // The smallest of the newest n present delays the present monitor keeps; none with fewer.
  virtual std::optional<int64_t> TakeFrameIds(size_t n) = 0;
  // Presents go through a frame-generation swapchain that is active.
  virtual bool FramegenSwapchainActive() const = 0;
  // The present statistics as the script and the exit summary read them; reset clears the
  // series after reading. None when they cannot be read.
  virtual std::optional<nlohmann::ordered_json> PresentStatsJson(bool reset) = 0;
  // One line on the presents for the exit summary.
  virtual std::string PresentSummary() const = 0;
};

// The wire's tick counters and the figures the tick pacing reports to the page.
struct WireTicks {
  uint32_t ticks_issued = 0;  // wraps
  uint32_t ticks_delivered = 0;
  uint32_t owed_ticks = 0;
  // The page ended a frame (its frame-end message) and whether it then waits for a tick.
  bool frame_end_seen = false;
  bool page_wants_tick = false;
  bool tick_pipe_on = false;
  uint64_t tick_pipe_switches = 0;
  float serial_cost_p50_ms = 0;
  float serial_cost_p90_ms = 0;
  uint64_t fg_phase_misses = 0;
};

// How a tick reached the page, for the wire's hitch report.
enum class TickDelivery : uint8_t { kPosted = 0, kPipelined = 1, kTakenAhead = 2 };

// The page wire as the pump and the tick pacing see it.
class PageWire {
 public:
  virtual ~PageWire() = default;
  // Decodes what the page flushed and answers it; also run for every wake of the loop.
  virtual void Pump() = 0;
  // Presents since the last call.
  virtual uint32_t TakePresentCount() = 0;
  virtual WireTicks& ticks() = 0;
  virtual presentation::Pacer& pacer() = 0;
  // Frame generation is enabled with an active context, and whether it limits the frame rate.
  virtual bool FrameGenLive() const = 0;
  virtual bool FramegenLimit() const = 0;
  // The frame's Reflex sleep on its own thread: true when the tick may go out now.
  virtual bool ReflexSleepAsync() = 0;
  // The frame's Reflex sleep on this thread; the frame token (0 without Reflex).
  virtual uint64_t ReflexSleep() = 0;
  // A frame enters flight with its Reflex token and its target vblank (0: none).
  virtual void PushFrame(uint64_t token, int64_t target_vblank) = 0;
  // The shared buffer's tick and vblank header words; nothing while it is not mapped.
  virtual void StoreTickWord(uint32_t ticks_issued) = 0;
  virtual void StoreVblankWord(uint32_t vblank_us) = 0;
  virtual void HitchReport(int64_t ready, int64_t posted, int64_t after_post, TickDelivery how) = 0;

  // ---- the page's control messages (App::on_wire_message)
  // "hello": shares the buffer with the new document. The error text is printed after
  // "[host] wire: ".
  virtual zb::Status ShareBuffer() = 0;
  // Decodes the ring up to the page's write total (words, counted modulo 2^32); `arrival_qpc` is
  // when the total reached the host.
  virtual void Decode(uint32_t target, int64_t arrival_qpc) = 0;
  // "adapter" and "device": `token` is the page's k, echoed in the wire's reply.
  virtual void RequestAdapter(const nlohmann::ordered_json& token,
                              std::string_view power_preference) = 0;
  virtual void RequestDevice(const nlohmann::ordered_json& token,
                             const nlohmann::ordered_json& message) = 0;
  // "fe": retires the oldest frame in flight and its pending tick.
  virtual void RetireFrame() = 0;
  // A flush that ends a frame: marks the oldest unmarked frame in flight as ended.
  virtual void FrameEndMarker() = 0;
  // "shot": the capture path of the next present; none disarms it.
  virtual void SetShotRequest(std::optional<std::string> path) = 0;
  // "mark" start: clears the run statistics.
  virtual void ResetStats() = 0;
  virtual nlohmann::ordered_json HostStats() = 0;
  virtual nlohmann::ordered_json MemoryReport() = 0;
  // "probe": one result per size, each made and posted as a shared buffer.
  virtual nlohmann::ordered_json ProbeSharedBuffers(std::span<const uint64_t> sizes) = 0;
};

// A process of the browser runtime behind the page layer.
struct LayerProcess {
  std::string kind;  // "wv-browser", "wv-renderer", ...
  pid_t pid = 0;
};

// A page message as the layer received it.
struct LayerMessage {
  std::string json;         // the posted value's JSON text
  int64_t arrival_qpc = 0;  // process clock when the layer raised the message event
};

// A key event for the page layer: its UI Events names, the text a press typed, the Windows
// virtual-key code and the modifiers held after it.
struct LayerKey {
  bool down = true;
  bool repeat = false;
  std::string key;
  std::string code;
  std::string text;
  int32_t virtual_key = 0;
  uint16_t modifiers = 0;  // zplatform::window kMod* bits
};

// The page or HUD layer over the game window: it takes mouse input inside the rectangles its page
// posted, can hold the keyboard, and posts messages to its page (HudPoster). The page hosting
// sets one object both here (App::page_layer) and in Shared::hud. Its browser's events are
// queued off the main thread (the layer wakes the loop for them) and handled by the drain.
class PageLayer : public HudPoster {
 public:
  // ---- what the page-message drain takes
  // Runs the handlers of the browser events queued since the last call, on the main thread; they
  // fill the two lists below.
  virtual void RunQueuedEvents() = 0;
  // The host events the handlers queued ({"type":"process-failed",...} texts), taken out in
  // order.
  virtual std::vector<std::string> TakeHostEvents() = 0;
  // The page's messages from its allowed origin, taken out in arrival order.
  virtual std::vector<LayerMessage> TakeMessages() = 0;
  // Replaces the rectangles HitTest reads.
  virtual void SetRects(std::vector<zb::Rect> rects) = 0;
  // The page wants the keyboard (true) or leaves it to the game; the keyboard then moves to the
  // wanted owner when the window is in front.
  virtual void RequestKeyboard(bool web_view) = 0;
  // Reloads the page after a renderer failure; a reload that fails is ignored.
  virtual void Reload() = 0;

  // Its rectangles hold the point (client pixels).
  virtual bool HitTest(double x, double y) const = 0;
  // One mouse event of the browser's kinds at (x, y); failures are ignored.
  virtual void SendMouseInput(uint32_t kind, uint32_t virtual_keys, int32_t mouse_data, int32_t x,
                              int32_t y) = 0;
  // The layer holds the keyboard now (keys go to its page, not to the game).
  virtual bool HoldsKeyboard() const = 0;
  // One key event to the page; failures are ignored.
  virtual void SendKey(const LayerKey& key) = 0;
  virtual void SetVisible(bool visible) = 0;
  // The layer covers the client area (0, 0, width, height).
  virtual void SetBounds(uint32_t width, uint32_t height) = 0;
  // The game window got the focus: the layer's current keyboard owner is the game; the keyboard
  // then moves to whichever owner the layer wants.
  virtual void FocusGained() = 0;
  // A click went to the game: the game wants the keyboard.
  virtual void WantGameFocus() = 0;
  virtual std::vector<LayerProcess> Processes() = 0;
};

// The main thread's bounded waits: the platform Waiter in runs, a scripted fake in tests.
class LoopWaits {
 public:
  virtual ~LoopWaits() = default;
  // Ends on a signal of the waitable (consumed), the deadline, input, a wake or the bound.
  virtual zplatform::wait::WaitEnd Wait(const zplatform::wait::WaitFor& what) = 0;
  // True once the deadline is reached; false when input or a wake came first or after 100 ms.
  virtual bool WaitUntil(int64_t deadline) = 0;
};

// The script runtime, reached through functions so that the loop itself carries no script
// engine. The run's set-up fills them in; left empty (tests), the loop runs no script.
struct ScriptLinks {
  // create_script_runtime; the error is printed after "[host] " and ends the run with code 1.
  std::function<zb::Status(App&, zplatform::window::LoopProxy)> create;
  std::function<void(App&)> run_frame;
  std::function<void(App&, uint32_t, uint32_t)> resize;
  std::function<void(App&, std::string_view)> deliver_events;
  // Whether the runtime exists; empty: App::script_runtime says.
  std::function<bool(const App&)> running;
};

// App::create_page_view: the own swapchain (and, with a page or --hud, the page layer and the
// wire) for a client of width x height. Empty while the build has no own swapchain.
using PageViewFactory = std::function<zb::Status(App&, uint32_t, uint32_t)>;

}  // namespace zantrel_host
