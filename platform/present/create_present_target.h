// Picks the present target's kind: on a window when the window has native X11 handles, headless
// otherwise (no display, or a window kind without a native window).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/present/present_target.h"
#include "platform/present/x11/surface_output.h"

namespace zpresent {

enum class PresentTargetKind { kHeadless, kWindow };

std::string_view PresentTargetKindName(PresentTargetKind kind);

struct WindowSurfaceSource {
  X11Window window;
  PlacementSource placement;
};

PresentTargetKind KindFor(const WindowSurfaceSource* window);

// The back ends whose devices a target of `kind` can present: a window surface needs the real
// (Vulkan) back end; the headless kind also takes the Null back end, which draws nothing.
bool ServesBackend(PresentTargetKind kind, WGPUBackendType backend);

[[nodiscard]] zb::Result<std::shared_ptr<PresentTarget>> CreatePresentTarget(
    WGPUDevice device, const PresentTargetDesc& desc, const WindowSurfaceSource* window,
    PresentTargetEnv env);

}  // namespace zpresent
