// `UnsafeWindowSurface`: a native window turned into a surface of the runtime's WebGPU instance,
// with the one `GPUCanvasContext` that draws into it. The only binding class that scripts
// construct; only X11 windows are accepted in this build (`windowHandle` the Window id,
// `displayHandle` the Display*).
//
// The context holds the surface object (its canvas) and the surface holds the context, so once
// getContext ran neither is collected before the runtime ends; the host keeps its one surface
// for the life of the runtime anyway.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrine/class_id.h"
#include "kestrine/runtime_state.h"
#include "platform/gpu/handle.h"

namespace kestrine::byow {

struct UnsafeWindowSurface {
  static constexpr ClassId kClassId = ClassId::kUnsafeWindowSurface;

  zplatform::gpu::SurfaceHandle surface;
  uint32_t width = 0;
  uint32_t height = 0;
  // The GPUCanvasContext, made by the first getContext.
  CachedObject context;
};

enum class WindowSystem : uint8_t { kCocoa = 0, kWin32 = 1, kX11 = 2, kWayland = 3 };
std::optional<WindowSystem> ParseWindowSystem(std::string_view text);

// The integer conversion of the constructor's sizes and of resize: an Int32 value keeps its bits,
// a Uint32 its value, any other Number is truncated toward zero and clamped to 0..2^64-1 (NaN
// gives 0), a BigInt gives its low 64 bits; the low 32 bits are kept. Other values: none.
uint32_t U32FromNumber(double number);

}  // namespace kestrine::byow
