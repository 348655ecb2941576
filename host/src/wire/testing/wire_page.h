// The in-process page harness: a real page script in its own isolate on the "wire-page" thread,
// talking to a real `Wire` on the calling (test) thread over an in-process shared region.
//
// The host side routes the page's messages as page hosting does: "hello" shares the buffer, a
// number decodes the ring up to that total, "adapter" and "device" go to the wire's requests
// (when a test turns that on),
// {"t":"ping"} is answered with {"t":"pong","k"}, "mark", "hstats" and "probe" as page hosting
// answers them (the CPU figures of the host process alone); every message and every record the wire
// dispatches is kept for the test. Time on the page moves only when the test advances the
// virtual clock. Steps never sleep: they wait for the page or the wire to do something.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/src/wire/testing/page_isolate.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/shared_region/memory/memory_region.h"

namespace zantrel_host {
struct App;
namespace presentation {
class OwnSwapchain;
class SwapchainFrameGen;
}
}  // namespace zantrel_host

namespace zplatform::window {
class EventLoop;
class Window;
}  // namespace zplatform::window

namespace zantrel_host::wire::testing {

struct WirePageOptions {
  zplatform::gpu::Backend backend = zplatform::gpu::Backend::kNull;
  uint64_t ring_mib = 1;        // --wire-ring
  bool high_performance = true;  // false: --adapter low
  // The wire's environment (its settings); no pipeline workers unless a test asks.
  std::map<std::string, std::string> env = {{"ZANTREL_WIRE_PIPES", "0"}};
  std::string cfg_json = R"({"raf":"page"})";
  // Added at the end of the page script's frame (see PageIsolateOptions).
  std::string frame_extra;
  // false: the page's clock is the monotonic one and animation frames run by themselves.
  bool virtual_clock = true;
  // Hands the wire a device of the back end at start, as tests of the wire core do, so that
  // records decode without the page asking for one.
  bool attach_device = false;
  // Routes the page's "adapter" and "device" messages to the wire; off, they reach no one and a
  // test answers them.
  bool answer_requests = true;
  // The vendor objects the wire gets (none by default).
  std::shared_ptr<UpscalerHost> upscaler_host;
  std::shared_ptr<FrameGen> frame_gen;
  // What the own swapchain presents through when frame generation is wanted (none by default).
  std::shared_ptr<presentation::SwapchainFrameGen> swapchain_frame_gen;
  // Writes console lines (log to stdout, warn and error to stderr) and uncaught exceptions
  // (stderr) as they come.
  bool echo = false;
  // The canvas presents on an own swapchain over the headless target of a window of this client
  // size (--size); mailbox presents, so that no present waits for a vblank nobody delivers.
  bool own_swapchain = true;
  uint32_t width = 640;
  uint32_t height = 480;
  // Where the page's "shot" sends the next present's capture (--wire-shot); none: "shot"
  // disarms.
  std::optional<std::string> wire_shot;
  // Host-paced ticks are pipelined (TickPacing::wire_pipe).
  bool wire_pipe = false;
};

// A record as the wire was about to run it: its opcode and words, header first.
struct SeenRecord {
  uint32_t op = 0;
  std::vector<uint32_t> words;
};

class WirePage {
 public:
  using Json = nlohmann::ordered_json;

  static std::unique_ptr<WirePage> Start(WirePageOptions options = {});
  ~WirePage();
  WirePage(const WirePage&) = delete;
  WirePage& operator=(const WirePage&) = delete;

  // ---- the page
  void Run(std::string source, std::string name = "test.js");
  // Blocks until the page evaluated it: only while the page waits on nothing of the host.
  std::string Eval(std::string expression);
  // Runs the animation-frame callbacks queued so far.
  void Frame();
  void AdvanceClock(double ms);
  // A new document of the same page: a fresh isolate runs the page script again and says
  // "hello" to the same wire.
  void Reload();

