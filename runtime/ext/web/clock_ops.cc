// The clock behind `performance.now()`: the runtime's monotonic clock in milliseconds since
// the time origin.
#include <optional>
#include <string>

#include "platform/clock/clock.h"
#include "runtime/ext/web/messages.h"
#include "runtime/ext/web/web_extension.h"
#include "runtime/ext/web/web_ops.h"
#include "runtime/runtime.h"

namespace zrt::ext {
namespace {

// The time origin in clock ticks; set when the performance module loads and again when the
// host starts the run.
struct TimeOrigin {
  std::optional<int64_t> ticks;
};

TimeOrigin& OriginOf(StateStore& state) {
  TimeOrigin* origin = state.TryGet<TimeOrigin>();
  return origin != nullptr ? *origin : state.Put(TimeOrigin{});
}

// now() -> milliseconds since the time origin
void OpNow(OpCall& call) {
  StateStore& state = StateOf(call.runtime());
  if (!state.Has<TimersPermission>()) {
    call.Throw(OpError::Generic(std::string(msg::kNowNotPermitted)));
    return;
  }
  int64_t now = call.runtime().loop().clock().Now();
  TimeOrigin& origin = OriginOf(state);
  if (!origin.ticks) origin.ticks = now;
  call.Return(zplatform::TicksToMs(now - *origin.ticks));
}

// timeOriginReset(): the time origin becomes now
void OpTimeOriginReset(OpCall& call) {
  OriginOf(StateOf(call.runtime())).ticks = call.runtime().loop().clock().Now();
}

}  // namespace

std::vector<OpDecl> ClockOps() {
  return {
      {"op_now", &OpNow, {}},
      {"op_time_origin_reset", &OpTimeOriginReset, {}},
  };
}

}  // namespace zrt::ext
