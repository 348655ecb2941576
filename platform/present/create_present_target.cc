/*
 * Chooses between a window output and a headless one, then hands the chosen output to a present
 * target that takes ownership of it. KindFor alone makes the choice and CreatePresentTarget
 * switches on its answer. ServesBackend answers separately which back ends suit a kind;
 * CreatePresentTarget does not consult it.
 */
#include "platform/present/create_present_target.h"

#include <utility>

#include "platform/present/headless/headless_output.h"

namespace zpresent {

std::string_view PresentTargetKindName(PresentTargetKind kind) {
  switch (kind) {
    case PresentTargetKind::kHeadless:
      return HeadlessOutput::kKind;
    case PresentTargetKind::kWindow:
      return SurfaceOutput::kKind;
  }
  return "unknown";
}

PresentTargetKind KindFor(const WindowSurfaceSource* window) {
  // The null test comes first because the others read through the pointer. A display with window
  // id 0, which X11 uses for no window, still gives the headless kind.
  if (window != nullptr && window->window.display != nullptr && window->window.window != 0) {
    return PresentTargetKind::kWindow;
  }
  return PresentTargetKind::kHeadless;
}

bool ServesBackend(PresentTargetKind kind, WGPUBackendType backend) {
  switch (kind) {
    case PresentTargetKind::kWindow:
      return backend == WGPUBackendType_Vulkan;
    case PresentTargetKind::kHeadless:
      return backend == WGPUBackendType_Vulkan || backend == WGPUBackendType_Null;
  }
  return false;
}

zb::Result<std::shared_ptr<PresentTarget>> CreatePresentTarget(WGPUDevice device,
                                                               const PresentTargetDesc& desc,
                                                               const WindowSurfaceSource* window,
                                                               PresentTargetEnv env) {
  std::unique_ptr<PresentOutput> output;
  switch (KindFor(window)) {
    case PresentTargetKind::kWindow: {
      auto surface = SurfaceOutput::Create(device, window->window, window->placement, desc.format,
                                           desc.premultiplied);
      // A surface that cannot be created is reported to the caller; there is no fallback to
      // headless output.
      if (!surface.ok()) return std::move(surface).error();
      output = std::move(surface).value();
      break;
    }
    case PresentTargetKind::kHeadless:
      output = std::make_unique<HeadlessOutput>();
      break;
  }
  return PresentTarget::Create(device, desc, std::move(output), std::move(env));
}

}  // namespace zpresent
