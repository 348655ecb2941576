/*
 * Adapts one shared Streamline to the interfaces the page wire calls. Tokens cross as plain
 * numbers and are turned back into pointers just before a library call, so a number is good only
 * as long as the token it came from. For the sleep, the marker object hands itself to the gate as
 * the source, and the gate asks it whether to hold the tick and which function to run. Both
 * adapters share ownership, so Streamline lives at least as long as either.
 */
#include "host/src/upscale/reflex_wire.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "host/src/presentation/reflex_sleep_gate.h"
#include "host/src/upscale/reflex.h"
#include "host/src/upscale/reflex_markers.h"
#include "host/src/upscale/streamline.h"

namespace zantrel_host {
namespace {

// The wire carries frame tokens as numbers: the token's address, 0 for none.
uint64_t AsNumber(const ZvSlFrameToken* token) { return reinterpret_cast<uintptr_t>(token); }
ZvSlFrameToken* AsToken(uint64_t number) {
  return reinterpret_cast<ZvSlFrameToken*>(static_cast<uintptr_t>(number));
}

class Markers final : public wire::LatencyMarkers, public presentation::ReflexSleepSource {
 public:
  explicit Markers(std::shared_ptr<Streamline> sl) : sl_(std::move(sl)) {}

  // wire::LatencyMarkers
  std::optional<uint64_t> NewFrameToken() override {
    const zb::Result<ZvSlFrameToken*> token = sl_->NewFrameToken();
    // A refused request and a null token look the same to the page: no token.
    if (!token.ok() || token.value() == nullptr) return std::nullopt;
    return AsNumber(token.value());
  }
  void SetMarker(wire::MarkerKind marker, uint64_t token) override {
    // Without the PCL function the marker is dropped silently.
    if (const ZvSlPclSetMarker set_marker = sl_->features().pcl_set_marker) {
      (void)set_marker(static_cast<uint32_t>(marker), AsToken(token));
    }
  }
  std::optional<uint64_t> CurrentToken() const override {
    if (sl_->frame_token() == nullptr) return std::nullopt;
    return AsNumber(sl_->frame_token());
  }
  void SetCurrentToken(uint64_t token) override { sl_->set_frame_token(AsToken(token)); }
  void PublishProcessToken(uint64_t token) override { PublishFrameToken(AsToken(token)); }
  uint64_t ReflexSleep(presentation::ReflexSleepGate& gate) override {
    // The gate's empty answer becomes 0, the wire's number for no token.
    return gate.Sleep(this).value_or(0);
  }
  bool ReflexSleepAsync(presentation::ReflexSleepGate& gate) override {
    return gate.SleepAsync(this);
  }

  // presentation::ReflexSleepSource
  bool Gating() const override {
    // Read afresh on each call, so a mode set to 0 stops the holding from the next tick on.
    const ReflexSettings& reflex = sl_->reflex();
    return reflex.mode != 0 && reflex.low_latency_available;
  }
  presentation::ReflexSleepFn SleepFunction() const override {
    const ZvSlReflexSleep sleep = sl_->features().reflex_sleep;
    if (sleep == nullptr) return nullptr;
    // Captures the function pointer by value, so the closure does not depend on this object when
    // it runs on the gate's thread.
    return [sleep](uint64_t token) { (void)sleep(AsToken(token)); };
  }

 private:
  std::shared_ptr<Streamline> sl_;
};

class Options final : public wire::ReflexOptions {
 public:
  explicit Options(std::shared_ptr<Streamline> sl) : sl_(std::move(sl)) {}
  zb::Status reflex_set_options(uint32_t mode, uint32_t frame_limit_us) override {
    return ReflexSetOptions(*sl_, mode, frame_limit_us);
  }

 private:
  std::shared_ptr<Streamline> sl_;
};

}  // namespace

std::shared_ptr<wire::LatencyMarkers> StreamlineLatencyMarkers(std::shared_ptr<Streamline> sl) {
  return std::make_shared<Markers>(std::move(sl));
}

std::shared_ptr<wire::ReflexOptions> StreamlineReflexOptions(std::shared_ptr<Streamline> sl) {
  return std::make_shared<Options>(std::move(sl));
}

}  // namespace zantrel_host
