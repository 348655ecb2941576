/*
 * Builds the extension lists that a script runtime is created from: both public functions start
 * from one shared base and append the host extension last, either with its state or without. A
 * runtime made from the stateless list gets that state through PutHostExtensionState, which
 * CreateScriptRuntime calls before bootstrap().
 */
#include "host/src/script/script_runtime_extensions.h"

#include "host/src/script/host_ops.h"
#include "kestrine/extension.h"
#include "runtime/ext/console/console_extension.h"
#include "runtime/ext/url/url_extension.h"
#include "runtime/ext/web/web_extension.h"
#include "runtime/ext/webidl/webidl_extension.h"

namespace zantrel_host {

namespace {

// WebIDL, console, URL, web and the WebGPU binding.
std::vector<zrt::Extension> ExtensionsBelowTheHost() {
  std::vector<zrt::Extension> extensions;
  // The order is a dependency order: a new extension goes after those its modules import and
  // before those that import it.
  extensions.push_back(zrt::ext::MakeWebIdlExtension());
  extensions.push_back(zrt::ext::MakeConsoleExtension());
  extensions.push_back(zrt::ext::MakeUrlExtension());
  // Without a blob store or a location: scripts get neither blobs nor `location`.
  extensions.push_back(zrt::ext::MakeWebExtension());
  extensions.push_back(kestrine::KestrineInit());
  return extensions;
}

}  // namespace

std::vector<zrt::Extension> ScriptExtensions(
    std::shared_ptr<Shared> shared, std::shared_ptr<OwnSwapchainLink> own_swapchain,
    std::shared_ptr<kestrine::hal_canvas::HalCanvas> hal_canvas,
    std::shared_ptr<UpscalerHost> upscalers) {
  std::vector<zrt::Extension> extensions = ExtensionsBelowTheHost();
  // The by-value pointers are moved on, so this function keeps no reference; all but `shared`
  // default to null.
  extensions.push_back(MakeHostExtension(std::move(shared), std::move(own_swapchain),
                                         std::move(hal_canvas), std::move(upscalers)));
  return extensions;
}

std::vector<zrt::Extension> ScriptExtensionsWithoutHostState() {
  std::vector<zrt::Extension> extensions = ExtensionsBelowTheHost();
  extensions.push_back(MakeHostExtensionWithoutState());
  return extensions;
}

}  // namespace zantrel_host
