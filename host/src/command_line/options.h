// The parsed command line: the mode (script, page or product), every option with its default,
// the checks between options and the derived page-tick settings. Built once at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/src/command_line/messages.h"
#include "host/src/process/environment.h"

namespace zantrel_host {

// The game page of product mode when neither --url nor ZANTREL_URL names another.
inline constexpr std::string_view kBuiltInProductUrl = "https://play.quillane.example/";

// Frame-generation variants of --fg.
enum class FgVariant : uint8_t { kWrap = 0, kNew = 1, kHwnd = 2 };

struct Options {
  std::string backend = "dx12";
  std::string present = "fifo";
  std::string adapter = "high";
  std::optional<std::filesystem::path> dxc;
  uint32_t width = 1600;
  uint32_t height = 900;
  std::optional<uint64_t> frames;
  std::optional<std::filesystem::path> out;
  std::string swapchain = std::string(msg::kSurfaceValue);  // or "own"
  uint32_t latency = 1;
  bool fullscreen = false;
  bool background = false;
  std::optional<std::string> hud;
  std::optional<std::filesystem::path> hud_data;
  bool sl = false;
  std::optional<FgVariant> fg;
  bool fsr = false;
  bool xess = false;
  std::optional<std::string> page_url;
  bool product = false;
  bool no_launcher = false;
  std::optional<uint8_t> safe_mode;  // 0, 1 or 2
  bool no_ray_query = false;
  std::optional<std::string> crash_test;  // "panic" or "seh"
  std::optional<std::filesystem::path> data;
  std::string wire_raf = "host";
  uint64_t wire_ring_mb = 64;
  bool wire_native = false;
  std::optional<std::string> wire_args;
  std::vector<std::filesystem::path> wire_init;
  bool wire_console = false;
  std::optional<std::filesystem::path> wire_shot;
  bool wire_pipe = false;
  bool pipe_fifo_auto = false;
  std::optional<double> fps_cap;  // only above 0
  std::optional<std::string> fg_capture;
  uint32_t reflex = 1;  // off 0, on 1, boost 2
  bool pace_auto = true;
  bool cross_adapter = false;
  std::string script;
  std::vector<std::string> script_args;
};

// `args` are the arguments after the program name. The error's message is the whole text to
// show: a check's message, an argument-parser message or the usage text (no trailing newline).
// Prints nothing itself; with a page, the cross-adapter check may print its one display line.
zb::Result<Options> ParseOptions(std::vector<std::string> args, const EnvLookup& env);

// The --url value when given; else ZANTREL_URL when set, UTF-8 and not empty; else none.
std::optional<std::string> ProductUrl(const std::optional<std::string>& url_option,
                                      const EnvLookup& env);

}  // namespace zantrel_host
