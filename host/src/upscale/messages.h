// Texts of the vendor bindings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zantrel_host::upscale_msg {

// "<call>: XESS_RESULT_<name>"
inline std::string XessCallFailed(std::string_view call, std::string_view name) {
  // The prefix is joined straight onto the name, so callers pass the tail without it: "xessInit"
  // and "ERROR_DEVICE" give "xessInit: XESS_RESULT_ERROR_DEVICE". The views are turned into
  // strings first because + on std::string takes no string_view in C++17 or C++20.
  return std::string(call) + ": XESS_RESULT_" + std::string(name);
}
// "[host] xessDestroyContext: <name>"
inline std::string XessDestroyFailed(std::string_view name) {
  // Here the name goes in bare, without the XESS_RESULT_ prefix that XessCallFailed adds.
  return "[host] xessDestroyContext: " + std::string(name);
}
// "[xess <level>] <message>"
inline std::string XessLogLine(std::string_view level, std::string_view message) {
  return "[xess " + std::string(level) + "] " + std::string(message);
}

}  // namespace zantrel_host::upscale_msg

namespace zantrel_host::upscale_msg {

// "<call>: FFX_API_RETURN_<name>"
inline std::string FfxCallFailed(std::string_view call, std::string_view name) {
  // As with XeSS, the name must come without its prefix, or the prefix would appear twice in the
  // text.
  return std::string(call) + ": FFX_API_RETURN_" + std::string(name);
}
// "[host] ffxDestroyContext: <name>"
inline std::string FfxDestroyFailed(std::string_view name) {
  return "[host] ffxDestroyContext: " + std::string(name);
}
// "[ffx <level>] <message>"
inline std::string FfxMessageLine(std::string_view level, std::string_view message) {
  return "[ffx " + std::string(level) + "] " + std::string(message);
}

}  // namespace zantrel_host::upscale_msg

namespace zantrel_host::upscale_msg {

// "<call>: no swapchain": the API answered success without giving a swap chain back.
inline std::string FfxNoSwapchain(std::string_view call) {
  // There is no result name to print, since the result was a success; the call's name alone tells
  // where the swap chain went missing.
  return std::string(call) + ": no swapchain";
}
// "<call>: <why>": what the API gave back cannot be used.
inline std::string FfxUnusableSwapchain(std::string_view call, std::string_view why) {
  return std::string(call) + ": " + std::string(why);
}

}  // namespace zantrel_host::upscale_msg

namespace zantrel_host::upscale_msg {

// "<call>: <result name> (<code>)"
inline std::string SlCallFailed(std::string_view call, std::string_view name, int32_t code) {
  // The code is signed and printed in decimal, so a call "slInit" with name "eError" and code -1
  // reads "slInit: eError (-1)".
  return std::string(call) + ": " + std::string(name) + " (" + std::to_string(code) + ")";
}
// "[sl <type>] <message>", no line end added: the library's messages carry their own.
inline std::string SlLogText(std::string_view type, std::string_view message) {
  return "[sl " + std::string(type) + "] " + std::string(message);
}
// These constants are views of string literals, which live as long as the program, so they can be
// kept or returned without a copy.
inline constexpr std::string_view kSlOtherDevice = "Streamline is bound to another D3D12 device";
inline constexpr std::string_view kDlssNotLoaded = "DLSS not loaded";
inline constexpr std::string_view kDlssdNotLoaded = "DLSS-RR not loaded";
inline constexpr std::string_view kSlEvaluateDlss = "slEvaluateFeature(DLSS)";
inline constexpr std::string_view kSlEvaluateDlssd = "slEvaluateFeature(DLSS-RR)";
// The four flags have the same type, so swapped arguments still compile; keep the order dlss,
// dlssd, reflex, pcl, which is also the order in the text.
inline std::string SlDeviceSet(bool dlss, bool dlssd, bool reflex, bool pcl) {
  // Spells the flag out as a word, where std::to_string would give 1 or 0. Both branches are
  // std::string, so the result can be joined with + to a literal.
  const auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
  return "[host] streamline: device set; dlss " + b(dlss) + " dlss-rr " + b(dlssd) + " reflex " +
         b(reflex) + " pcl " + b(pcl);
}
// "[host] streamline: <text>"
inline std::string SlLine(std::string_view text) {
  return "[host] streamline: " + std::string(text);
}
// The prefix repeats the one in SlLine by hand, so a change to the "[host] streamline: " form has
// to be made in both.
inline std::string SlFreeResourcesFailed(std::string_view name) {
  return "[host] streamline: slFreeResources: " + std::string(name);
}
inline std::string SlShutdownFailed(std::string_view name) {
  return "[host] streamline: slShutdown: " + std::string(name);
}

}  // namespace zantrel_host::upscale_msg

