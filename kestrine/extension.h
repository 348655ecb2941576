// The "kestrine" extension of the script runtime: the WebGPU binding's 26 function ops, its 33
// native classes and its three ES modules. The host registers it fifth, after the runtime's
// WebIDL, console, URL and web extensions (its modules import theirs), before the host's own.
//
// The modules "ext:kestrine/00_init.js" and "ext:kestrine/02_surface.js" are evaluated when the
// bootstrap module imports them; "ext:kestrine/01_webgpu.js" on the first `loadWebGPU()`. The
// extension has no entry module. Its per-runtime state is the binding state (binding_state.h);
// everything else goes into the runtime's state on first use.
#pragma once

#include "kestrine/class_table.h"
#include "runtime/extension.h"

namespace kestrine {

inline constexpr std::string_view kInitModule = "ext:kestrine/00_init.js";
inline constexpr std::string_view kWebGpuModule = "ext:kestrine/01_webgpu.js";
inline constexpr std::string_view kSurfaceModule = "ext:kestrine/02_surface.js";

// `kestrine_init`: the extension with the binding's class table.
zrt::Extension KestrineInit();

// The same extension over another class table (tests put classes of their own in place).
zrt::Extension MakeKestrineExtension(const ClassTable& classes);

}  // namespace kestrine
