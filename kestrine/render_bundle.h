// The native records of a `GPURenderBundleEncoder` and a `GPURenderBundle`, and the recording
// rule of the bundle encoder.
//
// A bundle encoder records until its first `finish()`. Every recording call, full method or
// per-draw fast call, goes through `RecordBundleCommand` after its argument checks: a finished
// encoder reports "<scope>: Encoding must not have ended" and nothing reaches the WebGPU
// implementation. While recording, repeated state stays out of the bundle: setting the current
// pipeline again, or the same bind group (or none) again without dynamic offsets at an index
// below 8, records nothing (`TakePipeline`, `TakeBindGroup`). The recorded handles are compared,
// never used: the implementation's bundle encoder holds a reference to every object it recorded,
// so an address cannot be reused while it is remembered here.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "kestrine/class_id.h"
#include "kestrine/command_encoder.h"
#include "kestrine/render_pass.h"
#include "kestrine/runtime_state.h"
#include "kestrine/worker.h"
#include "platform/gpu/handle.h"

namespace kestrine::render_bundle {

// Bind group indexes whose state the encoder remembers.
inline constexpr size_t kRememberedBindGroups = 8;

struct BindGroupSlot {
  bool set = false;
  WGPUBindGroup group = nullptr;  // compared only; null: none
};

struct GPURenderBundleEncoder {
  static constexpr ClassId kClassId = ClassId::kGPURenderBundleEncoder;
  WGPURenderBundleEncoder raw() const { return encoder.get(); }

  std::string label;
  InstanceRef instance;
  std::shared_ptr<DeviceWorker> worker;
  zplatform::gpu::RenderBundleEncoderHandle encoder;
  // Set by the first finish() and never cleared; the encoder stays in the record.
  bool finished = false;
  WGPURenderPipeline current_pipeline = nullptr;  // compared only
  std::array<BindGroupSlot, kRememberedBindGroups> bind_groups{};
};

struct GPURenderBundle {
  static constexpr ClassId kClassId = ClassId::kGPURenderBundle;
  WGPURenderBundle raw() const { return bundle.get(); }

  std::string label;
  InstanceRef instance;
  zplatform::gpu::RenderBundleHandle bundle;
};

inline bool IsFinished(const GPURenderBundleEncoder& encoder) { return encoder.finished; }

// The repetition test of setPipeline: true when `pipeline` must be recorded (it becomes the
// current pipeline).
inline bool TakePipeline(GPURenderBundleEncoder& encoder, WGPURenderPipeline pipeline) {
  if (encoder.current_pipeline == pipeline) return false;
  encoder.current_pipeline = pipeline;
  return true;
}

// The repetition test of setBindGroup: true when the command must be recorded. Dynamic offsets
// always record and forget what the index held.
inline bool TakeBindGroup(GPURenderBundleEncoder& encoder, uint32_t index, WGPUBindGroup group,
                          bool has_dynamic_offsets) {
  if (index >= kRememberedBindGroups) return true;
  BindGroupSlot& slot = encoder.bind_groups[index];
  if (has_dynamic_offsets) {
    slot = BindGroupSlot{};
    return true;
  }
  if (slot.set && slot.group == group) return false;
  slot = BindGroupSlot{true, group};
  return true;
}

template <typename F>
void RecordBundleCommand(GPURenderBundleEncoder& encoder, PassCommand command, F&& call) {
  if (IsFinished(encoder)) {
    ReportEncodingEnded(*encoder.worker, command);
    return;
  }
  CallAndReportInOrder(*encoder.worker, [&] { call(encoder.raw()); });
}

}  // namespace kestrine::render_bundle
