// wire-page-run [--backend null|vulkan] [--adapter low] [--wire-ring MiB] [--size WxH]
//               [--wire-shot path] page.js
//
// Runs page.js as a page's script after the page script ({"raf":"page"}) in the in-process page,
// against a wire on the main thread: console.log to stdout, the wire's lines and console.warn and
// console.error to stderr. The exit code is the page's __harness.exit(code); an exception nobody
// caught ends the run with 1; after 60 s without an exit, "wire-page-run: timed out" and 3.
// The canvas presents on an own swapchain over the headless target of a window of --size
// (640x480 by default); the page's "shot" captures the next present into --wire-shot.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "host/src/wire/testing/wire_page.h"

namespace {

using zantrel_host::wire::testing::WirePage;
using zantrel_host::wire::testing::WirePageOptions;

constexpr std::string_view kUsage =
    "usage: wire-page-run [--backend null|vulkan] [--adapter low] [--wire-ring MiB] "
    "[--size WxH] [--wire-shot path] page.js\n";

int Usage() {
  std::fputs(kUsage.data(), stderr);
  return 2;
}

// "WxH" with both sides whole numbers from 1 to 16384.
bool ParseSize(std::string_view text, uint32_t& width, uint32_t& height) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  const auto side = [](std::string_view part, uint32_t& out) {
    if (part.empty() || part.size() > 5) return false;
    uint32_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value == 0 || value > 16384) return false;
    out = value;
    return true;
  };
  return side(text.substr(0, x), width) && side(text.substr(x + 1), height);
}

int Main(int argc, char** argv) {
  WirePageOptions options;
  options.virtual_clock = false;
  options.echo = true;
  options.ring_mib = 64;
  options.env.clear();
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--backend" && has_value) {
      const std::string_view value = argv[++i];
      if (value == "null") {
        options.backend = zplatform::gpu::Backend::kNull;
      } else if (value == "vulkan") {
        options.backend = zplatform::gpu::Backend::kVulkan;
      } else {
        return Usage();
      }
    } else if (arg == "--adapter" && has_value) {
      if (std::string_view(argv[++i]) != "low") return Usage();
      options.high_performance = false;
    } else if (arg == "--wire-ring" && has_value) {
      char* end = nullptr;
      const unsigned long long mib = std::strtoull(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0') return Usage();
      options.ring_mib = mib;
    } else if (arg == "--size" && has_value) {
      if (!ParseSize(argv[++i], options.width, options.height)) return Usage();
    } else if (arg == "--wire-shot" && has_value) {
      options.wire_shot = std::string(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
      path = arg;
    } else {
      return Usage();
    }
  }
  if (path.empty()) return Usage();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "wire-page-run: cannot read %s\n", path.c_str());
    return 2;
  }
  std::stringstream source;
  source << file.rdbuf();

  // The page gets its adapter and device as a hosted page does: through its own requests.
  auto page = WirePage::Start(options);
  if (!page) return 1;
  page->Run(source.str(), path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const bool ended = page->RunUntil(
      [&] { return page->exit_code().has_value() || !page->uncaught().empty(); }, deadline);
  if (!ended) {
    std::fputs("wire-page-run: timed out\n", stderr);
    return 3;
  }
  if (auto code = page->exit_code()) return *code;
  return 1;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