  // ---- the host
  // A web message to the page, as the wire posts its replies.
  void Post(const Json& message);
  Wire& wire() { return *wire_; }
  zplatform::shared_region::MemoryRegion* region() const { return region_.get(); }
  WGPUInstance attached_instance() const { return instance_.get(); }
  WGPUDevice attached_device() const { return device_.get(); }
  WGPUQueue attached_queue() const { return queue_.get(); }
  presentation::OwnSwapchain* own_swapchain() const { return own_.get(); }

  // ---- the host's frame clock, as the page hosting runs it with the landed tick pacing
  App& app() { return *app_; }
  // The pump's tick for a page the host paces: the frame-end flag cleared, one tick issued
  // through the gates (`force`: unconditionally) and posted. False when the gates held it.
  bool HostTick(bool force = false);
  // A vblank of the headless target: queued frames leave it and the frame-latency object gains.
  void Vblank();

  // ---- steps
  // Runs the page and the host until the page has no task left and the host has handled every
  // message: while the page runs (or spins on the ring) the host decodes what it posts.
  void RunUntilIdle();
  // Runs both until `done` holds, waiting for the page, the wire's wake-ups (events of its
  // threads) and the page's exit; false when `deadline` passed first.
  bool RunUntil(const std::function<bool()>& done,
                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // ---- what happened
  // The page's messages the host received, in order (flush totals are numbers).
  const std::vector<Json>& messages() const { return messages_; }
  // Messages of type `t` since the start.
  std::vector<Json> MessagesOf(std::string_view t) const;
  // The flush totals the page posted.
  std::vector<double> Flushes() const;
  // What the host posted to the page.
  const std::vector<Json>& replies() const { return replies_; }
  // Every record the wire ran or tried, in ring order.
  const std::vector<SeenRecord>& records() const { return records_; }
  std::vector<SeenRecord> RecordsOf(uint32_t op) const;
  // Forgets the messages, replies and records so far.
  void ClearSeen();
  // Console lines ("log: ..." / "warn: ..." by stream: "out: " or "err: ").
  std::vector<std::string> console() const;
  std::vector<std::string> uncaught() const;
  std::optional<int> exit_code() const;
  // The run's CPU figures of the last mark "end" (null until one).
  const Json& cpu_result() const;
  // Whether the host takes the document to be on the allowed origin; its posts reach the page
  // either way.
  void SetOnAllowedOrigin(bool allowed);
  // Routing of "adapter" and "device" to the wire's requests (WirePageOptions::answer_requests).
  void set_answer_requests(bool on) { options_.answer_requests = on; }

 private:
  explicit WirePage(WirePageOptions options);
  void StartPage();
  void Route(const std::string& text);
  void Changed();

  class Link;

  WirePageOptions options_;
  std::unique_ptr<zplatform::Clock> clock_;
  zplatform::MonotonicClock swapchain_clock_;
  zplatform::VirtualClock* virtual_clock_ = nullptr;

  // The wire's device when attached at start; released after the wire.
  zplatform::gpu::InstanceHandle instance_;
  zplatform::gpu::AdapterHandle adapter_;
  zplatform::gpu::Device device_;
  zplatform::gpu::QueueHandle queue_;

  std::shared_ptr<zplatform::shared_region::MemoryRegion> region_;
  std::shared_ptr<Link> link_;
  // The headless window the own swapchain presents in; the wire holds the swapchain too.
  std::unique_ptr<zplatform::window::EventLoop> window_loop_;
  std::shared_ptr<zplatform::window::Window> window_;
  std::shared_ptr<presentation::OwnSwapchain> own_;
  std::unique_ptr<Wire> wire_;
  // Its wire link names wire_: declared after it, so it goes first.
  std::unique_ptr<App> app_;

  // Guards what the page thread and the wire's threads hand over.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t changes_ = 0;
  std::vector<std::string> inbox_;
  std::vector<std::string> console_;
  std::vector<std::string> uncaught_;
  std::optional<int> exit_code_;

  std::vector<Json> messages_;
  std::vector<Json> replies_;
  std::vector<SeenRecord> records_;

  // Declared last: stopped first, before anything it may still call.
  std::unique_ptr<PageIsolate> page_;
};

}  // namespace zantrel_host::wire::testing