namespace zantrel_host::upscale_msg {

// Reflex options asked for after binding a device without the Reflex plug-in.
inline constexpr std::string_view kReflexNotLoaded = "Reflex not loaded";
// "[host] streamline: reflex armed: mode <n>, low latency <true|false>"
inline std::string ReflexArmed(uint32_t mode, bool low_latency) {
  // The parentheses around the choice of "true" or "false" are needed: + binds tighter than ?:, so
  // without them the whole joined string would become the condition and the code would not
  // compile.
  return "[host] streamline: reflex armed: mode " + std::to_string(mode) + ", low latency " +
         (low_latency ? "true" : "false");
}
// "[host] streamline: re-arm: <error>"
inline std::string ReflexRearmFailed(std::string_view error) {
  return "[host] streamline: re-arm: " + std::string(error);
}

}  // namespace zantrel_host::upscale_msg

// ---- Upscaler creation and evaluation.
namespace zantrel_host::upscale_msg {

inline constexpr std::string_view kOutputSize = "outputSize";
// The accepted kinds are fixed text here, not built from a table, so a kind added elsewhere has to
// be added to this list too. The rejected kind is echoed as given, even when empty.
inline std::string UnknownKind(std::string_view kind) {
  return "upscaler kind " + std::string(kind) + ": 'dlss' | 'dlssrr' | 'fsr' | 'xess'";
}
// dlss and dlssrr name the same switch, --sl, while fsr and xess each name their own.
inline constexpr std::string_view kDlssNeedsSl = "dlss: run with --sl";
inline constexpr std::string_view kDlssRrNeedsSl = "dlssrr: run with --sl";
inline constexpr std::string_view kFsrNeedsFsr = "fsr: run with --fsr";
inline constexpr std::string_view kXessNeedsXess = "xess: run with --xess";
// "<kind> mode <mode>: dlaa|quality|balanced|performance|ultra" for dlss, dlssrr and fsr.
inline std::string BadMode(std::string_view kind, std::string_view mode) {
  // One list serves the three kinds, with the kind put in front: "fsr" and "fast" give "fsr mode
  // fast: dlaa|quality|balanced|performance|ultra".
  return std::string(kind) + " mode " + std::string(mode) +
         ": dlaa|quality|balanced|performance|ultra";
}
// XeSS has its own list: "aa" stands in place of "dlaa", and there are two extra steps,
// ultra-quality-plus and ultra-quality, that BadMode does not offer.
inline std::string BadXessMode(std::string_view mode) {
  return "xess mode " + std::string(mode) +
         ": aa|ultra-quality-plus|ultra-quality|quality|balanced|performance|ultra";
}
// "DLSS: <result>" / "DLSS-RR: <result>": Streamline refused the feature on this adapter.
inline std::string FeatureRefused(std::string_view feature, std::string_view result) {
  return std::string(feature) + ": " + std::string(result);
}
// The preset letters differ from those of DlssdPresetRefused: J to M appear here alone and D there
// alone, so the two lists cannot be merged.
inline std::string DlssPresetRefused(std::string_view preset) {
  return "dlss preset " + std::string(preset) + ": default|E|F|J|K|L|M";
}
inline std::string DlssdPresetRefused(std::string_view preset) {
  return "dlssrr preset " + std::string(preset) + ": default|D|E|F";
}
// Gives "1920x1080" for 1920 and 1080. A result passed directly as a string_view argument stays
// alive until the end of the full expression, long enough for the functions below to copy it.
inline std::string SizeText(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}
// Five neighbouring parameters are views, so the compiler will not notice a swap. Id 3 with
// "quality", "1280x720", "1920x1080", "960x540", "1920x1080" reads "[host] dlss-rr upscaler 3:
// quality 1280x720 -> 1920x1080 (min 960x540, max 1920x1080)".
inline std::string DlssRrCreated(uint32_t id, std::string_view mode, std::string_view render,
                                 std::string_view output, std::string_view min,
                                 std::string_view max) {
  return "[host] dlss-rr upscaler " + std::to_string(id) + ": " + std::string(mode) + " " +
         std::string(render) + " -> " + std::string(output) + " (min " + std::string(min) +
         ", max " + std::string(max) + ")";
}
// The version comes before the mode, set off by a comma, and no size range is printed, unlike the
// DLSS-RR and XeSS lines.
inline std::string FsrCreated(uint32_t id, std::string_view version, std::string_view mode,
                              std::string_view render, std::string_view output) {
  return "[host] fsr upscaler " + std::to_string(id) + ": " + std::string(version) + ", " +
         std::string(mode) + " " + std::string(render) + " -> " + std::string(output);
}
// `init_ms` and `vram_mb` already written without decimals ("NaN" when not measured).
inline std::string XessCreated(uint32_t id, std::string_view version, std::string_view mode,
                               std::string_view render, std::string_view output,
                               std::string_view min, std::string_view max,
                               std::string_view init_ms, std::string_view vram_mb) {
  // The plus sign before the memory figure is fixed text, so an unmeasured value reads "vram +NaN
  // MB".
  return "[host] xess upscaler " + std::to_string(id) + ": " + std::string(version) + " " +
         std::string(mode) + " " + std::string(render) + " -> " + std::string(output) +
         " (min " + std::string(min) + ", max " + std::string(max) + "), init " +
         std::string(init_ms) + " ms, vram +" + std::string(vram_mb) + " MB";
}

inline constexpr std::string_view kParams = "params";
inline constexpr std::string_view kUpscalerDestroyed = "upscaler destroyed";
inline constexpr std::string_view kTextureDestroyed = "texture destroyed";
// Formats the two sizes without comparing them; the caller decides that they differ. The texture's
// size comes first: 1280x720 against 1920x1080 gives "output 1280x720 != outputSize 1920x1080".
inline std::string OutputSizeMismatch(uint32_t width, uint32_t height, uint32_t out_width,
                                      uint32_t out_height) {
  return "output " + SizeText(width, height) + " != outputSize " + SizeText(out_width, out_height);
}
inline constexpr std::string_view kColorLarger = "color larger than the output";
inline constexpr std::string_view kGuidesMissing =
    "dlssrr: the guides (normalRoughness, albedo, specularAlbedo) are missing";
inline constexpr std::string_view kGuideDestroyed = "guide texture destroyed";
inline constexpr std::string_view kNoQueueObjects = "no D3D12 objects";
inline constexpr std::string_view kXessNoReactive =
    "xess: no reactive / exposure texture (LDR colour, exposure 1; 26-p3-3-xess.md)";

// The prefixes of the Transition functions tell which step failed: making the encoder, the texture
// usages, finishing the command buffer or submitting it.
inline std::string TransitionEncoder(std::string_view why) { return "encoder: " + std::string(why); }
inline std::string TransitionUsage(std::string_view why) {
  return "transition (texture usages: inputs TEXTURE_BINDING, output STORAGE_BINDING): " +
         std::string(why);
}
inline std::string TransitionFinish(std::string_view why) { return "finish: " + std::string(why); }
inline std::string TransitionSubmit(std::string_view why) { return "submit: " + std::string(why); }
inline constexpr std::string_view kNoEncoder = "no command encoder";
// What the usage check says of one texture: its label (may be empty), its usage and the usage
// its role needs.
inline std::string MissingUsage(std::string_view label, uint64_t usage, std::string_view needed) {
  // The lambda shifts `usage` down to zero while it builds the digits. The parameter is a copy, so
  // the caller's value stays as it was, but nothing after this may rely on it.
  return "texture \"" + std::string(label) + "\" with usage 0x" + [&] {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    // The body runs before the test, so a usage of 0 still prints as "0x0" and not as a bare "0x".
    do {
      // Digits come out lowest first, so each goes in at the front: usage 20 yields "4", then
      // "14", printed as 0x14.
      hex.insert(hex.begin(), kHex[usage & 0xF]);
      // The value is unsigned, so the shift brings in zeros and the loop ends after at most 16
      // digits.
      usage >>= 4;
    } while (usage != 0);
    return hex;
  }() + " lacks " + std::string(needed);
}

}  // namespace zantrel_host::upscale_msg

