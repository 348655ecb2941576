#include "host/src/wire/testing/wire_page.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "host/src/presentation/swapchain.h"
#include "host/src/window/app.h"
#include "host/src/window/loop_pacing.h"
#include "host/src/wire/testing/app_links.h"
#include "host/src/wire/testing/page_router.h"
#include "platform/compose/composition_target.h"
#include "host/src/window/process_times.h"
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
  explicit PagePoster(std::shared_ptr<PageLink> link) : link_(std::move(link)) {}
  bool PostJson(std::string_view json) override { return link_->PostJson(json); }

 private:
  std::shared_ptr<PageLink> link_;
};

WirePage::WirePage(WirePageOptions options) : options_(std::move(options)) {}

namespace {

// The raf value of the page's configuration; "page" when it has none.
std::string RafOf(const std::string& cfg_json) {
  const nlohmann::json cfg = nlohmann::json::parse(cfg_json, nullptr, false);
  if (cfg.is_object() && cfg.contains("raf") && cfg["raf"].is_string()) {
    return cfg["raf"].get<std::string>();
  }
  return "page";
}

}  // namespace

std::unique_ptr<WirePage> WirePage::Start(WirePageOptions options) {
  std::unique_ptr<WirePage> page(new WirePage(std::move(options)));
  WirePage& self = *page;
  if (self.options_.virtual_clock) {
    auto clock = std::make_unique<zplatform::VirtualClock>();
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
        self.options_.width, self.options_.height, nullptr, nullptr,
        {nullptr, &self.swapchain_clock_});
    args.own_swapchain = self.own_;
  }
  args.upscaler_host = self.options_.upscaler_host;
  args.frame_gen = self.options_.frame_gen;
  self.wire_ = Wire::New(std::move(args));
  const std::string raf = RafOf(self.options_.cfg_json);
  self.wire_->SetPagePaced(raf != "host");

  Options app_options;
  app_options.wire_raf = raf;
  app_options.wire_pipe = self.options_.wire_pipe;
  app_options.present = "mailbox";
  self.app_ = std::make_unique<App>(std::move(app_options), self.clock_->Now());
  self.app_->wire = std::make_unique<WireLink>(*self.wire_);
  if (self.own_) self.app_->own_swapchain = std::make_shared<SwapchainLink>(self.own_);
  self.app_->shared->hud = std::make_shared<PagePoster>(self.link_);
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

  self.StartPage();
  return page;
}

void WirePage::StartPage() {
  WirePage& self = *this;
  PageIsolateOptions page_options;
  page_options.clock = self.clock_.get();
  page_options.cfg_json = self.options_.cfg_json;
  page_options.frame_extra = self.options_.frame_extra;
  page_options.auto_frames = !self.options_.virtual_clock;
  const bool echo = self.options_.echo;
  page_options.output.post = [&self](std::string text) {
    {
      std::lock_guard lock(self.mutex_);
      self.inbox_.push_back(std::move(text));
      ++self.changes_;
    }
    self.changed_.notify_all();
  };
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
      if (!self.exit_code_) self.exit_code_ = code;
      ++self.changes_;
    }
    self.changed_.notify_all();
  };
  page_options.output.changed = [&self] { self.Changed(); };
  page_ = PageIsolate::Start(std::move(page_options));
}

void WirePage::Reload() {
  page_.reset();
  StartPage();
}

WirePage::~WirePage() {
  // The page first: it may still post, and its buffer is the region's memory.
  page_.reset();
  app_.reset();
  wire_.reset();
  own_.reset();
  queue_ = {};
  device_.Close();
}

void WirePage::Changed() {
  {
    std::lock_guard lock(mutex_);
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
    virtual_clock_->Advance(static_cast<int64_t>(ms * 1e6));
  }
}

void WirePage::Post(const Json& message) {
  const std::string text = message.dump();
  replies_.push_back(message);
  page_->DeliverMessage(text);
}

void WirePage::Route(const std::string& text) {
  Json message = Json::parse(text, nullptr, false);
  messages_.push_back(message);
  if (message.is_number()) {
    RouteFlush(message.get<double>());
    return;
  }
  if (!message.is_object() || !message.contains("t") || !message["t"].is_string()) return;
  const std::string type = message["t"].get<std::string>();
  if (type == "hello" || type == "adapter" || type == "device") {
    // A page that asks by hand gets its adapter and device answered by the test.
    if (type == "hello" || options_.answer_requests) PageRouter(*wire_).Route(text);
  } else if (type == "want") {
    wire_->ticks().page_wants_tick = true;
  } else if (type == "fe") {
    wire_->ticks().frame_end_seen = true;
    wire_->ticks().page_wants_tick = message.contains("w") && message["w"] == 1;
    (void)wire_->PopFrame();
  } else if (type == "shot") {
    wire_->SetShotRequest(options_.wire_shot);
  } else if (type == "ping") {
    Json pong = {{"t", "pong"}, {"k", message.contains("k") ? message["k"] : Json(0)}};
    link_->PostJson(pong.dump());
  } else if (type == "mark") {
    RouteMark(message.value("m", Json()));
  } else if (type == "hstats") {
    Json host = wire_->host_stats();
    host["alloc"] = wire_->memory_report();
    if (cpu_mark_) {
      const CpuMark mark = *std::exchange(cpu_mark_, std::nullopt);
      host["cpu"] = cpu_usage_json(mark.times, webview_process_times(nullptr),
                                   std::chrono::duration<double>(
                                       std::chrono::steady_clock::now() - mark.at).count());
    }
    const Json& k = message.contains("k") ? message["k"] : Json();
    Json reply = {{"t", "hstats"}, {"k", k.is_number_unsigned() ? k : Json(0)}, {"host", host}};
    link_->PostJson(reply.dump());
  } else if (type == "probe") {
    std::vector<uint64_t> sizes;
    if (message.contains("sizes") && message["sizes"].is_array()) {
      for (const Json& size : message["sizes"]) {
        if (size.is_number_unsigned()) sizes.push_back(size.get<uint64_t>());
      }
    }
    Json reply = {{"t", "probe"}, {"host", wire_->probe_shared_buffers(sizes)}};
    link_->PostJson(reply.dump());
  }
}

