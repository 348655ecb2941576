// What a start decides about the GPU, as a pure function: the crash-loop guard's count, the
// candidate adapter, the options and whether a shader compiler was found give the safe mode,
// the option changes, the ray-query switch, the GPU information and the lines to print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/src/command_line/options.h"
#include "host/src/product/gpu_info.h"

namespace zantrel_host {

// Failed starts as host.json's "guard" records them: "fails" when it is a non-negative integer
// (its low 32 bits), else 0; one more when "pending" is true (that start was never confirmed).
uint32_t FailedStarts(const nlohmann::ordered_json& host_content);

// 0 below 2 failed starts, 1 at exactly 2, 2 from 3 on.
uint8_t GuardSafeMode(uint32_t failed_starts);

struct StartDecision {
  uint8_t safe_mode = 0;
  // Vendor upscalers and frame generation off (safe mode 1 or 2).
  bool vendors_off = false;
  // Streamline off: a product run on an adapter that is not NVIDIA's.
  bool streamline_off = false;
  // The page keeps the browser's own WebGPU (safe mode 2 with a page).
  bool wire_native = false;
  // The page wire withholds ray queries.
  bool ray_query_off = false;
  nlohmann::ordered_json gpu;
  // In order: the guard's line, the no-adapter line, the gpu line (each only when due).
  std::vector<std::string> lines;

  // Switches the options as decided.
  void ApplyTo(Options& options) const;
};

// `failed_starts` is none without a data folder (no guard). A page is given when the options
// carry a page address (a --wire page or the product's game).
StartDecision DecideStart(std::optional<uint32_t> failed_starts,
                          const std::optional<GpuInfo>& adapter, const Options& options,
                          bool shader_compiler_found);

}  // namespace zantrel_host
