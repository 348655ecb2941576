/*
 * Brings up the page layer over a swapchain that already exists and, for a page run, the wire that
 * serves it. HostPage resolves the page address, fills the layer's arguments, creates the layer
 * and publishes it in App; a page run also gets an init script and browser switches beforehand,
 * and ends in StartWire, which stores the finished wire in App::wire. Frames take another path:
 * the callback from ComposePageLayer puts them into the composition's web view layer and wakes the
 * event loop. The callbacks hold the window and the composition weakly, so they don't prolong the
 * life of either.
 */
#include "host/src/hosting/page_view.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include "host/src/hosting/browser_args.h"
#include "host/src/hosting/hud.h"
#include "host/src/hosting/init_script.h"
#include "host/src/hosting/messages.h"
#include "host/src/hosting/page_address.h"
#include "host/src/process/executable_path.h"
#include "host/src/presentation/swapchain.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/product/product.h"
#include "host/src/upscale/frame_gen.h"
#include "host/src/upscale/reflex_wire.h"
#include "host/src/upscale/upscaler_wire.h"
#include "host/src/window/app.h"
#include "host/src/wire/layout.h"
#include "host/src/wire/page_script.h"
#include "host/src/wire/wire.h"
#include "native/host/src/bootstrap/page_scripts.h"
#include "platform/clock/clock.h"
#include "platform/window/priority.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMs = zplatform::kClockFrequency / 1000;

// Rounds to the nearest millisecond by adding half of one before the integer division; zero and
// negative spans give 0. If kMs were 10000, 14999 ticks would give 1 and 15000 would give 2.
int64_t WholeMs(int64_t ticks) { return ticks <= 0 ? 0 : (ticks + kMs / 2) / kMs; }

zb::Error SetupError(std::string_view text) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(text));
}

zb::Result<std::string> PageInitScript(const App& app, const std::string& origin) {
  const Options& o = app.options;
  InitScriptParts parts;
  parts.allowed_origin = origin;
  // With the native wire no wire script is injected. Otherwise the configuration is assigned to
  // its global ahead of the script text, so it is already set when the script runs.
  if (!o.wire_native) {
    nlohmann::ordered_json config;
    config["raf"] = o.wire_raf;
    parts.wire_script = "globalThis.__ZW_CFG = " + config.dump() + ";\n" +
                        WirePageScriptText(wire::PageScriptSource());
  }
  // A product supplies its own bridge configuration; without one the default is used, with safe
  // mode 0 when the option is unset.
  parts.bridge_config = app.product != nullptr
                            ? app.product->HostBridgeConfig(o.wire_native)
                            : DefaultBridgeConfig(HostVersion(), o.safe_mode.value_or(0), o.wire_native);
  parts.bridge_script = HostBridgeSource();
  if (o.wire_console || o.product) parts.console_script = ConsoleForwardSource();
  parts.cross_adapter = o.cross_adapter;
  parts.init_files = o.wire_init;
  return AssembleInitScript(parts);
}

// Needs the event loop and the own swapchain, and returns an error before anything is built when
// either is absent. App::wire is assigned last, so it is never set to a wire whose pacing is still
// to be configured.
zb::Status StartWire(App& app, const std::shared_ptr<Hud>& hud, PageHostingParts& parts) {
  const Options& o = app.options;
  if (app.event_loop == nullptr) return SetupError(msg::kNoEventLoopProxy);
  if (!parts.own_swapchain) return SetupError(msg::kNoOwnSwapchain);
  wire::WireArgs args;
  args.page = hud;
  args.own_swapchain = parts.own_swapchain;
  args.wake = [proxy = app.event_loop->Proxy()] { proxy.Wake(); };
  args.ring_mib = o.wire_ring_mb;
  // Anything but "low" asks for the high-performance adapter.
  args.high_performance = o.adapter != "low";
  args.backend = parts.backend;
  args.env = ProcessEnv();
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  args.processors = std::max(1u, std::thread::hardware_concurrency());
  // With --sl the page's frames carry Streamline's markers and its ticks sleep through Reflex.
  if (app.streamline) args.latency_markers = StreamlineLatencyMarkers(app.streamline);
  // The page's upscalers live in the same registry as the script's.
  if (app.upscalers) args.upscaler_host = std::make_shared<UpscalerWireHost>(app.upscalers);
  // So does frame generation, which the page switches on and off: its swapchain is made only
  // while the page has generation on.
  if (app.frame_gen) {
    app.frame_gen->set_page_driven(true);
    (void)parts.own_swapchain->SetFramegen(false);
    args.frame_gen = app.frame_gen;
  }
  std::unique_ptr<wire::Wire> made = wire::Wire::New(std::move(args));
  // The region rules below are taken from the new wire's own layout, so the layer can only get
  // them once the wire exists.
  const wire::WireLayout& layout = made->layout();
  hud->SetRegionRules({layout.ring_start(), layout.ring_end(), {wire::kHSnapAck, wire::kHReplyAck}});
  made->SetPagePaced(o.wire_raf == "page");
  zplatform::window::ApplyOwnPriority();
  if (o.cross_adapter) WriteStderrLine(msg::CrossAdapterLine(o.latency, kCrossAdapterCanvasCap));
  // Replaces the wire's pacer while the wire is still local, before App can hand it to other code.
  made->pacer() = presentation::Pacer::FromEnvironment(o.pace_auto);
  app.wire = std::move(made);
  return zb::Ok();
}

}  // namespace