namespace zantrel_host::upscale_msg {

// The upscaler registry and its command queue.
inline constexpr std::string_view kNoUpscalerBackend =
    "no upscaler backend (run with --sl and / or --fsr and / or --xess)";
inline constexpr std::string_view kNoUpscalerBackendShort = "no upscaler backend (--sl / --fsr)";
inline constexpr std::string_view kNeedsDx12 = "host.upscaler needs the dx12 backend";
inline constexpr std::string_view kBoundToAnotherDevice =
    "host.upscaler is bound to another device";
inline constexpr std::string_view kStatsDestroyed = "stats: upscaler destroyed";
// The variants hwnd, new and wrap are written out again in kFgNeedsFg; a change to them must touch
// both texts.
inline constexpr std::string_view kFgRefusalReason = "run with --fg hwnd|new|wrap";
// "D3D12 objects: <error>": making the queue's objects failed.
inline std::string QueueObjects(std::string_view error) {
  return "D3D12 objects: " + std::string(error);
}
inline std::string CommandListReset(std::string_view error) {
  return "command list reset: " + std::string(error);
}
inline std::string CommandListClose(std::string_view error) {
  return "command list Close: " + std::string(error);
}
// "[host] upscaler <id>: <summary JSON>"
inline std::string UpscalerExitLine(uint32_t id, std::string_view summary) {
  // The summary is inserted as it is, without quoting or escaping, so it must already be finished
  // JSON.
  return "[host] upscaler " + std::to_string(id) + ": " + std::string(summary);
}
inline std::string ReentrantUse(std::string_view what) {
  return std::string(what) + " used again while in use";
}

}  // namespace zantrel_host::upscale_msg

