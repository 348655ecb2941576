// The native record of a `GPUDevice`, shared knowledge of every family: a create method of any
// family receives this record and takes from it the device, its queue, its instance and its
// worker. The device family owns the record's life (request, destroy, loss, release).
#pragma once

#include <v8-persistent-handle.h>
#include <v8-promise.h>

#include <memory>
#include <string>

#include "kestrine/class_id.h"
#include "kestrine/mapped_views.h"
#include "kestrine/runtime_state.h"
#include "kestrine/worker.h"
#include "platform/gpu/device.h"
#include "platform/gpu/handle.h"
#include "webgpu/feature_words.h"

namespace kestrine::device {

// The `GPUAdapterInfo` object of an adapter, shared with every device requested from it: a
// device's `adapterInfo` and its adapter's `info` are one object, whichever is read first.
struct AdapterInfoHolder {
  CachedObject object;
};

struct GPUDevice {
  static constexpr ClassId kClassId = ClassId::kGPUDevice;

  GPUDevice() = default;
  GPUDevice(const GPUDevice&) = delete;
  GPUDevice& operator=(const GPUDevice&) = delete;
  // Waits for every job posted so far, then releases the device and the rest (device_lost.h).
  ~GPUDevice();

  WGPUDevice raw() const { return device.get(); }
  WGPUQueue raw_queue() const { return queue.get(); }
  WGPUInstance raw_instance() const { return instance ? instance->get() : nullptr; }

  std::string label;
  InstanceRef instance;
  zplatform::gpu::AdapterHandle adapter;
  std::shared_ptr<AdapterInfoHolder> adapter_info;
  zplatform::gpu::Device device;
  zplatform::gpu::QueueHandle queue;
  // Every record of the device that posts work or reports errors holds a reference.
  std::shared_ptr<DeviceWorker> worker;
  // The write-mapped views of the device's buffers: detached before the device is destroyed.
  std::shared_ptr<DeviceMappedViews> mapped_views = std::make_shared<DeviceMappedViews>();
  // The features the device was created with, as the binding's two feature words.
  zwebgpu::FeatureWords feature_words;

  // Same-object attributes.
  CachedObject features_object;
  CachedObject limits_object;
  CachedObject queue_object;
  v8::Global<v8::Promise> lost_promise;
  // The engine's external-memory figure counts each live device; the release gives the charge
  // back to this isolate.
  v8::Isolate* charged_isolate = nullptr;
};

}  // namespace kestrine::device
