// Host time held still for a test. The host gives the page 5 s of host time to take each part
// of a snapshot-area transfer; a loaded machine can starve the page's thread for longer than
// that, so tests of the handshake freeze the host's clock and let the acknowledgements alone
// decide. A test that wants the deadline to pass advances the clock itself.
#pragma once

#include "platform/clock/clock.h"

namespace zantrel_host::wire::testing {

class FrozenHostClock {
 public:
  FrozenHostClock() { zplatform::SetSystemClockForTesting(&clock_); }
  ~FrozenHostClock() { zplatform::SetSystemClockForTesting(nullptr); }
  FrozenHostClock(const FrozenHostClock&) = delete;
  FrozenHostClock& operator=(const FrozenHostClock&) = delete;

  zplatform::VirtualClock& clock() { return clock_; }

 private:
  zplatform::VirtualClock clock_;
};

}  // namespace zantrel_host::wire::testing
