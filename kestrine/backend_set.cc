/*
 * Turns the text of a back-end variable into two flags plus the names it did not know, and lists
 * the chosen back ends in request order. BackendSetFromEnvironment only reads the variable;
 * ParseBackendSet does the work on a plain optional string, so it can be called without an
 * environment. Unknown names never stop the parse, they are collected in the set.
 */
#include "kestrine/backend_set.h"

#include <cctype>
#include <cstdlib>

namespace kestrine {
namespace {

// Returns a view into the caller's characters, so it is valid only as long as they are; all-space
// text gives an empty view. The casts matter because isspace is undefined for negative char
// values.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::vector<zplatform::gpu::Backend> BackendSet::InOrder() const {
  std::vector<zplatform::gpu::Backend> order;
  if (vulkan) order.push_back(zplatform::gpu::Backend::kVulkan);
  if (null) order.push_back(zplatform::gpu::Backend::kNull);
  return order;
}

BackendSet ParseBackendSet(std::optional<std::string_view> value) {
  BackendSet set;
  if (!value) {
    set.vulkan = true;
    return set;
  }
  // The item views below point into this copy, which ends with the function; `unknown` therefore
  // stores strings of its own.
  std::string lowered(*value);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = lowered;
  for (;;) {
    const size_t comma = rest.find(',');
    std::string_view item = Trim(rest.substr(0, comma));
    if (item == "vulkan" || item == "vk" || item == "dx12" || item == "d3d12") {
      set.vulkan = true;
    } else if (item == "noop") {
      set.null = true;
    } else {
      set.unknown.emplace_back(item);
    }
    // Tested after the item is handled, so the text behind the last comma counts too: "vk," sets
    // Vulkan and adds one empty name to `unknown`.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return set;
}

BackendSet BackendSetFromEnvironment() {
  const char* value = std::getenv("KESTRINE_BACKEND");
  return ParseBackendSet(value != nullptr ? std::optional<std::string_view>(value)
                                          : std::nullopt);
}

}  // namespace kestrine
