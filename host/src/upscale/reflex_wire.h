// The Streamline record behind the page wire's seams: its marker entry, the frame tokens, the
// Reflex sleep through the wire's gate, and the Reflex options the page sets.
#pragma once

#include <memory>

#include "host/src/wire/latency_markers.h"
#include "host/src/wire/reflex_options.h"

namespace zantrel_host {

class Streamline;

std::shared_ptr<wire::LatencyMarkers> StreamlineLatencyMarkers(std::shared_ptr<Streamline> sl);
std::shared_ptr<wire::ReflexOptions> StreamlineReflexOptions(std::shared_ptr<Streamline> sl);

}  // namespace zantrel_host
