#include "host/src/hosting/browser_args.h"

#include "host/src/hosting/unicode_text.h"

namespace zantrel_host {

std::string WebView2BrowserArgs(std::optional<std::string_view> base, bool keep_own_webgpu,
                                const EnvLookup& env) {
  std::string text(base.value_or(""));
  // A caller who names WebGPU in its switches decides about it alone.
  if (!keep_own_webgpu && text.find("WebGPU") == std::string::npos) text += kWebGpuSwitch;
  if (env("ZANTREL_PRIO") != "0") text += kAntiThrottlingSwitches;
  return std::string(TrimUnicodeSpace(text));
}

}  // namespace zantrel_host
