// The three vendor libraries: which files must lie beside the executable (checked in order),
// which one is loaded, and the exports resolved from it, in order.
#pragma once

#include <span>
#include <string_view>

namespace zvendor {

struct VendorRow {
  // Checked in this order, each verified before the next; the first is the one loaded.
  std::span<const std::string_view> files;
  // Whether a symbolic link may stand in a file's place.
  bool follow_links = false;
  std::string_view missing_hint;
  // "LoadLibrary {}: {}" names the full path when true, else the library's file name.
  bool load_message_full_path = false;
  std::span<const char* const> exports;

  std::string_view library() const { return files.front(); }
};

extern const VendorRow kStreamlineRow;
extern const VendorRow kFfxRow;
extern const VendorRow kXessRow;

}  // namespace zvendor
