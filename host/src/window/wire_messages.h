// The page's wire control messages (App::on_wire_message): the write total of each flush, which
// starts the decode and may hand out the next frame tick at once, and the {"t": ...} objects of
// the handshake, the adapter and device requests, the frame clock, the pointer lock, snapshots,
// statistics, the run result and the page's log lines. Main thread only.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace zantrel_host {

struct App;

// Does nothing without a wire. `arrival_qpc` is when the layer received the message.
void OnWireMessage(App& app, const nlohmann::ordered_json& message, int64_t arrival_qpc);

// The ring position a write total names: the fraction (the page's flags) dropped, negative or NaN
// as 0, beyond the range the largest count; the ring counts words modulo 2^32.
uint32_t WriteTotalWords(double total);

}  // namespace zantrel_host
