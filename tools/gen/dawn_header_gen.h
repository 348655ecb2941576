// Turns the JSON description of the WebGPU library's C API (dawn.json) into the C header the
// project compiles against. The header is committed; a test regenerates it and compares, so the
// output must depend on the description alone (no dates, paths or host facts).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zgen {

// The whole text of webgpu_gen.h for the API described by `api` (parsed with ordered_json so that
// declarations come out in the description's order).
[[nodiscard]] zb::Result<std::string> GenerateWebgpuHeader(const nlohmann::ordered_json& api);

// Reads the description at `json_path` and returns the header text.
[[nodiscard]] zb::Result<std::string> GenerateWebgpuHeaderFromFile(const std::string& json_path);

}  // namespace zgen
