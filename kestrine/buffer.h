// The native record of a `GPUBuffer`: the raw handle other families bind, copy or write, the size
// the buffer was created with, and the buffer family's own mapping state.
#pragma once

#include <v8-array-buffer.h>
#include <v8-persistent-handle.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrine/async_ops.h"
#include "kestrine/class_id.h"
#include "kestrine/mapped_views.h"
#include "kestrine/worker.h"
#include "platform/gpu/handle.h"

namespace kestrine::buffer {

struct GPUBuffer {
  static constexpr ClassId kClassId = ClassId::kGPUBuffer;

  GPUBuffer() = default;
  GPUBuffer(const GPUBuffer&) = delete;
  GPUBuffer& operator=(const GPUBuffer&) = delete;
  // The release: the buffer goes through the device thread's route (at once when it is idle,
  // else behind its queued jobs). Views handed out for a WRITE mapping are not detached: each
  // holds a reference of its own that keeps the buffer, and so its mapping, alive.
  ~GPUBuffer();

  WGPUBuffer raw() const { return handle.get(); }

  std::string label;
  zplatform::gpu::BufferHandle handle;
  uint64_t size = 0;
  uint32_t usage = 0;  // as the script passed it
  std::shared_ptr<DeviceWorker> worker;
  // The implementation made the buffer without raising an error, and `destroy()` was not called
  // on it yet (script thread only). The fast road of writeBuffer writes only to such buffers.
  bool created = false;
  bool destroyed = false;

  // ---- Mapping (script thread only).
  // `mapping.state` is what `mapState` reads; `mapping.mode` the mode of the current or last
  // mapping, never cleared.
  BufferMapping mapping;
  // Counts every change of `mapping.state` made by a request, a completed map or an unmap, so
  // that a request that fails restores its earlier state only while nothing changed it since.
  uint64_t map_changes = 0;
  // Counts unmaps: a map that completes after a later unmap leaves the buffer unmapped.
  uint64_t unmaps = 0;
  // The ArrayBuffers handed out for a WRITE mapping, detached by unmap and destroy.
  std::vector<v8::Global<v8::ArrayBuffer>> mapped_views;
  // The same views, listed with the device, whose destroy frees the mapped memory.
  std::shared_ptr<DeviceMappedViews> device_views;
};

}  // namespace kestrine::buffer
