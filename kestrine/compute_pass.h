// The native record of a `GPUComputePassEncoder` and its recording rule.
//
// Every recording call, full method or per-draw fast call, goes through `RecordComputeCommand`
// after its own argument checks: a pass that has ended, or whose begin was refused (its encoder
// was finished, locked or invalid), reports "<scope>: Encoding must not have ended" and nothing
// reaches the WebGPU implementation; otherwise the implementation records the command on the
// held pass and an error it reports at once is delivered in order.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kestrine/class_id.h"
#include "kestrine/command_encoder.h"
#include "kestrine/render_pass.h"
#include "kestrine/runtime_state.h"
#include "kestrine/worker.h"
#include "platform/gpu/handle.h"

namespace kestrine::compute_pass {

struct GPUComputePassEncoder {
  static constexpr ClassId kClassId = ClassId::kGPUComputePassEncoder;
  WGPUComputePassEncoder raw() const { return pass.get(); }

  std::string label;
  InstanceRef instance;
  std::shared_ptr<DeviceWorker> worker;
  std::shared_ptr<EncoderState> encoder;
  zplatform::gpu::ComputePassEncoderHandle pass;
  bool ended = false;
  std::optional<EncoderStateError> refused;
};

// True when the pass takes no more commands: ended, or begun on a refused encoder.
inline bool IsClosed(const GPUComputePassEncoder& pass) {
  return pass.ended || pass.refused.has_value();
}

template <typename F>
void RecordComputeCommand(GPUComputePassEncoder& pass, PassCommand command, F&& call) {
  if (IsClosed(pass)) {
    ReportEncodingEnded(*pass.worker, command);
    return;
  }
  CallAndReportInOrder(*pass.worker, [&] { call(pass.raw()); });
}

}  // namespace kestrine::compute_pass
