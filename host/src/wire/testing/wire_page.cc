/*
 * Runs a page script in its own isolate against a real Wire, with the calling thread playing the
 * host. The callbacks given to the page store its messages, uncaught errors and exit code under
 * mutex_ and wake changed_; RunUntil drains the messages on the calling thread, routes them
 * through OnWireMessage and pumps the wire. Answers go back through Link, which records them in
 * replies_ before delivering them to the page. Start builds the clock, link, wire, app and
 * optional device before the page, and the destructor stops the page before the rest.
 */
#include "host/src/wire/testing/wire_page.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "host/src/presentation/swapchain.h"
#include "host/src/window/app.h"
#include "host/src/window/loop_pacing.h"
#include "host/src/window/wire_messages.h"
#include "host/src/wire/testing/app_links.h"
#include "platform/compose/composition_target.h"
#include "platform/gpu/instance.h"
#include "platform/present/present_target.h"
#include "platform/window/headless/headless_event_loop.h"

namespace zantrel_host::wire::testing {

namespace gpu = zplatform::gpu;
using zplatform::shared_region::MemoryRegion;
using zplatform::shared_region::SharedRegion;

// The page as the wire reaches it: replies go to the page thread as web messages, the region is
// in-process memory the page sees as its SharedArrayBuffer.
class WirePage::Link final : public PageLink {
 public:
  explicit Link(WirePage& owner) : owner_(owner) {}

  bool PostJson(std::string_view json) override {
    if (!allowed) return false;
    // Parsed without exceptions: malformed text is recorded as a discarded value, while the page
    // still gets the original string.
    owner_.replies_.push_back(Json::parse(json, nullptr, false));
    owner_.page_->DeliverMessage(std::string(json));
    return true;
  }
  bool OnAllowedOrigin() override { return allowed && origin_allowed; }
  // The wire's region is the first one; later ones (probes) stay alive with the link, since the
  // page may still be handed them after the wire let them go.
  zb::Result<std::shared_ptr<SharedRegion>> CreateRegion(uint64_t bytes) override {
    auto region = std::make_shared<MemoryRegion>(bytes);
    made_.push_back(region);
    if (!owner_.region_) owner_.region_ = region;
    return std::shared_ptr<SharedRegion>(region);
  }
  zb::Status PostRegion(SharedRegion& region, std::string_view json) override {
    // The region outlives the page: the page is stopped first.
    auto* memory = const_cast<uint32_t*>(region.View().data());
    owner_.page_->DeliverBuffer(memory, region.SizeBytes(), std::string(json));
    return zb::Ok();
  }

  bool allowed = true;
  // Only the origin check: posts still reach the page, so a test sees what the host answers
  // to a document it takes to be off the allowed origin.
  bool origin_allowed = true;

 private:
  WirePage& owner_;
  std::vector<std::shared_ptr<MemoryRegion>> made_;
};

// The App's page layer: the page's posts, as the wire's own.
class PagePoster final : public HudPoster {
 public:
  // Shares the wire's link, so these posts are recorded in replies_ too and fail under the same
  // `allowed` flag.
  explicit PagePoster(std::shared_ptr<PageLink> link) : link_(std::move(link)) {}
  bool PostJson(std::string_view json) override { return link_->PostJson(json); }

