// The vertical blanks of one display output, as seen by a thread that waits for them. The host
// stamps each return with its own clock; the seam only says "a vblank has just passed".
#pragma once

#include <optional>

#include "base/result.h"

namespace zdisplay {

class DisplayClock {
 public:
  virtual ~DisplayClock() = default;

  // Blocks until the next vertical blank has passed. An error means that no vblank was observed
  // (a mode change, an output that went away); the caller may wait again.
  [[nodiscard]] virtual zb::Status WaitForVblank() = 0;

  // The output's refresh rate in Hz, where the display reports one.
  virtual std::optional<double> RefreshHz() const = 0;
};

}  // namespace zdisplay