// Returns an empty function, and leaves App::show_page_layer as it was, unless there is a
// swapchain with a composition that presents to a window, and an event loop to wake. Otherwise it
// installs show_page_layer and returns the frame callback, both working on the same composition.
std::function<void(const zplatform::browser::Frame&)> ComposePageLayer(
    App& app, const std::shared_ptr<presentation::OwnSwapchain>& own_swapchain) {
  if (!own_swapchain || !own_swapchain->composition() || app.event_loop == nullptr) return {};
  const std::shared_ptr<zcompose::CompositionTarget>& composition = own_swapchain->composition();
  if (composition->swapchain_kind() != zpresent::PresentTargetKind::kWindow) return {};
  app.show_page_layer = [weak = std::weak_ptr(composition)]()
      -> zb::Result<std::optional<int64_t>> {
    const auto target = weak.lock();
    // A composition that is gone counts as success with nothing due, not as an error.
    if (!target) return std::optional<int64_t>();
    TRY(target->ShowWebView());
    return target->WebViewDueAt();
  };
  // The counter lives in the closure, which is why the lambda is mutable: the first frame gets
  // generation 1, the next 2. A copy of the function would go on counting by itself.
  return [weak = std::weak_ptr(composition), proxy = app.event_loop->Proxy(),
          generation = uint64_t{0}](const zplatform::browser::Frame& frame) mutable {
    const auto target = weak.lock();
    if (!target) return;
    // The frame comes as a const reference, so its pixels are copied into a new image on each
    // call. An image handed over earlier is not written again.
    auto image = std::make_shared<zpresent::LayerImage>();
    image->width = frame.width;
    image->height = frame.height;
    image->rgba = frame.rgba;
    image->generation = ++generation;
    target->SetWebViewContent(std::move(image));
    (void)target->Commit();
    // The wake comes after the content is set and committed, so the loop finds the new frame when
    // it runs.
    proxy.Wake();
  };
}

// An explicit folder wins even in product mode. A product without a data folder falls through to
// the folder beside the executable.
std::string UserDataFolder(const App& app) {
  const Options& o = app.options;
  if (o.hud_data) return o.hud_data->string();
  if (o.product && app.product != nullptr && app.product->data_folder()) {
    return (*app.product->data_folder() / "webview2-data").string();
  }
  if (auto exe = ExecutablePath()) return (exe->parent_path() / "webview2-data").string();
  return "webview2-data";
}

// A failure up to the creation of the layer returns before Shared::hud and App::page_layer are
// set. An error from StartWire comes later and leaves both set.
zb::Status HostPage(App& app, uint32_t width, uint32_t height, PageHostingParts parts) {
  const Options& o = app.options;
  if (!o.hud) return zb::Ok();
  const bool page_run = o.page_url.has_value();
  const int64_t started = zplatform::QpcNow();
  TRY_ASSIGN(const PageAddress page, ResolvePage(*o.hud, page_run));
  const std::string origin = PageOrigin(page);

  HudArgs args;
  args.page = page;
  args.user_data_folder = UserDataFolder(app);
  args.width = width;
  args.height = height;
  args.scale = app.window ? app.window->ScaleFactor() : 1.0;
  args.product = o.product;
  args.shared_buffer = page_run;
  args.env = ProcessEnv();
  if (page_run) {
    TRY_ASSIGN(args.init_script, PageInitScript(app, origin));
    // The switches are computed from args.env as it stands; only then is that environment moved
    // and rebuilt with the result added.
    std::string browser_args = WebView2BrowserArgs(o.wire_args, o.wire_native, args.env);
    WriteStderrLine(msg::BrowserArgsLine(browser_args));
    // The switches reach the browser through the layer's environment lookup: setting a process
    // variable here, while the vblank clock's and the drivers' threads read the environment,
    // crashed the host now and then.
    args.env = WithVariable(std::move(args.env), std::string(kBrowserArgsVariable),
                            std::move(browser_args));
  }
  if (app.event_loop != nullptr) {
    args.wake = [proxy = app.event_loop->Proxy()] { proxy.Wake(); };
  }
  args.opener = parts.opener ? parts.opener : std::shared_ptr<LinkOpener>(MakeSystemLinkOpener());
  // A window that has been destroyed, or was never there, counts as not in front.
  args.in_front = [window = std::weak_ptr(app.window)] {
    auto live = window.lock();
    return live && live->IsInFront();
  };
  args.log = [](std::string_view line) { WriteStderrLine(line); };
  args.executable = parts.browser_executable;
  // Also installs App::show_page_layer when the layer is composed, so this call does more than
  // fill an argument.
  args.frame = ComposePageLayer(app, parts.own_swapchain);
  TRY_ASSIGN(std::shared_ptr<Hud> hud, Hud::New(std::move(args)));

  if (page_run) {
    // The page takes every mouse event and, once the window is in front, the keyboard.
    hud->SetRects({zb::Rect{0, 0, 1e9, 1e9}});
    hud->RequestKeyboard(true);
  }
  const int64_t now = zplatform::QpcNow();
  const int64_t process_start = ProcessStartTicks();
  const std::string url = PageUrl(page);
  // Reports the time since this call began and since the process started, the latter as 0 when the
  // start is unknown. The address is cut at its first '?'; without one, find returns npos and
  // substr keeps it whole.
  WriteStderrLine(msg::ReadyLine(WholeMs(now - started),
                                 process_start == 0 ? 0 : WholeMs(now - process_start),
                                 url.substr(0, url.find('?'))));
  // One object, reached as the layer and as the post side.
  std::shared_ptr<PageLayer> layer = hud;
  app.shared->hud = layer;
  app.page_layer = layer;
  // Without a page run there is no wire. StartWire goes last because the wire takes the finished
  // layer as its page.
  if (!page_run) return zb::Ok();
  return StartWire(app, hud, parts);
}

}  // namespace zantrel_host