void WirePage::RouteFlush(double total) {
  WireTicks& ticks = wire_->ticks();
  App& app = *app_;
  const int64_t arrival = zplatform::QpcNow();
  const double fraction = total - std::trunc(total);
  bool counted = false;
  if (fraction == 0.25) {
    // The page took a tick the host had issued ahead.
    wire_->FrameEndMarker();
    ticks.ticks_delivered += 1;
    wire_->HitchReport(arrival, arrival, arrival, TickDelivery::kTakenAhead);
    app.pump.tick_out = true;
    app.pump.presented_since_tick = false;
    counted = true;
  } else if (fraction == 0.5) {
    // The page presented and waits: pipelined ticks go out before its frame is decoded.
    wire_->FrameEndMarker();
    if (app.pacing.wire_pipe && app.pump.tick_out &&
        (ticks.ticks_issued != ticks.ticks_delivered || TryTick(app))) {
      app.pump.tick_out = true;
      app.pump.presented_since_tick = false;
      app.last_frame_at = zplatform::QpcNow();
      const int64_t before = zplatform::QpcNow();
      link_->PostJson(R"({"t":"raf"})");
      ticks.ticks_delivered += 1;
      const int64_t after = zplatform::QpcNow();
      wire_->HitchReport(arrival, before, after, TickDelivery::kPipelined);
      counted = true;
    }
  }
  // The integer part is the page's write total.
  const uint32_t target = total <= 0 || !std::isfinite(total)
                              ? 0
                              : static_cast<uint32_t>(static_cast<uint64_t>(std::floor(total)));
  wire_->Decode(target, arrival);
  if (counted) ticks.frame_end_seen = false;
  if (app.pacing.wire_pipe && app.pump.tick_out && ticks.ticks_issued == ticks.ticks_delivered) {
    TryTick(app);
  }
}

bool WirePage::HostTick(bool force) {
  wire_->ticks().frame_end_seen = false;
  if (force) {
    Tick(*app_);
  } else if (!TryTick(*app_)) {
    return false;
  }
  PostRafTick(*app_, 0);
  return true;
}

void WirePage::Vblank() {
  if (!own_ || own_->configured() == nullptr) return;
  auto* target = dynamic_cast<zpresent::PresentTarget*>(own_->configured()->base.get());
  if (target != nullptr) target->DeliverVblank(clock_->Now());
}

void WirePage::RouteMark(const Json& m) {
  if (m == "start") {
    wire_->reset_stats();
    cpu_mark_ = CpuMark{std::chrono::steady_clock::now(), webview_process_times(nullptr)};
  } else if (m == "end" && cpu_mark_) {
    const CpuMark mark = *std::exchange(cpu_mark_, std::nullopt);
    cpu_result_ = cpu_usage_json(mark.times, webview_process_times(nullptr),
                                 std::chrono::duration<double>(
                                     std::chrono::steady_clock::now() - mark.at).count());
  }
}

void WirePage::SetOnAllowedOrigin(bool allowed) { link_->origin_allowed = allowed; }

bool WirePage::RunUntil(const std::function<bool()>& done,
                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::vector<std::string> inbox = std::exchange(inbox_, {});
    const uint64_t seen = changes_;
    lock.unlock();
    for (const std::string& text : inbox) Route(text);
    wire_->Pump();
    const bool finished = done ? done() : page_->Idle();
    lock.lock();
    if (!inbox_.empty()) continue;
    if (finished) {
      // Idle means nothing left on either side: the page may have been handed a reply just now.
      if (done || page_->Idle()) return true;
      continue;
    }
    const auto moved = [&] { return changes_ != seen || !inbox_.empty(); };
    if (deadline) {
      if (!changed_.wait_until(lock, *deadline, moved)) return false;
    } else {
      changed_.wait(lock, moved);
    }
  }
}

void WirePage::RunUntilIdle() { RunUntil(nullptr); }

std::vector<WirePage::Json> WirePage::MessagesOf(std::string_view t) const {
  std::vector<Json> out;
  for (const Json& m : messages_) {
    if (m.is_object() && m.contains("t") && m["t"] == t) out.push_back(m);
  }
  return out;
}

std::vector<double> WirePage::Flushes() const {
  std::vector<double> out;
  for (const Json& m : messages_) {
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

void WirePage::ClearSeen() {
  messages_.clear();
  replies_.clear();
  records_.clear();
}

std::vector<std::string> WirePage::console() const {
  std::lock_guard lock(mutex_);
  return console_;
}

std::vector<std::string> WirePage::uncaught() const {
  std::lock_guard lock(mutex_);
  return uncaught_;
}

std::optional<int> WirePage::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace zantrel_host::wire::testing
