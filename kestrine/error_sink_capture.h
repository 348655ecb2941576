// What the binding does with an error captured on the WebGPU implementation (the capture is the
// vocabulary's, webgpu/error_capture.h; the device's uncaptured-error callback offers to it on
// the script thread and on the device thread alike): the error is mapped to the binding's
// GPUError by the rule of the operation and reported in order (ReportInline) or returned by a
// job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrine/error_scope.h"
#include "platform/gpu/webgpu_gen.h"
#include "webgpu/error_capture.h"

namespace kestrine {

class DeviceWorker;

using zwebgpu::ErrorCapture;
using zwebgpu::FormatErrorChain;
using zwebgpu::ImplError;

// How an operation's implementation error becomes a GPUError.
enum class ErrorRule : uint8_t {
  kDevice,          // D: out of memory stays, everything else is Validation
  kDeviceInternal,  // D+I: as D, and the operation's internal failure stays Internal
  kByType,          // T: the implementation's own classification (unknown kinds are Internal)
  kValidation,      // V: always Validation
};

// A device lost is not an error the implementation reports through this path: the loss reaches
// the device through its lost callback (device_lost.h).
GPUError MapImplError(ErrorRule rule, const ImplError& error);

// The operations whose errors, found on the script thread, are reported in order.
enum class InlineOp : uint8_t {
  kCreateBlas,
  kCreateTlas,
  kCreateBindGroup,
  kGetBindGroupLayout,
  kCreatePipelineLayout,
  kCreateBindGroupLayout,
  kCreateCommandEncoder,   // also the encoder of a host-canvas present
  kBeginPass,              // beginRenderPass, beginComputePass; the host-canvas present's finish
  kSurfaceConfigure,
  kCreateShaderModule,
  kCreateRenderPipeline,
  kCreateComputePipeline,
  kMapAsync,               // a map request refused at once
  kCreateBuffer,
  kCreateSampler,
  kCreateTexture,
  kCreateQuerySet,
  kCreateView,             // createView and a texture's default view
  kQueueWrite,             // writeBuffer, writeTexture run inline
  kUnmap,                  // unmap run inline
  kSubmit,                 // the inline submit of a host-canvas present
  kRenderBundleFinish,
  kCreateRenderBundleEncoder,
};

ErrorRule RuleOf(InlineOp op);

// The report after a drain: nothing without an error (and no wait); otherwise, when the device
// thread is busy or holds undelivered errors, waits for every posted job and flushes first, then
// reports the mapped error to the scopes open now.
void ReportInline(DeviceWorker& worker, InlineOp op, std::optional<ImplError> error);

// createRenderPipelineAsync / createComputePipelineAsync: the creation runs at once on the
// script thread inside a capture; a failure rejects the promise with a GPUPipelineError of this
// message and reason, and reaches neither the scopes nor the event. Nothing waits for the device
// thread, so the promise is settled before the method returns.
enum class PipelineErrorReason : uint8_t { kValidation, kInternal };
std::string_view PipelineErrorReasonText(PipelineErrorReason reason);
struct PipelineError {
  std::string message;
  PipelineErrorReason reason = PipelineErrorReason::kValidation;
};
std::optional<PipelineError> AsyncPipelineError(std::optional<ImplError> error);

}  // namespace kestrine
