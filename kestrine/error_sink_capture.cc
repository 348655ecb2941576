/*
 * Turns errors captured on the WebGPU implementation into the binding's own values. For an inline
 * operation, ReportInline looks up the operation's rule in a table, maps the error by it and hands
 * the result to the worker. Asynchronous pipeline creation takes a separate path, in which
 * AsyncPipelineError builds a value for the caller and reports nothing.
 */
#include "kestrine/error_sink_capture.h"

#include <iterator>
#include <utility>

#include "kestrine/worker.h"
#include "kestrine/messages.h"

namespace kestrine {
namespace {

// The lookup reads only the rule. The op is stored so that the table's order can be checked at
// compile time.
struct InlineOpRule {
  InlineOp op;
  ErrorRule rule;
};

// Indexed by InlineOp.
constexpr InlineOpRule kInlineOpRules[] = {
    {InlineOp::kCreateBlas, ErrorRule::kDevice},
    {InlineOp::kCreateTlas, ErrorRule::kDevice},
    {InlineOp::kCreateBindGroup, ErrorRule::kDevice},
    {InlineOp::kGetBindGroupLayout, ErrorRule::kValidation},
    {InlineOp::kCreatePipelineLayout, ErrorRule::kDevice},
    {InlineOp::kCreateBindGroupLayout, ErrorRule::kDevice},
    {InlineOp::kCreateCommandEncoder, ErrorRule::kDevice},
    {InlineOp::kBeginPass, ErrorRule::kByType},
    {InlineOp::kSurfaceConfigure, ErrorRule::kDevice},
    {InlineOp::kCreateShaderModule, ErrorRule::kDeviceInternal},
    {InlineOp::kCreateRenderPipeline, ErrorRule::kDeviceInternal},
    {InlineOp::kCreateComputePipeline, ErrorRule::kDeviceInternal},
    {InlineOp::kMapAsync, ErrorRule::kDevice},
    {InlineOp::kCreateBuffer, ErrorRule::kDevice},
    {InlineOp::kCreateSampler, ErrorRule::kDevice},
    {InlineOp::kCreateTexture, ErrorRule::kDevice},
    {InlineOp::kCreateQuerySet, ErrorRule::kDevice},
    {InlineOp::kCreateView, ErrorRule::kDevice},
    {InlineOp::kQueueWrite, ErrorRule::kDevice},
    {InlineOp::kUnmap, ErrorRule::kDevice},
    {InlineOp::kSubmit, ErrorRule::kByType},
    {InlineOp::kRenderBundleFinish, ErrorRule::kDevice},
    {InlineOp::kCreateRenderBundleEncoder, ErrorRule::kValidation},
};

constexpr bool RulesIndexedByOp() {
  for (size_t i = 0; i < std::size(kInlineOpRules); ++i) {
    if (static_cast<size_t>(kInlineOpRules[i].op) != i) return false;
  }
  return true;
}
static_assert(RulesIndexedByOp(), "kInlineOpRules must list every InlineOp in order");
// The order check passes a table that lacks its last rows, so the size is compared with the last
// enumerator plus one. An operation added at the end of InlineOp must be named here too.
static_assert(std::size(kInlineOpRules) ==
              static_cast<size_t>(InlineOp::kCreateRenderBundleEncoder) + 1);

}  // namespace

GPUError MapImplError(ErrorRule rule, const ImplError& error) {
  // A lambda, so the message is formatted only on the paths that end in a validation error.
  auto validation = [&] { return GPUError::Validation(FormatErrorChain(error.message)); };
  switch (rule) {
    case ErrorRule::kValidation:
      return validation();
    case ErrorRule::kDevice:
      if (error.type == WGPUErrorType_OutOfMemory) return GPUError::OutOfMemory();
      return validation();
    case ErrorRule::kDeviceInternal:
      if (error.type == WGPUErrorType_OutOfMemory) return GPUError::OutOfMemory();
      // The one difference from kDevice: an Internal type stays Internal here and becomes
      // Validation there.
      if (error.type == WGPUErrorType_Internal) return GPUError::Internal();
      return validation();
    case ErrorRule::kByType:
      if (error.type == WGPUErrorType_Validation) return validation();
      if (error.type == WGPUErrorType_OutOfMemory) return GPUError::OutOfMemory();
      // The fallback is Internal, where the other rules fall back to Validation. An Unknown type
      // therefore ends as Internal under kByType.
      return GPUError::Internal();
  }
  return validation();
}

// The index is not range checked, so op must be a listed enumerator.
ErrorRule RuleOf(InlineOp op) { return kInlineOpRules[static_cast<size_t>(op)].rule; }

void ReportInline(DeviceWorker& worker, InlineOp op, std::optional<ImplError> error) {
  if (!error) return;
  worker.ReportInOrder(MapImplError(RuleOf(op), *error));
}

std::string_view PipelineErrorReasonText(PipelineErrorReason reason) {
  switch (reason) {
    case PipelineErrorReason::kValidation:
      return msg::kPipelineErrorValidation;
    case PipelineErrorReason::kInternal:
      return msg::kPipelineErrorInternal;
  }
  return msg::kPipelineErrorValidation;
}

std::optional<PipelineError> AsyncPipelineError(std::optional<ImplError> error) {
  if (!error) return std::nullopt;
  // The error's type is not consulted: each failure gets the reason kValidation, and only the
  // message varies.
  return PipelineError{FormatErrorChain(error->message), PipelineErrorReason::kValidation};
}

}  // namespace kestrine
