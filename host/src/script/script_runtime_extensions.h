// The six extensions of the script runtime, in the order their modules may import each other:
// WebIDL, console, URL, web, the WebGPU binding and the host's own.
#pragma once

#include <memory>
#include <vector>

#include "host/src/window/shared.h"
#include "runtime/extension.h"

namespace kestrine::hal_canvas {
class HalCanvas;
}

namespace zantrel_host {

class OwnSwapchainLink;
class UpscalerHost;

std::vector<zrt::Extension> ScriptExtensions(
    std::shared_ptr<Shared> shared, std::shared_ptr<OwnSwapchainLink> own_swapchain = nullptr,
    std::shared_ptr<kestrine::hal_canvas::HalCanvas> hal_canvas = nullptr,
    std::shared_ptr<UpscalerHost> upscalers = nullptr);

// The same six without the host extension's state, for a runtime built before the App's parts
// exist (PutHostExtensionState adds it).
std::vector<zrt::Extension> ScriptExtensionsWithoutHostState();

}  // namespace zantrel_host
