// The answer to "what can this device do": kinds and modes, frame-generation paths, Reflex and
// the latency markers, as one JSON object (UpscalerHost::Query), and its parts.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "host/src/upscale/ffx_query.h"
#include "host/src/upscale/streamline.h"

namespace zantrel_host {

// {"supported", "result", "loaded"[, "version", "ngx"]} of Streamline feature `feature` on the
// adapter Streamline is bound to; "eErrorDeviceNotCreated" before any adapter.
nlohmann::ordered_json FeatureStatus(Streamline& sl, ZvSlFeature feature);

// [{"id": "0x<lower-case hex>", "name": ...}, ...]
nlohmann::ordered_json IdNameListToJson(std::span<const FfxVersion> versions);

}  // namespace zantrel_host
