// The end of a page run: its result (printed, or written to the --out file) and the exit code the
// shell then ends the run with.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace zantrel_host {

struct App;

// App::write_out_result: the value as JSON indented by two spaces, on the standard output (with a
// line feed) or into the --out file, replacing it. False after a failed write, which prints
// "[host] --out: " and the system's error.
bool WriteOutResult(App& app, const nlohmann::ordered_json& value);

// Asks the shell to end the run with `code`. A later request replaces an earlier one, except that
// 0 never replaces a failure: a page that quits after its result was lost still fails the run.
void RequestRunEnd(App& app, int32_t code);

}  // namespace zantrel_host
