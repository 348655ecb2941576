// The checks and choices of an upscaler's creation that need no backend: the output size, the
// kind, each kind's mode names, the FidelityFX flags and the DLSS render size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "host/src/upscale/evaluate_desc.h"

namespace zantrel_host {

enum class UpscalerKind : uint8_t { kDlss, kDlssRr, kFsr, kXess };

// "outputSize" when either side is 0.
[[nodiscard]] zb::Status ValidateOutputSize(EvalSize output);
// The exact, lower-case kind names; anything else is refused with the kinds' list.
[[nodiscard]] zb::Result<UpscalerKind> ParseUpscalerKind(std::string_view name);

// Streamline's DLSS mode for a mode name (exact); 0 (Streamline's "off") for every other name.
uint8_t DlssMode(std::string_view name);
// FidelityFX's quality mode for a mode name (exact); none for every other name.
std::optional<uint32_t> FsrMode(std::string_view name);

// The FidelityFX create flags: hdr 1 -> 1, depthInverted 2 -> 8, depthInfinite 4 -> 16,
// autoExposure 8 -> 32.
uint32_t FsrCreateFlags(uint32_t host_flags);

// DLSS and DLSS-RR render at the output size for DLAA (mode 6) or when Streamline has no optimal
// width; otherwise at Streamline's optimal size.
EvalSize DlssRenderSize(uint8_t mode, EvalSize output, EvalSize optimal);

}  // namespace zantrel_host
