// What a vendor library is told about a WebGPU device: which adapter it runs on, the device and
// its queue. Built on the stack for one call; the queue reference lives as long as the view.
#pragma once

#include "platform/gpu/handle.h"
#include "platform/vendor/abi/zv_types.h"

namespace zantrel_host {

class VendorDeviceView {
 public:
  // `device` may be null: the library is then told of no device.
  explicit VendorDeviceView(WGPUDevice device);
  VendorDeviceView(const VendorDeviceView&) = delete;
  VendorDeviceView& operator=(const VendorDeviceView&) = delete;

  const ZvDevice* get() const { return &view_; }

 private:
  zplatform::gpu::QueueHandle queue_;
  ZvDevice view_{};
};

}  // namespace zantrel_host
