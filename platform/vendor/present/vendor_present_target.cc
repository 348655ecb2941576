// A vendor's present target seen as a zpresent::SwapchainTarget.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/vendor/present/exported_objects.h"
#include "platform/vendor/present/messages.h"
#include "platform/vendor/present/vendor_present.h"

namespace zvendor {
namespace {

// The vendor's frame-latency descriptor (a semaphore eventfd it owns) as a Waitable.
class LatencyFd final : public zplatform::wait::Waitable {
 public:
  // The vendor keeps ownership of the descriptor, so this class has no destructor that closes it.
  explicit LatencyFd(int fd) : fd_(fd) {}
  int Fd() const override { return fd_; }
  bool TryTake() override {
    pollfd p{fd_, POLLIN, 0};
    // The zero timeout makes this a pure check, and the read below runs only once a count is there
    // to take. A negative descriptor is ignored by poll, which then returns 0, so the answer is
    // false.
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return false;
    uint64_t value = 0;
    // A read on a semaphore eventfd takes one count and leaves the rest: with 2 pending, two calls
    // succeed and a third returns false.
    return ::read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
  }

 private:
  int fd_;
};

class VendorPresentTarget final : public zpresent::SwapchainTarget {
 public:
  // Takes over one reference to `object` without adding another; the destructor gives it back.
  // latency_ is initialised through table_, so table_ must stay declared before it.
  explicit VendorPresentTarget(ZvPresentTarget* object)
      : object_(object), table_(*object->table), latency_(table_.GetFrameLatencyFd(object)) {}
  ~VendorPresentTarget() override { table_.Release(object_); }
  VendorPresentTarget(const VendorPresentTarget&) = delete;
  VendorPresentTarget& operator=(const VendorPresentTarget&) = delete;

  WGPUDevice device() const override { return table_.GetDevice(object_); }
  // The interface gives both dimensions in one call, so each getter drops the one it doesn't need.
  // Nothing is cached, so a size changed by ResizeBuffers shows at the next call.
  uint32_t width() const override {
    uint32_t w = 0, h = 0;
    table_.GetSize(object_, &w, &h);
    return w;
  }
  uint32_t height() const override {
    uint32_t w = 0, h = 0;
    table_.GetSize(object_, &w, &h);
    return h;
  }
  uint32_t buffer_count() const override { return table_.GetBufferCount(object_); }
  WGPUTextureFormat format() const override { return table_.GetFormat(object_); }
  bool TearingSupported() const override { return table_.GetTearingSupport(object_) != 0; }

  zb::Result<zplatform::gpu::TextureHandle> GetBuffer(uint32_t index) const override {
    WGPUTexture texture = nullptr;
    // A refused index returns here with the vendor's text, before the null `texture` could be
    // wrapped.
    TRY(Check("GetBuffer", table_.GetBuffer(object_, index, &texture)));
    return zplatform::gpu::TextureHandle(texture);
  }
  uint32_t CurrentBackBufferIndex() const override {
    return table_.GetCurrentBufferIndex(object_);
  }
  zb::Status Present(uint32_t sync_interval, uint32_t flags) override {
    return Check("Present", table_.Present(object_, sync_interval, flags));
  }
  zb::Status ResizeBuffers(uint32_t count, uint32_t width, uint32_t height) override {
    return Check("ResizeBuffers", table_.ResizeBuffers(object_, count, width, height));
  }
  zb::Status SetMaximumFrameLatency(uint32_t latency) override {
    return Check("SetMaximumFrameLatency", table_.SetMaximumFrameLatency(object_, latency));
  }
  uint32_t maximum_frame_latency() const override {
    return table_.GetMaximumFrameLatency(object_);
  }
  zplatform::wait::Waitable& FrameLatencyWaitable() override { return latency_; }

  zb::Result<uint32_t> LastPresentCount() override {
    uint32_t count = 0;
    TRY(Check("GetLastPresentCount", table_.GetLastPresentCount(object_, &count)));
    return count;
  }
  zb::Result<zswapchain::FrameStatistics> GetFrameStatistics() override {
    ZvFrameStatistics stats{};
    TRY(Check("GetFrameStatistics", table_.GetFrameStatistics(object_, &stats)));
    return zswapchain::FrameStatistics{stats.present_count, stats.present_refresh_count,
                                       stats.sync_qpc_time};
  }

 private:
  // Zero and positive results both count as success. A negative one is joined with the object's
  // last failure text, read straight after the failed call; a null text becomes an empty one.
  zb::Status Check(std::string_view call, ZvResult result) const {
    if (result >= 0) return zb::Ok();
    const char* text = table_.GetLastFailure(object_);
    return zb::MakeError(zb::ErrorKind::kUnavailable,
                         msg::VendorCallFailed(call, result, text != nullptr ? text : ""));
  }

  ZvPresentTarget* object_;
  const ZvPresentTargetTable& table_;
  LatencyFd latency_;
};

}  // namespace

zb::Result<std::shared_ptr<zpresent::SwapchainTarget>> AdoptPresentTarget(
    ZvPresentTarget* object) {
  // Without a table there is no Release to call, so this path leaves the object as it is.
  if (object == nullptr || object->table == nullptr) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kNullTarget));
  }
  if (object->table->interface_id != ZV_INTERFACE_PRESENT_TARGET) {
    // The caller's reference is used up on failure too, so a caller must not release the object
    // after this error.
    object->table->Release(object);
    return zb::MakeError(zb::ErrorKind::kUnavailable, std::string(msg::kNotPresentTarget));
  }
  // The table's address tells the host's own objects apart, and only that match makes the downcast
  // to ExportedTarget valid.
  if (object->table == &kExportedTargetTable) {
    // The shared pointer is copied out before Release, which may destroy the object that holds it.
    auto original = static_cast<ExportedTarget*>(object)->target;
    object->table->Release(object);
    return original;
  }
  return std::shared_ptr<zpresent::SwapchainTarget>(
      std::make_shared<VendorPresentTarget>(object));
}

}  // namespace zvendor
