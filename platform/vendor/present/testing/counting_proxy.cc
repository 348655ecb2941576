/*
 * Wraps a present target in a second one that counts selected calls and passes them on, for use in
 * tests. Calls arrive through kTable, find the Proxy behind the interface pointer and go on
 * through the inner object's own table. The shared ProxyCounts links the proxy with the test:
 * counters and events go out, and fail_present comes in to force a failure.
 */
#include "platform/vendor/present/testing/counting_proxy.h"

namespace zvendor::testing {
namespace {

struct Proxy : ZvPresentTarget {
  ZvPresentTarget* inner = nullptr;
  // Shared, so a test can still read the counts after the proxy has deleted itself.
  std::shared_ptr<ProxyCounts> counts;
  std::atomic<uint32_t> references{1};
  std::string last_failure;
  const ZvPresentTargetTable& in() const { return *inner->table; }
};

Proxy* P(ZvPresentTarget* object) { return static_cast<Proxy*>(object); }

uint32_t AddRef(ZvPresentTarget* o) {
  ++P(o)->counts->add_refs;
  return ++P(o)->references;
}
// The last release gives back the inner reference first and only then sets destroyed and tells the
// observer, so whoever hears "destroyed" knows the inner target was already released. The delete
// comes last because counts is reached through self.
uint32_t Release(ZvPresentTarget* o) {
  Proxy* self = P(o);
  ++self->counts->releases;
  const uint32_t left = --self->references;
  if (left == 0) {
    self->in().Release(self->inner);
    self->counts->destroyed = true;
    if (self->counts->observe) self->counts->observe("destroyed");
    delete self;
  }
  return left;
}
uint32_t GetBufferCount(ZvPresentTarget* o) { return P(o)->in().GetBufferCount(P(o)->inner); }
void GetSize(ZvPresentTarget* o, uint32_t* w, uint32_t* h) { P(o)->in().GetSize(P(o)->inner, w, h); }
WGPUTextureFormat GetFormat(ZvPresentTarget* o) { return P(o)->in().GetFormat(P(o)->inner); }
WGPUDevice GetDevice(ZvPresentTarget* o) { return P(o)->in().GetDevice(P(o)->inner); }
int32_t GetTearingSupport(ZvPresentTarget* o) { return P(o)->in().GetTearingSupport(P(o)->inner); }
ZvResult GetBuffer(ZvPresentTarget* o, uint32_t index, WGPUTexture* out) {
  ++P(o)->counts->get_buffers;
  return P(o)->in().GetBuffer(P(o)->inner, index, out);
}
uint32_t GetCurrentBufferIndex(ZvPresentTarget* o) {
  return P(o)->in().GetCurrentBufferIndex(P(o)->inner);
}
// Counted and observed before the forced failure is tested, so a Present made to fail still shows
// up in presents; the inner target is not called then.
ZvResult Present(ZvPresentTarget* o, uint32_t sync_interval, uint32_t flags) {
  ++P(o)->counts->presents;
  if (P(o)->counts->observe) P(o)->counts->observe("Present");
  if (!P(o)->counts->fail_present.empty()) {
    P(o)->last_failure = P(o)->counts->fail_present;
    return ZV_E_FAIL;
  }
  return P(o)->in().Present(P(o)->inner, sync_interval, flags);
}
ZvResult ResizeBuffers(ZvPresentTarget* o, uint32_t count, uint32_t w, uint32_t h) {
  ++P(o)->counts->resizes;
  return P(o)->in().ResizeBuffers(P(o)->inner, count, w, h);
}
ZvResult SetMaximumFrameLatency(ZvPresentTarget* o, uint32_t latency) {
  return P(o)->in().SetMaximumFrameLatency(P(o)->inner, latency);
}
uint32_t GetMaximumFrameLatency(ZvPresentTarget* o) {
  return P(o)->in().GetMaximumFrameLatency(P(o)->inner);
}
int32_t GetFrameLatencyFd(ZvPresentTarget* o) { return P(o)->in().GetFrameLatencyFd(P(o)->inner); }
ZvResult GetLastPresentCount(ZvPresentTarget* o, uint32_t* out) {
  return P(o)->in().GetLastPresentCount(P(o)->inner, out);
}
ZvResult GetFrameStatistics(ZvPresentTarget* o, ZvFrameStatistics* out) {
  return P(o)->in().GetFrameStatistics(P(o)->inner, out);
}
// The proxy's own text, set by a forced Present failure, takes precedence over the inner target's.
const char* GetLastFailure(ZvPresentTarget* o) {
  return P(o)->last_failure.empty() ? P(o)->in().GetLastFailure(P(o)->inner)
                                    : P(o)->last_failure.c_str();
}

constexpr ZvPresentTargetTable kTable = {
    ZV_INTERFACE_PRESENT_TARGET, AddRef,          Release,
    GetBufferCount,              GetSize,         GetFormat,
    GetDevice,                   GetTearingSupport, GetBuffer,
    GetCurrentBufferIndex,       Present,         ResizeBuffers,
    SetMaximumFrameLatency,      GetMaximumFrameLatency, GetFrameLatencyFd,
    GetLastPresentCount,         GetFrameStatistics, GetLastFailure};

}  // namespace

// Takes over the caller's reference to inner without an AddRef: the proxy's last Release gives it
// back.
ZvPresentTarget* MakeCountingProxy(ZvPresentTarget* inner, std::shared_ptr<ProxyCounts> counts) {
  auto* proxy = new Proxy;
  proxy->table = &kTable;
  proxy->inner = inner;
  proxy->counts = std::move(counts);
  return proxy;
}

}  // namespace zvendor::testing
