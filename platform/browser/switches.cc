/*
 * Turns a LaunchConfig into the argument list and environment of a browser process.
 * BuildLaunchLine gathers the fixed switches and the caller's split text into one list, then sorts
 * it into plain arguments, which keep their order, and two feature lists, which are merged and
 * written last. What the disabled list holds decides whether the WebGPU switches are added. The
 * functions share no mutable state.
 */
#include "platform/browser/switches.h"

#include <algorithm>

namespace zplatform::browser {
namespace {

constexpr std::string_view kEnableFeatures = "--enable-features=";
constexpr std::string_view kDisableFeatures = "--disable-features=";

// Appends the items in first-seen order, leaving out empty ones and ones already in the list:
// "A,B" followed by "B,,C" gives A, B, C.
void AppendFeatures(std::vector<std::string>& list, std::string_view value) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view item = value.substr(0, comma);
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
      list.emplace_back(item);
    }
    if (comma == std::string_view::npos) break;
    // Drops the item with its comma; after a trailing comma nothing is left and the loop ends.
    value.remove_prefix(comma + 1);
  }
}

std::string JoinFeatures(std::string_view prefix, const std::vector<std::string>& list) {
  std::string out(prefix);
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += list[i];
  }
  return out;
}

// "/chromium" gives an empty string, so appending "/name" still makes a path at the root.
std::string Dirname(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? "." : std::string(path.substr(0, slash));
}

}  // namespace

std::vector<std::string> SplitSwitches(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = text.find_first_not_of(" \t\r\n\v\f", i);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\r\n\v\f", start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    i = end;
  }
  return out;
}

LaunchLine BuildLaunchLine(const LaunchConfig& config) {
  std::vector<std::string> switches = {
      "--headless=new",
      "--remote-debugging-pipe",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
  };
  // No folder: the browser's default profile.
  if (!config.user_data_dir.empty()) {
    // Index 2 counts the two switches at the head of the list, so it must change if that head
    // does.
    switches.insert(switches.begin() + 2, "--user-data-dir=" + config.user_data_dir);
  }
  if (config.as_root) {
    switches.emplace_back("--no-sandbox");
    switches.emplace_back("--test-type");
  }
  // The caller's switches go behind the layer's, so for a repeated name the caller's value is the
  // last one.
  for (auto& s : SplitSwitches(config.extra_switches)) switches.push_back(std::move(s));

  LaunchLine line;
  line.argv.push_back(config.executable);
  std::vector<std::string> enabled, disabled;
  for (auto& s : switches) {
    // The view looks into s, so s may be moved from only in the last branch, where the view is no
    // longer read.
    const std::string_view view = s;
    if (view.starts_with(kEnableFeatures)) {
      AppendFeatures(enabled, view.substr(kEnableFeatures.size()));
    } else if (view.starts_with(kDisableFeatures)) {
      AppendFeatures(disabled, view.substr(kDisableFeatures.size()));
    } else {
      line.argv.push_back(std::move(s));
    }
  }
  // A disabled WebGPUService is the only thing that turns an enabled WebGPU off; without it the
  // page keeps the browser's own WebGPU, which has no adapter here unless told where to find one.
  if (std::find(disabled.begin(), disabled.end(), "WebGPUService") == disabled.end()) {
    for (const char* s : {"--enable-unsafe-webgpu", "--use-vulkan=swiftshader", "--use-angle=vulkan"}) {
      // Matches whole strings: a caller's switch with the same name but another value does not
      // count as present.
      if (std::find(line.argv.begin(), line.argv.end(), s) == line.argv.end()) line.argv.emplace_back(s);
    }
    AppendFeatures(enabled, "Vulkan");
  }
  if (!enabled.empty()) line.argv.push_back(JoinFeatures(kEnableFeatures, enabled));
  if (!disabled.empty()) line.argv.push_back(JoinFeatures(kDisableFeatures, disabled));

  // The project's own Vulkan driver (set for the host's WebGPU) gives the browser no adapter;
  // its bundled software driver does.
  const std::string icd = Dirname(config.executable) + "/vk_swiftshader_icd.json";
  line.env = {{"VK_DRIVER_FILES", icd}, {"VK_ICD_FILENAMES", icd}};
  return line;
}

}  // namespace zplatform::browser
