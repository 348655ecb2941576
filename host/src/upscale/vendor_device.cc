/*
 * Fills the device description a vendor library receives; the adapter fields stay zero when the
 * adapter cannot be read.
 */
#include "host/src/upscale/vendor_device.h"

namespace zantrel_host {

VendorDeviceView::VendorDeviceView(WGPUDevice device) {
  if (device == nullptr) return;
  // The view stores a bare queue pointer, so this handle must keep the reference.
  queue_ = zplatform::gpu::QueueHandle(wgpuDeviceGetQueue(device));
  view_.device = device;
  view_.queue = queue_.get();
  zplatform::gpu::AdapterHandle adapter(wgpuDeviceGetAdapter(device));
  WGPUAdapterInfo info{};
  if (adapter && wgpuAdapterGetInfo(adapter.get(), &info) == WGPUStatus_Success) {
    view_.adapter = {static_cast<uint32_t>(info.backendType), info.vendorID, info.deviceID};
    wgpuAdapterInfoFreeMembers(info);
  }
}

}  // namespace zantrel_host
