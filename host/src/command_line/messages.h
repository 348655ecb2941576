// Every text of the command line that a user reads: the usage, the errors of the option checks
// and of the argument parser, and the reasons of the number parser. Code and tests refer to these
// names, so each exact text is written once.
#pragma once

#include <string>
#include <string_view>

namespace zantrel_host::msg {

// The word that selects the WebGPU implementation's own window surface for --swapchain; also the
// name of that surface in the exit summary.
inline constexpr std::string_view kSurfaceValue = "surface";

// ---- command line -------------------------------------------------------------------------

inline std::string UsageText() {
  // Holds three forms of the command, parted by newlines: script, page and product. No newline
  // ends the text, so whoever prints it adds one.
  std::string text =
      "zantrel-host <script.js> [--backend dx12|vulkan] [--present fifo|mailbox|immediate] "
      "[--adapter high|low] [--dxc dxcompiler.dll] [--size 1600x900] [--fullscreen | --background] "
      "[--frames N] [--out result.json] [--swapchain ";
  // Joined in from the constant so that the usage shows the same word that the --swapchain check
  // compares with.
  text += kSurfaceValue;
  text +=
      "|own] [--latency 1] [--hud page.html[?query]] [--hud-data dir] [--sl] [--fsr] [--xess] "
      "[--fg hwnd|new|wrap] [-- script args]\n"
      "zantrel-host --wire page.html[?query] [--wire-raf host|page] [--wire-ring MB] "
      "[--wire-native] [--wire-args \"...\"] [--wire-init file.js]... [--wire-console] "
      "[--wire-shot out.bmp] [--fps-cap N] [--fg-capture prefix] [--reflex off|on|boost] "
      "[--pace auto|off] ...\n"
      "zantrel-host [--product] [--url https://...] [--safe-mode 0|1|2] [--caps -rayquery] "
      "[--data dir] [--crash-test panic|seh] [--no-launcher] (the game: no script; env "
      "ZANTREL_URL, ZANTREL_DATA, ZANTREL_BACKGROUND=1; the launcher window comes first: "
      "--no-launcher or ZANTREL_LAUNCHER=0 skips it, ZANTREL_LAUNCHER=1 shows it in a background "
      "run)";
  return text;
}

// The message builders repeat the rejected value so that the user sees what was read. The explicit
// std::string is needed because a view does not convert to a string by itself.
inline std::string BackendMessage(std::string_view value) {
  return "--backend " + std::string(value) + ": expected dx12 | vulkan";
}
inline std::string PresentMessage(std::string_view value) {
  return "--present " + std::string(value) + ": expected fifo | mailbox | immediate";
}
inline std::string AdapterMessage(std::string_view value) {
  return "--adapter " + std::string(value) + ": expected high | low";
}
// One text for each way a size can fail: no x at all (1280), an empty half (1280x) or a half that
// is no uint32_t (-1x720). The number parser's own reason is dropped.
inline constexpr std::string_view kSizeMessage = "--size WxH";
inline std::string SwapchainMessage(std::string_view value) {
  return "--swapchain " + std::string(value) + ": expected " + std::string(kSurfaceValue) +
         " | own";
}
inline constexpr std::string_view kSwapchainOwnNeedsDx12 = "--swapchain own needs --backend dx12";
// Also shown when the background run comes from the environment, so the user may see --background
// named without having typed it.
inline constexpr std::string_view kBackgroundExcludesFullscreen =
    "--background excludes --fullscreen (it would take the screen)";
// Judged by the --swapchain that was typed. A page with --hud gets this text too, although page
// mode would end on the own swapchain.
inline constexpr std::string_view kHudNeedsOwn = "--hud needs --swapchain own";
inline std::string FgMessage(std::string_view value) {
  return "--fg " + std::string(value) + ": expected hwnd | new | wrap";
}
inline constexpr std::string_view kFgNeedsOwn = "--fg needs --swapchain own";
// Names both options because --fg turns FSR on and the check looks only at that combined setting.
inline constexpr std::string_view kFsrNeedsDx12 = "--fsr / --fg need --backend dx12";
inline constexpr std::string_view kXessNeedsDx12 = "--xess needs --backend dx12";
// For numbers that fit uint8_t but lie above 2, such as 3. A value like 300 fails earlier, in the
// number parser, with a FailedToParse text.
inline constexpr std::string_view kSafeModeMessage = "--safe-mode 0 | 1 | 2";
// Takes one trimmed piece, not the whole option value: for " -rayquery , gpu " the message names
// gpu alone.
inline std::string CapsMessage(std::string_view piece) {
  return "--caps " + std::string(piece) + ": expected -rayquery";
}
inline constexpr std::string_view kCrashTestMessage = "--crash-test panic | seh";
inline std::string WirePipeMessage(std::string_view value) {
  return "--wire-pipe " + std::string(value) + ": expected auto | on | off";
}
inline std::string ReflexMessage(std::string_view value) {
  return "--reflex " + std::string(value) + ": expected off | on | boost";
}
inline std::string PaceMessage(std::string_view value) {
  return "--pace " + std::string(value) + ": expected auto | off";
}
inline constexpr std::string_view kUrlOutsideProduct =
    "--url is for the product mode (no script, or --product); a dev page: --wire <url>";
inline constexpr std::string_view kNoLauncherOutsideProduct =
    "--no-launcher is for the product mode (no script, or --product)";
// Names --url also when the address came from ZANTREL_URL: that is where the user fixes it.
inline std::string ProductAddressMessage(std::string_view address) {
  return "--url " + std::string(address) + ": expected http(s)://host[:port]/...";
}
// Reachable only with a script, since page and product mode have set the swapchain to own before
// this is checked.
inline constexpr std::string_view kSlNeedsOwn = "--sl needs --swapchain own";
// Product mode runs a page as well, so --backend vulkan with no other argument ends in this text.
inline constexpr std::string_view kWireNeedsDx12 = "--wire needs --backend dx12";

// ---- argument parser ----------------------------------------------------------------------

inline std::string OptionWithoutValue(std::string_view option) {
  // For an option that stands last, as in: game.js --frames.
  return "the '" + std::string(option) + "' option doesn't have an associated value";
}
// The quotes keep an empty value visible. For 12z the result reads: failed to parse '12z': invalid
// digit in number.
inline std::string FailedToParse(std::string_view value, std::string_view reason) {
  return "failed to parse '" + std::string(value) + "': " + std::string(reason);
}
// Applies to texts and free arguments. Options read as paths accept such bytes.
inline constexpr std::string_view kNotUtf8Argument = "argument is not a UTF-8 string";

// Reasons of the number parser.
inline constexpr std::string_view kNumberEmpty = "empty text is not a number";
// Covers signs and spaces too: -1, a lone + and a leading space all end here.
inline constexpr std::string_view kNumberInvalidDigit = "invalid digit in number";
inline constexpr std::string_view kNumberTooLarge = "number too large for its type";
// The only reason for floats, so empty text gets it as well.
inline constexpr std::string_view kFloatInvalid = "not a decimal number";

}  // namespace zantrel_host::msg
