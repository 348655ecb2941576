/*
 * Turns the argument list and the environment into one Options value or the first error met.
 * ParseOptions pulls the known options out of an ArgParser one after another, checking each as it
 * goes, and treats what is left as free arguments. Those, with --product and --wire, decide
 * between script, page and product mode; only then are the page settings derived and the last
 * cross checks made. The order of the steps is part of the behaviour, since it decides which of
 * several errors is reported.
 */
#include "host/src/command_line/options.h"

#include <utility>

#include "base/utf8.h"
#include "host/src/command_line/arg_parser.h"
#include "host/src/command_line/messages.h"
#include "host/src/command_line/url_origin.h"
#include "host/src/presentation/cross_adapter.h"

namespace zantrel_host {
namespace {

zb::Error Fail(std::string_view text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(text));
}

// The pieces of a --caps value: split at commas, trimmed, empty ones skipped.
std::vector<std::string_view> CapsPieces(std::string_view value) {
  // The views returned point into the caller's text, which has to outlive them.
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::vector<std::string_view> pieces;
  while (true) {
    const size_t comma = value.find(',');
    // Without a comma the count is npos and substr takes the whole rest.
    std::string_view piece = value.substr(0, comma);
    const size_t first = piece.find_first_not_of(kSpace);
    // A piece of nothing but spaces has no such character and is skipped, so ",-rayquery," yields
    // a single piece.
    if (first != std::string_view::npos) {
      piece = piece.substr(first, piece.find_last_not_of(kSpace) - first + 1);
      pieces.push_back(piece);
    }
    if (comma == std::string_view::npos) return pieces;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<std::string> ProductUrl(const std::optional<std::string>& url_option,
                                      const EnvLookup& env) {
  // A given --url is returned unchecked and even when empty; it never falls through to the
  // environment.
  if (url_option) return url_option;
  auto from_env = env("ZANTREL_URL");
  if (from_env && !from_env->empty() && zb::IsUtf8(*from_env)) return from_env;
  return std::nullopt;
}

zb::Result<Options> ParseOptions(std::vector<std::string> argv, const EnvLookup& env) {
  ArgParser args(std::move(argv));
  Options o;

  // Asked before any other option so that help wins over a bad value elsewhere on the line.
  if (args.Contains({"-h", "--help"})) return Fail(msg::UsageText());

  TRY_ASSIGN(auto backend, args.OptText("--backend"));
  o.backend = backend.value_or("dx12");
  if (o.backend != "dx12" && o.backend != "vulkan") return Fail(msg::BackendMessage(o.backend));
  const bool dx12 = o.backend == "dx12";

  TRY_ASSIGN(auto present, args.OptText("--present"));
  o.present = present.value_or("fifo");
  if (o.present != "fifo" && o.present != "mailbox" && o.present != "immediate") {
    return Fail(msg::PresentMessage(o.present));
  }

  TRY_ASSIGN(auto adapter, args.OptText("--adapter"));
  o.adapter = adapter.value_or("high");
  if (o.adapter != "high" && o.adapter != "low") return Fail(msg::AdapterMessage(o.adapter));

  TRY_ASSIGN(o.dxc, args.OptPath("--dxc"));

  TRY_ASSIGN(auto size, args.OptText("--size"));
  if (size) {
    // Splits at the first x. For 1280x720x2 the height text is 720x2, which the number parser
    // refuses.
    const size_t x = size->find('x');
    if (x == std::string::npos) return Fail(msg::kSizeMessage);
    auto w = ParseNumber<uint32_t>(std::string_view(*size).substr(0, x));
    auto h = ParseNumber<uint32_t>(std::string_view(*size).substr(x + 1));
    if (!w.ok() || !h.ok()) return Fail(msg::kSizeMessage);
    o.width = w.value();
    o.height = h.value();
  }

  TRY_ASSIGN(o.frames, args.OptNumber<uint64_t>("--frames"));
  TRY_ASSIGN(o.out, args.OptPath("--out"));

  TRY_ASSIGN(auto swapchain, args.OptText("--swapchain"));
  o.swapchain = swapchain.value_or(std::string(msg::kSurfaceValue));
  if (o.swapchain != "own" && o.swapchain != msg::kSurfaceValue) {
    return Fail(msg::SwapchainMessage(o.swapchain));
  }
  // Page mode switches to the own swapchain later; the checks below see the command line's choice.
  const bool own = o.swapchain == "own";
  if (own && !dx12) return Fail(msg::kSwapchainOwnNeedsDx12);

  // Kept as an optional until the mode is known, because the default differs between modes and an
  // explicit value also affects pipelining.
  TRY_ASSIGN(const auto latency_option, args.OptNumber<uint32_t>("--latency"));

  o.fullscreen = args.Contains({"--fullscreen"});
  const bool background_flag = args.Contains({"--background"});
  // Covers the two flags only; the same check runs again once the environment has been read.
  if (o.fullscreen && background_flag) return Fail(msg::kBackgroundExcludesFullscreen);

  TRY_ASSIGN(o.hud, args.OptText("--hud"));
  if (o.hud && !own) return Fail(msg::kHudNeedsOwn);
  TRY_ASSIGN(o.hud_data, args.OptPath("--hud-data"));

  o.sl = args.Contains({"--sl"});

  TRY_ASSIGN(auto fg, args.OptText("--fg"));
  if (fg) {
    if (*fg == "wrap") {
      o.fg = FgVariant::kWrap;
    } else if (*fg == "new") {
      o.fg = FgVariant::kNew;
    } else if (*fg == "hwnd") {
      o.fg = FgVariant::kHwnd;
    } else {
      return Fail(msg::FgMessage(*fg));
    }
    if (!own) return Fail(msg::kFgNeedsOwn);
  }

  // Contains stands first on purpose of order: with the operands swapped, a set --fg would skip
  // the call and leave --fsr among the free arguments.
  o.fsr = args.Contains({"--fsr"}) || o.fg.has_value();
  if (o.fsr && !dx12) return Fail(msg::kFsrNeedsDx12);

  o.xess = args.Contains({"--xess"});
  if (o.xess && !dx12) return Fail(msg::kXessNeedsDx12);

  TRY_ASSIGN(const auto wire, args.OptText("--wire"));
  const bool product_flag = args.Contains({"--product"});
  TRY_ASSIGN(const auto url, args.OptText("--url"));
  o.no_launcher = args.Contains({"--no-launcher"});

  TRY_ASSIGN(o.safe_mode, args.OptNumber<uint8_t>("--safe-mode"));
  // The parser has already refused what does not fit uint8_t, so this sees 3 to 255.
  if (o.safe_mode && *o.safe_mode > 2) return Fail(msg::kSafeModeMessage);

  TRY_ASSIGN(const auto caps, args.AllTexts("--caps"));
  for (const auto& value : caps) {
    for (std::string_view piece : CapsPieces(value)) {
      if (piece != "-rayquery") return Fail(msg::CapsMessage(piece));
      o.no_ray_query = true;
    }
  }

  TRY_ASSIGN(o.crash_test, args.OptText("--crash-test"));
  if (o.crash_test && *o.crash_test != "panic" && *o.crash_test != "seh") {
    return Fail(msg::kCrashTestMessage);
  }

  TRY_ASSIGN(o.data, args.OptPath("--data"));

  o.background = background_flag || BackgroundRun(env);
  // Catches --fullscreen in a background run that only the environment asked for.
  if (o.background && o.fullscreen) return Fail(msg::kBackgroundExcludesFullscreen);

  TRY_ASSIGN(auto wire_raf, args.OptText("--wire-raf"));
  o.wire_raf = wire_raf.value_or("host");
  TRY_ASSIGN(auto wire_ring, args.OptNumber<uint64_t>("--wire-ring"));
  o.wire_ring_mb = wire_ring.value_or(64);
  o.wire_native = args.Contains({"--wire-native"});
  TRY_ASSIGN(o.wire_args, args.OptText("--wire-args"));
  TRY_ASSIGN(o.wire_init, args.AllPaths("--wire-init"));
  o.wire_console = args.Contains({"--wire-console"});
  TRY_ASSIGN(o.wire_shot, args.OptPath("--wire-shot"));

  TRY_ASSIGN(auto wire_pipe_option, args.OptText("--wire-pipe"));
  // Stays a local text because o.wire_pipe is a plain bool, worked out below from this, the
  // present mode and --wire-raf.
  const std::string wire_pipe = wire_pipe_option.value_or("auto");
  if (wire_pipe != "auto" && wire_pipe != "on" && wire_pipe != "off") {
    return Fail(msg::WirePipeMessage(wire_pipe));
  }
  TRY_ASSIGN(const auto fps_cap, args.OptNumber<double>("--fps-cap"));
  // NaN compares false with 0, so it is dropped like zero and negative values, without an error.
  if (fps_cap && *fps_cap > 0) o.fps_cap = fps_cap;
  TRY_ASSIGN(o.fg_capture, args.OptText("--fg-capture"));
  TRY_ASSIGN(auto reflex, args.OptText("--reflex"));
  const std::string reflex_text = reflex.value_or("on");
  if (reflex_text == "off") {
    o.reflex = 0;
  } else if (reflex_text == "on") {
    o.reflex = 1;
  } else if (reflex_text == "boost") {
    o.reflex = 2;
  } else {
    return Fail(msg::ReflexMessage(reflex_text));
  }
  TRY_ASSIGN(auto pace, args.OptText("--pace"));
  const std::string pace_text = pace.value_or("auto");
  if (pace_text != "auto" && pace_text != "off") return Fail(msg::PaceMessage(pace_text));
  o.pace_auto = pace_text == "auto";

  // Mode.
  TRY_ASSIGN(auto free_args, args.Finish());
  // Without --wire, a line that has no free argument or starts them with -- is the product. A
  // first free argument of any other kind is a script.
  if (product_flag || (!wire && (free_args.empty() || free_args.front() == "--"))) {
    std::string address = ProductUrl(url, env).value_or(std::string(kBuiltInProductUrl));
    if (!UrlOrigin(address)) return Fail(msg::ProductAddressMessage(address));
    o.page_url = std::move(address);
    // Product mode switches these on whatever the flags said; the swapchain that --sl needs is set
    // further down.
    o.product = o.sl = o.fsr = o.xess = true;
  } else {
    if (url) return Fail(msg::kUrlOutsideProduct);
    if (o.no_launcher) return Fail(msg::kNoLauncherOutsideProduct);
    o.page_url = wire;
  }

  // Page settings.
  if (o.page_url) {
    const bool host_raf = o.wire_raf == "host";
    // Pipelining needs the host to drive the page's ticks. On auto it follows the present mode:
    // mailbox and immediate turn it on, fifo leaves the decision to the next setting.
    o.wire_pipe = host_raf && (wire_pipe == "on" || (wire_pipe == "auto" && o.present != "fifo"));
    // With --latency 1 this stays false; with no --latency, or with 2 and more, it is true for
    // fifo on auto.
    o.pipe_fifo_auto = host_raf && wire_pipe == "auto" && o.present == "fifo" &&
                       (!latency_option || *latency_option >= 2);
    o.cross_adapter = IsCrossAdapter(env);
    if (latency_option) {
      // An explicit latency wins over the derived 1, 2 or 3, even with pipelining on.
      o.latency = *latency_option;
    } else if (o.wire_pipe || o.pipe_fifo_auto) {
      o.latency = o.cross_adapter ? 3 : 2;
    } else {
      o.latency = 1;
    }
    o.swapchain = "own";
    // The page takes the place of an earlier --hud value.
    o.hud = o.page_url;
  } else {
    o.latency = latency_option.value_or(1);
  }

  // Compares o.swapchain, not own, so that the switch made for a page counts.
  if (o.sl && o.swapchain != "own") return Fail(msg::kSlNeedsOwn);
  if (o.page_url && !dx12) return Fail(msg::kWireNeedsDx12);

  // Script and its arguments.
  auto rest = free_args.begin();
  if (!o.page_url) {
    if (free_args.empty()) return Fail(msg::UsageText());
    o.script = std::move(free_args.front());
    // Skips the script path, which has just been moved from. With a page, rest stays at the start
    // and each free argument goes to the script arguments.
    rest = free_args.begin() + 1;
  }
  for (auto it = rest; it != free_args.end(); ++it) {
    if (*it != "--") o.script_args.push_back(std::move(*it));
  }
  return o;
}

}  // namespace zantrel_host
