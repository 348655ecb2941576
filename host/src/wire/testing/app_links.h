// The window loop's links over real parts, for tests that run the landed tick pacing against a
// real Wire: the wire as the App's PageWire (the App owns its link, the test owns the wire), and
// the own swapchain as its OwnSwapchainLink.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/src/presentation/swapchain.h"
#include "host/src/window/pump_links.h"
#include "host/src/wire/wire.h"

namespace zantrel_host::wire::testing {

// Puts a real Wire and a real own swapchain behind the PageWire and OwnSwapchainLink interfaces
// that the window loop drives. Calls on the wire side forward unchanged, so tick, pacing and
// present state stays in the wire and a test can inspect it there directly. The wire is held by
// reference and must outlive its link, while the swapchain is shared and lives at least as long as
// its link. On the swapchain side a few answers are derived from its configuration or fixed, since
// they do not come from the swapchain itself.
class WireLink final : public PageWire {
 public:
  explicit WireLink(Wire& wire) : wire_(wire) {}
  void Pump() override { wire_.Pump(); }
  uint32_t TakePresentCount() override { return wire_.TakePresentCount(); }
  WireTicks& ticks() override { return wire_.ticks(); }
  presentation::Pacer& pacer() override { return wire_.pacer(); }
  bool FrameGenLive() const override { return wire_.FrameGenLive(); }
  bool FramegenLimit() const override { return wire_.FramegenLimit(); }
  bool ReflexSleepAsync() override { return wire_.ReflexSleepAsync(); }
  uint64_t ReflexSleep() override { return wire_.ReflexSleep(); }
  void PushFrame(uint64_t token, int64_t target) override { wire_.PushFrame(token, target); }
  void StoreTickWord(uint32_t value) override { wire_.StoreTickWord(value); }
  void StoreVblankWord(uint32_t value) override { wire_.StoreVblankWord(value); }
  void HitchReport(int64_t ready, int64_t posted, int64_t after, TickDelivery how) override {
    wire_.HitchReport(ready, posted, after, how);
  }
  zb::Status ShareBuffer() override { return wire_.ShareBuffer(); }
  void Decode(uint32_t target, int64_t arrival) override { wire_.Decode(target, arrival); }
  void RequestAdapter(const Json& token, std::string_view preference) override {
    wire_.RequestAdapter(token, preference);
  }
  void RequestDevice(const Json& token, const Json& message) override {
    wire_.RequestDevice(token, message);
  }
  void RetireFrame() override { wire_.RetireFrame(); }
  void FrameEndMarker() override { wire_.FrameEndMarker(); }
  void SetShotRequest(std::optional<std::string> path) override {
    wire_.SetShotRequest(std::move(path));
  }
  void ResetStats() override { wire_.ResetStats(); }
  Json HostStats() override { return wire_.HostStats(); }
  Json MemoryReport() override { return wire_.MemoryReport(); }
  Json ProbeSharedBuffers(std::span<const uint64_t> sizes) override {
    return wire_.ProbeSharedBuffers(sizes);
  }

 private:
  Wire& wire_;
};

class SwapchainLink final : public OwnSwapchainLink {
 public:
  explicit SwapchainLink(std::shared_ptr<presentation::OwnSwapchain> own) : own_(std::move(own)) {}
  zplatform::wait::Waitable* LatencyWaitable() override { return own_->LatencyWaitable(); }
  // A null configured() means there is no configuration yet; the link turns that pointer into a
  // yes or no.
  bool Configured() const override { return own_->configured() != nullptr; }
  bool TakePresented() override { return own_->TakePresented(); }
  void SetFrameStart(int64_t qpc) override { own_->set_frame_start(qpc); }
  void Resize(uint32_t width, uint32_t height) override { own_->Resize(width, height); }
  // The interface returns a reference, which cannot express absence, so present_stats() must be
  // non-null whenever this is called.
  presentation::PresentStats& Stats() override { return *own_->present_stats(); }
  const presentation::VblankCells* Vblank() const override { return own_->vblank_cells(); }
  // The requested count is ignored and the answer is always empty, so a loop driven through this
  // link gets no frame ids.
  std::optional<int64_t> TakeFrameIds(size_t) override { return std::nullopt; }
  bool FramegenSwapchainActive() const override {
    // The null test comes first because framegen can only be read from an existing configuration;
    // an unconfigured swapchain therefore counts as not generating frames.
    return own_->configured() != nullptr && own_->configured()->framegen;
  }
  std::optional<nlohmann::ordered_json> PresentStatsJson(bool reset) override {
    return own_->PresentStatsJson(reset);
  }
  // A fixed word, so it does not change with what was presented; use Stats() or PresentStatsJson()
  // for numbers.
  std::string PresentSummary() const override { return "presents"; }

 private:
  std::shared_ptr<presentation::OwnSwapchain> own_;
};

}  // namespace zantrel_host::wire::testing
