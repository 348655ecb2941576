/*
 * Turns the names, flags and sizes given at an upscaler's creation into the values the backends
 * take, or into an error for a bad size or kind. DLSS and FidelityFX mode names are looked up in
 * one shared table, so both numbers of a name stay in one row. Nothing here keeps state, so the
 * functions can be called in any order.
 */
#include "host/src/upscale/create_args.h"

#include <array>
#include <string>
#include <utility>

#include "host/src/upscale/messages.h"

namespace zantrel_host {
namespace {

constexpr uint8_t kDlssModeDlaa = 6;

struct ModeRow {
  std::string_view name;
  uint8_t dlss;
  uint32_t fsr;
};
// "ultra-performance" is another name of the "ultra" row.
constexpr std::array<ModeRow, 6> kModes = {{{"dlaa", 6, 0},
                                            {"quality", 3, 1},
                                            {"balanced", 2, 2},
                                            {"performance", 1, 3},
                                            {"ultra", 4, 4},
                                            {"ultra-performance", 4, 4}}};

// The pointer refers into the constexpr table, so it stays valid for the whole program.
const ModeRow* FindMode(std::string_view name) {
  for (const ModeRow& row : kModes) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace

zb::Status ValidateOutputSize(EvalSize output) {
  if (output.width == 0 || output.height == 0) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, std::string(upscale_msg::kOutputSize));
  }
  return zb::Ok();
}

zb::Result<UpscalerKind> ParseUpscalerKind(std::string_view name) {
  if (name == "dlss") return UpscalerKind::kDlss;
  if (name == "dlssrr") return UpscalerKind::kDlssRr;
  if (name == "fsr") return UpscalerKind::kFsr;
  if (name == "xess") return UpscalerKind::kXess;
  return zb::MakeError(zb::ErrorKind::kInvalidInput, upscale_msg::UnknownKind(name));
}

uint8_t DlssMode(std::string_view name) {
  const ModeRow* row = FindMode(name);
  return row != nullptr ? row->dlss : 0;
}

// The "dlaa" row has FidelityFX mode 0, so an unknown name needs an empty optional to stay
// distinct from it.
std::optional<uint32_t> FsrMode(std::string_view name) {
  const ModeRow* row = FindMode(name);
  if (row == nullptr) return std::nullopt;
  return row->fsr;
}

uint32_t FsrCreateFlags(uint32_t host_flags) {
  // Bits 2, 4 and 8 move up two places and higher bits are dropped: 15 gives 1 | 56 = 57, and 16
  // gives 0.
  return (host_flags & 1u) | ((host_flags & 14u) << 2);
}

EvalSize DlssRenderSize(uint8_t mode, EvalSize output, EvalSize optimal) {
  if (mode == kDlssModeDlaa || optimal.width == 0) return output;
  return optimal;
}

}  // namespace zantrel_host