 private:
  std::shared_ptr<PageLink> link_;
};

WirePage::WirePage(WirePageOptions options) : options_(std::move(options)) {}

namespace {

// The raf value of the page's configuration; "page" when it has none.
std::string RafOf(const std::string& cfg_json) {
  // A parse failure yields a discarded value, which is no object, so malformed text falls through
  // to "page", as does a raf that is not a string, such as {"raf":1}.
  const nlohmann::json cfg = nlohmann::json::parse(cfg_json, nullptr, false);
  if (cfg.is_object() && cfg.contains("raf") && cfg["raf"].is_string()) {
    return cfg["raf"].get<std::string>();
  }
  return "page";
}

}  // namespace

// Returns null when the window, swapchain target or device cannot be made, after printing the
// error to stderr; what was built by then is torn down by the destructor.
std::unique_ptr<WirePage> WirePage::Start(WirePageOptions options) {
  std::unique_ptr<WirePage> page(new WirePage(std::move(options)));
  // The callbacks below capture this reference. It stays valid after the return because moving the
  // unique_ptr does not move the object.
  WirePage& self = *page;
  if (self.options_.virtual_clock) {
    auto clock = std::make_unique<zplatform::VirtualClock>();
    // clock_ owns the clock through its base type; this pointer keeps access to Advance and stays
    // null when time is real.
    self.virtual_clock_ = clock.get();
    self.clock_ = std::move(clock);
  } else {
    self.clock_ = std::make_unique<zplatform::MonotonicClock>();
  }

  self.link_ = std::make_shared<Link>(self);
  WireArgs args;
  args.page = self.link_;
  args.wake = [&self] { self.Changed(); };
  args.ring_mib = self.options_.ring_mib;
  args.high_performance = self.options_.high_performance;
  args.backend = self.options_.backend;
  // Holds its own copy of the map and looks nowhere else, so variables of the test process do not
  // reach the wire this way.
  args.env = [env = self.options_.env](std::string_view name) -> std::optional<std::string> {
    auto found = env.find(std::string(name));
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  args.processors = 4;
  if (self.options_.own_swapchain) {
    auto loop = zplatform::window::HeadlessEventLoop::Create(
        {self.options_.width, self.options_.height});
    if (!loop.ok()) {
      std::fprintf(stderr, "wire page: %s\n", loop.error().Text().c_str());
      return nullptr;
    }
    self.window_loop_ = std::move(loop).value();
    zplatform::window::WindowDesc desc;
    desc.title = "wire page";
    desc.client_size = {self.options_.width, self.options_.height};
    auto window = self.window_loop_->CreateWindow(desc);
    if (!window.ok()) {
      std::fprintf(stderr, "wire page: %s\n", window.error().Text().c_str());
      return nullptr;
    }
    self.window_ = std::move(window).value();
    // The swapchain's present monitor sleeps on its clock between polls: on the page's virtual
    // clock it would move the page's time.
    auto composition =
        zcompose::CompositionTarget::Create(self.window_, nullptr, &self.swapchain_clock_);
    if (!composition.ok()) {
      std::fprintf(stderr, "wire page: %s\n", composition.error().Text().c_str());
      return nullptr;
    }
    self.own_ = presentation::OwnSwapchain::New(
        std::move(composition).value(), presentation::PresentMode::kMailbox, 1,
        self.options_.width, self.options_.height, nullptr, self.options_.swapchain_frame_gen,
        {nullptr, &self.swapchain_clock_});
    args.own_swapchain = self.own_;
  }
  args.upscaler_host = self.options_.upscaler_host;
  args.frame_gen = self.options_.frame_gen;
  self.wire_ = Wire::New(std::move(args));
  const std::string raf = RafOf(self.options_.cfg_json);
  // Just the exact value "host" turns page pacing off; a missing or unknown raf leaves it on.
  self.wire_->SetPagePaced(raf != "host");

  Options app_options;
  app_options.wire_raf = raf;
  app_options.wire_pipe = self.options_.wire_pipe;
  app_options.present = "mailbox";
  if (self.options_.wire_shot) app_options.wire_shot = *self.options_.wire_shot;
  self.app_ = std::make_unique<App>(std::move(app_options), self.clock_->Now());
  self.app_->wire = std::make_unique<WireLink>(*self.wire_);
  if (self.own_) self.app_->own_swapchain = std::make_shared<SwapchainLink>(self.own_);
  self.app_->shared->hud = std::make_shared<PagePoster>(self.link_);
  // The words are copied because the span does not own them. records_ has no lock, so dispatch
  // must happen on the thread that reads it.
  self.wire_->SetDispatchObserver([&self](uint32_t op, std::span<const uint32_t> words) {
    self.records_.push_back({op, std::vector<uint32_t>(words.begin(), words.end())});
  });

  if (self.options_.attach_device) {
    auto instance = gpu::CreateInstance();
    if (!instance.ok()) {
      std::fprintf(stderr, "wire page: %s\n", instance.error().Text().c_str());
      return nullptr;
    }
    self.instance_ = std::move(instance).value();
    auto adapter = gpu::RequestAdapter(self.instance_.get(), self.options_.backend);
    if (!adapter.ok()) {
      std::fprintf(stderr, "wire page: %s\n", adapter.error().Text().c_str());
      return nullptr;
    }
    self.adapter_ = std::move(adapter).value();
    gpu::DeviceOptions device_options;
    // The hooks come from the wire, so the wire has to exist before the device is created.
    device_options.hooks = self.wire_->DeviceHooks();
    auto device = gpu::CreateDevice(self.instance_.get(), self.adapter_.get(), std::move(device_options));
    if (!device.ok()) {
      std::fprintf(stderr, "wire page: %s\n", device.error().Text().c_str());
      return nullptr;
    }
    self.device_ = std::move(device).value();
    self.queue_ = gpu::QueueHandle(wgpuDeviceGetQueue(self.device_.get()));
    self.wire_->AttachDeviceForTesting(self.instance_.get(), self.adapter_.get(), self.device_.get(),
                                       self.queue_.get());
  }

  // Last, because the page may post as soon as it runs. Its messages wait in inbox_ until the
  // caller enters RunUntil.
  self.StartPage();
  return page;
}

void WirePage::StartPage() {
  WirePage& self = *this;
  PageIsolateOptions page_options;
  page_options.clock = self.clock_.get();
  page_options.cfg_json = self.options_.cfg_json;
  page_options.frame_extra = self.options_.frame_extra;
  // With the virtual clock, frames run when the test calls Frame; with the monotonic clock they
  // run by themselves.
  page_options.auto_frames = !self.options_.virtual_clock;
  const bool echo = self.options_.echo;
  // Queues the text without handling it, so routing stays on the thread that runs RunUntil.
  page_options.output.post = [&self](std::string text) {
    {
      std::lock_guard lock(self.mutex_);
      self.inbox_.push_back(std::move(text));
      ++self.changes_;
    }
    self.changed_.notify_all();
  };
  // Unlike the other callbacks this one leaves changes_ alone: a console line by itself does not
  // make RunUntil check its condition again.
  page_options.output.print = [&self, echo](std::string_view text, bool is_err) {
    if (echo) {
      std::FILE* stream = is_err ? stderr : stdout;
      std::fwrite(text.data(), 1, text.size(), stream);
      std::fputc('\n', stream);
      std::fflush(stream);
    }
    std::lock_guard lock(self.mutex_);
    self.console_.push_back((is_err ? "err: " : "out: ") + std::string(text));
  };
  page_options.output.uncaught = [&self, echo](std::string_view text) {
    if (echo) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
      std::fflush(stderr);
    }
    {
      std::lock_guard lock(self.mutex_);
      self.uncaught_.emplace_back(text);
      ++self.changes_;
    }
    self.changed_.notify_all();
  };
  page_options.output.exit = [&self](int code) {
    {
      std::lock_guard lock(self.mutex_);
      // The first code wins: exit(0) followed by exit(1) leaves 0.
      if (!self.exit_code_) self.exit_code_ = code;
      ++self.changes_;
    }
    self.changed_.notify_all();
  };
  page_options.output.changed = [&self] { self.Changed(); };
  page_ = PageIsolate::Start(std::move(page_options));
}

// Stops the old isolate before starting the new one, so the two do not overlap. The wire, the
// region, the recorded messages and any exit code carry over, and texts the old document left in
// inbox_ are still routed.
void WirePage::Reload() {
  page_.reset();
  StartPage();
}

WirePage::~WirePage() {
  // The page first: it may still post, and its buffer is the region's memory.
  page_.reset();
  // The app holds a link to *wire_ and a share of the swapchain, so it goes before both.
  app_.reset();
  wire_.reset();
  own_.reset();
  queue_ = {};
  device_.Close();
}

void WirePage::Changed() {
  {
    std::lock_guard lock(mutex_);
    // Counted under the lock, so a waiter cannot miss the change between testing its condition and
    // going to sleep.
    ++changes_;
  }
  changed_.notify_all();
}

void WirePage::Run(std::string source, std::string name) {
  page_->RunScript(std::move(source), std::move(name));
}

std::string WirePage::Eval(std::string expression) { return page_->Eval(std::move(expression)); }

void WirePage::Frame() { page_->RunFrame(); }

void WirePage::AdvanceClock(double ms) {
  if (virtual_clock_ != nullptr) {
    // Milliseconds become whole nanoseconds: 16.5 gives 16500000, and any smaller fraction is cut
    // off. On the monotonic clock the call does nothing.
    virtual_clock_->Advance(static_cast<int64_t>(ms * 1e6));
  }
}

// Goes straight to the page without passing through Link, so the `allowed` flag does not apply,
// but the message still shows up in replies_.
void WirePage::Post(const Json& message) {
  const std::string text = message.dump();
  replies_.push_back(message);
  page_->DeliverMessage(text);
}

void WirePage::Route(const std::string& text) {
  Json message = Json::parse(text, nullptr, false);
  // Malformed text is kept as null and still handed to the app's handler, so messages_ has an
  // entry for each text routed.
  if (message.is_discarded()) message = nullptr;
  messages_.push_back(message);
  // A page that asks by hand gets its adapter and device answered by the test.
  if (!options_.answer_requests && message.is_object()) {
    const auto t = message.find("t");
    // The message is already in messages_, where the test can find it and answer with Post. The
    // option is read per message, so switching it also affects texts still waiting in inbox_.
    if (t != message.end() && (*t == "adapter" || *t == "device")) return;
  }
  OnWireMessage(*app_, message, zplatform::QpcNow());
}

bool WirePage::HostTick(bool force) {
  wire_->ticks().frame_end_seen = false;
  if (force) {
    Tick(*app_);
  } else if (!TryTick(*app_)) {
    // Held by the gates: nothing is posted to the page, although the frame-end flag has already
    // been cleared.
    return false;
  }
  PostRafTick(*app_, 0);
  return true;
}

void WirePage::Vblank() {
  // Does nothing without an own swapchain or before it is configured; the cast below likewise
  // skips a base that is no PresentTarget.
  if (!own_ || own_->configured() == nullptr) return;
  auto* target = dynamic_cast<zpresent::PresentTarget*>(own_->configured()->base.get());
  if (target != nullptr) target->DeliverVblank(clock_->Now());
}


void WirePage::SetOnAllowedOrigin(bool allowed) { link_->origin_allowed = allowed; }

bool WirePage::RunUntil(const std::function<bool()>& done,
                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::vector<std::string> inbox = std::exchange(inbox_, {});
    // Read under the same lock that emptied inbox_. If seen is 7 and a wake during Pump makes
    // changes_ 8, the wait below returns at once instead of losing that wake.
    const uint64_t seen = changes_;
    // Routing, pumping and `done` run unlocked because they can take mutex_ themselves, through
    // Changed or through accessors such as exit_code().
    lock.unlock();
    for (const std::string& text : inbox) Route(text);
    wire_->Pump();
    const bool finished = done ? done() : page_->Idle();
    lock.lock();
    // Messages that arrived meanwhile are routed first, even when the condition already holds.
    if (!inbox_.empty()) continue;
    if (finished) {
      // Idle means nothing left on either side: the page may have been handed a reply just now.
      if (done || page_->Idle()) return true;
      continue;
    }
    const auto moved = [&] { return changes_ != seen || !inbox_.empty(); };
    if (deadline) {
      // The deadline counts only while waiting: the result is false when it passes with nothing
      // changed, and a pass already under way is not cut short.
      if (!changed_.wait_until(lock, *deadline, moved)) return false;
    } else {
      changed_.wait(lock, moved);
    }
  }
}