namespace zantrel_host::upscale_msg {

// Frame generation on the own swapchain.
inline constexpr std::string_view kFgWrapNoSwapchain = "wrap: no swapchain";
inline constexpr std::string_view kFgNoSwapchainYet =
    "no FG swapchain yet (configure the canvas first)";
inline constexpr std::string_view kFgNoSwapchain = "no FG swapchain";
// Same text as kParams but a separate constant, so editing one leaves the other alone; kFgNoQueue
// and kNoQueueObjects are paired the same way.
inline constexpr std::string_view kFgParams = "params";
inline constexpr std::string_view kFgNoQueue = "no D3D12 objects";
inline constexpr std::string_view kFgNeedsFg = "frame generation: run with --fg hwnd|new|wrap";
inline constexpr std::string_view kFgSwapchainReleased = "[host] fsr fg: swapchain released";
inline constexpr std::string_view kCaptureNeedsPrefix = "capture: run with --fg-capture <prefix>";

inline std::string FgSwapchainOk(std::string_view variant, uint32_t width, uint32_t height) {
  return "[host] fsr fg: swapchain '" + std::string(variant) + "' ok (" + std::to_string(width) +
         "x" + std::to_string(height) + ")";
}
inline std::string FgContextLine(std::string_view provider, uint32_t width, uint32_t height) {
  return "[host] fsr fg: context " + std::string(provider) + " (" + std::to_string(width) + "x" +
         std::to_string(height) + ")";
}
// Both figures must already be in megabytes, use first and budget second: 7900 and 8192 read "7900
// of 8192 MB in use". No comparison is made here.
inline std::string FgNotEnoughVram(uint64_t usage_mb, uint64_t budget_mb) {
  return "not enough video memory for frame generation: " + std::to_string(usage_mb) + " of " +
         std::to_string(budget_mb) + " MB in use";
}
inline std::string FgSkipFrame(std::string_view error) {
  return "[host] fsr fg: skip frame: " + std::string(error);
}
inline std::string FgOffBeforeDestroy(std::string_view error) {
  return "[host] fsr fg: off before destroy: " + std::string(error);
}
// Milliseconds with three decimals.
inline std::string FgMilliseconds(double ms) {
  // Room for any ordinary duration; snprintf stops at the end of the buffer and still terminates
  // the text, so an enormous value is cut short.
  char text[64];
  // Rounds to the last decimal, so 1.23456 becomes "1.235"; std::to_string would give six
  // decimals.
  std::snprintf(text, sizeof text, "%.3f", ms);
  // The return type makes a std::string copy of the text, so no pointer to the local buffer leaves
  // the function.
  return text;
}
// Median and p95 arrive computed, in milliseconds; a count of 0 is printed like any other, so
// leaving out an empty line is up to the caller.
inline std::string FgDispatchLine(uint64_t count, double median, double p95) {
  return "[host] fsr fg: " + std::to_string(count) + " dispatches, FG dispatch GPU ms median " +
         FgMilliseconds(median) + " p95 " + FgMilliseconds(p95);
}
inline std::string FgPrepareLine(uint64_t prepares, double median, double p95) {
  return "[host] fsr fg: " + std::to_string(prepares) + " prepares, prepare GPU ms median " +
         FgMilliseconds(median) + " p95 " + FgMilliseconds(p95);
}
// Both counts are 64-bit and printed whole; the frame generation callback comes first, the present
// callback second.
inline std::string FgCallbacksLine(uint64_t dispatches, uint64_t presents) {
  return "[host] fsr fg: callbacks frame generation " + std::to_string(dispatches) + " present " +
         std::to_string(presents);
}
inline std::string CaptureMap(std::string_view error) {
  return "capture Map: " + std::string(error);
}
// The path is printed without quotes and a colon divides it from the error: "out.png" and "denied"
// give "capture out.png: denied".
inline std::string CaptureWrite(std::string_view path, std::string_view error) {
  return "capture " + std::string(path) + ": " + std::string(error);
}

}  // namespace zantrel_host::upscale_msg
