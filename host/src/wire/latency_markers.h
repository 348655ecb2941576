// The seam through which the wire sends the PC-latency markers of each page frame and runs the
// Reflex sleep before a tick. Streamline's binding fills it; without one (no --sl, or a build
// without the vendor library) the wire holds none: no markers go out, the Reflex sleep gives
// token 0 and its asynchronous form always lets the tick go.
#pragma once

#include <cstdint>
#include <optional>

namespace zantrel_host::presentation {
class ReflexSleepGate;
}

namespace zantrel_host::wire {

// Streamline's PC-latency marker numbers.
enum class MarkerKind : uint32_t {
  kSimulationStart = 0,
  kSimulationEnd = 1,
  kRenderSubmitStart = 2,
  kRenderSubmitEnd = 3,
  kPcLatencyPing = 8,
};

class LatencyMarkers {
 public:
  virtual ~LatencyMarkers() = default;
  // A new frame token from the binding's frame counter (which goes up by one); none when the
  // binding could not give one.
  virtual std::optional<uint64_t> NewFrameToken() = 0;
  virtual void SetMarker(MarkerKind marker, uint64_t token) = 0;
  // The token the own swapchain's markers (3, 4, 5) go out with; none before the first frame.
  virtual std::optional<uint64_t> CurrentToken() const = 0;
  virtual void SetCurrentToken(uint64_t token) = 0;
  // Publishes `token` as the process-wide frame token with the once-per-frame markers (1 and 2)
  // counted as sent, so that no submit hook sends them a second time.
  virtual void PublishProcessToken(uint64_t token) = 0;
  // The frame's Reflex sleep on this thread; the frame token it gives (0 for none).
  virtual uint64_t ReflexSleep(presentation::ReflexSleepGate& gate) = 0;
  // The Reflex sleep on the "reflex-sleep" thread: true once it is done and the tick may go.
  virtual bool ReflexSleepAsync(presentation::ReflexSleepGate& gate) = 0;
};

}  // namespace zantrel_host::wire
