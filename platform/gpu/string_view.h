// Strings cross the C API as WGPUStringView {data, length}. A length of WGPU_STRLEN means "up to
// the terminating zero"; a null data pointer is the null string, read here as empty.
#pragma once

#include <string_view>

#include "platform/gpu/webgpu_gen.h"

namespace zplatform::gpu {

inline std::string_view ToStringView(WGPUStringView view) {
  if (view.data == nullptr) return {};
  if (view.length == WGPU_STRLEN) return std::string_view(view.data);
  return std::string_view(view.data, view.length);
}

// The view borrows `text`: keep it alive for as long as the library may read it.
inline WGPUStringView ToWgpuStringView(std::string_view text) {
  return WGPUStringView{text.data(), text.size()};
}

}  // namespace zplatform::gpu