// The null function selects the idle test in RunUntil. There is no deadline, so a page that never
// becomes idle blocks the caller.
void WirePage::RunUntilIdle() { RunUntil(nullptr); }

std::vector<WirePage::Json> WirePage::MessagesOf(std::string_view t) const {
  std::vector<Json> out;
  for (const Json& m : messages_) {
    // The contains check must come first: operator[] on a const object requires the key to exist.
    if (m.is_object() && m.contains("t") && m["t"] == t) out.push_back(m);
  }
  return out;
}

std::vector<double> WirePage::Flushes() const {
  std::vector<double> out;
  for (const Json& m : messages_) {
    // Flush totals are the bare numbers among the messages; objects and the nulls left by
    // malformed text are passed over.
    if (m.is_number()) out.push_back(m.get<double>());
  }
  return out;
}

std::vector<SeenRecord> WirePage::RecordsOf(uint32_t op) const {
  std::vector<SeenRecord> out;
  for (const SeenRecord& r : records_) {
    if (r.op == op) out.push_back(r);
  }
  return out;
}

// Console lines, uncaught errors and the exit code stay, and texts still in inbox_ will appear in
// messages_ once routed.
void WirePage::ClearSeen() {
  messages_.clear();
  replies_.clear();
  records_.clear();
}

std::vector<std::string> WirePage::console() const {
  // Returns a copy made under the lock, since the page's callbacks can append at any moment.
  std::lock_guard lock(mutex_);
  return console_;
}

std::vector<std::string> WirePage::uncaught() const {
  std::lock_guard lock(mutex_);
  return uncaught_;
}

// A reference into the app, valid as long as this object. It changes when a mark is routed, so let
// RunUntil handle the message before reading it.
const Json& WirePage::cpu_result() const { return app_->page_messages.cpu_result; }

std::optional<int> WirePage::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace zantrel_host::wire::testing
