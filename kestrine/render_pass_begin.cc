#include "kestrine/render_pass_begin.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrine/command_encoder_messages.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/query_set.h"
#include "kestrine/render_pass_messages.h"
#include "kestrine/texture.h"
#include "platform/gpu/string_view.h"
#include "webgpu/texture_format.h"

namespace kestrine {
namespace {

using zplatform::gpu::ToWgpuStringView;

// The most colour attachments a pass can have; the implementation's list is built in a fixed
// array of this size, so beginning a pass allocates nothing for it.
constexpr size_t kMaxColorAttachments = 8;

constexpr std::array<WGPULoadOp, kGPULoadOpCount> kLoadOps = {WGPULoadOp_Load, WGPULoadOp_Clear};
constexpr std::array<WGPUStoreOp, kGPUStoreOpCount> kStoreOps = {WGPUStoreOp_Store,
                                                                 WGPUStoreOp_Discard};
static_assert(static_cast<size_t>(GPULoadOp::kClear) == 1);
static_assert(static_cast<size_t>(GPUStoreOp::kDiscard) == 1);

WGPULoadOp LoadOpOf(std::optional<GPULoadOp> op) {
  return op ? kLoadOps[static_cast<size_t>(*op)] : WGPULoadOp_Undefined;
}
WGPUStoreOp StoreOpOf(std::optional<GPUStoreOp> op) {
  return op ? kStoreOps[static_cast<size_t>(*op)] : WGPUStoreOp_Undefined;
}

WGPURenderPassColorAttachment ColorAttachmentOf(
    const std::optional<GPURenderPassColorAttachment>& converted) {
  WGPURenderPassColorAttachment out{};
  out.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  if (!converted) return out;  // an empty slot keeps its index
  const GPURenderPassColorAttachment& in = *converted;
  out.view = ResolveAttachmentView(in.view);
  if (in.resolveTarget) out.resolveTarget = ResolveAttachmentView(*in.resolveTarget);
  if (in.depthSlice) out.depthSlice = *in.depthSlice;
  out.loadOp = LoadOpOf(in.loadOp);
  out.storeOp = StoreOpOf(in.storeOp);
  // "load" ignores a given clear value; "clear" without one clears to zero.
  if (in.loadOp == GPULoadOp::kClear && in.clearValue) {
    out.clearValue = WGPUColor{in.clearValue->r, in.clearValue->g, in.clearValue->b,
                               in.clearValue->a};
  }
  return out;
}

// A view record carries no format, so only a texture named directly tells it. A stencil aspect
// keeps only the low 8 bits of a stencil reference.
bool AttachmentHasStencil(const TextureOrView& attachment) {
  if (attachment.is_view) return false;
  return zwebgpu::HasStencil(RecordOf<texture::GPUTexture>(attachment.object).format);
}

WGPUPassTimestampWrites TimestampWritesOf(ObjectRef query_set,
                                          std::optional<uint32_t> beginning,
                                          std::optional<uint32_t> end) {
  WGPUPassTimestampWrites out{};
  out.querySet = RecordOf<query_set::GPUQuerySet>(query_set).raw();
  out.beginningOfPassWriteIndex = beginning.value_or(WGPU_QUERY_SET_INDEX_UNDEFINED);
  out.endOfPassWriteIndex = end.value_or(WGPU_QUERY_SET_INDEX_UNDEFINED);
  return out;
}

// Drains a finished encoder; the reason a new pass is refused, if any, with its effect on the
// encoder: a pass over a locked encoder invalidates it, an accepted one locks it.
std::optional<EncoderStateError> TakeEncoderForPass(command_encoder::GPUCommandEncoder& encoder) {
  EncoderState& state = *encoder.state;
  if (state.finished) encoder.worker->Drain();
  std::optional<EncoderStateError> refusal = BeginRefusal(state);
  if (refusal == EncoderStateError::kLocked) state.invalid = true;
  if (!refusal) state.locked = true;
  return refusal;
}

// A pass begun on a finished encoder never reaches the implementation: this build's library
// deadlocks when it reports that error (it takes the device's lock a second time inside the
// begin). The binding reports the finished encoder itself, as the library would, and the pass
// holds no implementation pass (it records nothing anyway). True when it did so.
bool BeginsOnFinished(command_encoder::GPUCommandEncoder& encoder,
                      std::optional<EncoderStateError> refusal) {
  if (refusal != EncoderStateError::kEnded) return false;
  ReportValidationInOrder(*encoder.worker, msg::kEncodingEnded);
  return true;
}

}  // namespace

std::unique_ptr<render_pass::GPURenderPassEncoder> BeginRenderPass(
    command_encoder::GPUCommandEncoder& encoder, GPURenderPassDescriptor descriptor) {
  std::optional<EncoderStateError> refusal = TakeEncoderForPass(encoder);

  const size_t color_count = descriptor.colorAttachments.size();
  std::array<WGPURenderPassColorAttachment, kMaxColorAttachments> colors{};
  // More attachments than any implementation takes still reach it, for its own error.
  std::vector<WGPURenderPassColorAttachment> extra_colors;
  WGPURenderPassColorAttachment* color_list = colors.data();
  if (color_count > kMaxColorAttachments) {
    extra_colors.resize(color_count);
    color_list = extra_colors.data();
  }
  for (size_t i = 0; i < color_count; ++i) {
    color_list[i] = ColorAttachmentOf(descriptor.colorAttachments[i]);
  }

  WGPURenderPassDescriptor desc{};
  desc.colorAttachmentCount = color_count;
  desc.colorAttachments = color_count > 0 ? color_list : nullptr;
  if (!descriptor.label.empty()) desc.label = ToWgpuStringView(descriptor.label);

  bool stencil_masked = false;
  WGPURenderPassDepthStencilAttachment depth_stencil{};
  if (descriptor.depthStencilAttachment) {
    const GPURenderPassDepthStencilAttachment& in = *descriptor.depthStencilAttachment;
    depth_stencil.view = ResolveAttachmentView(in.view);
    depth_stencil.depthLoadOp = LoadOpOf(in.depthLoadOp);
    depth_stencil.depthStoreOp = StoreOpOf(in.depthStoreOp);
    depth_stencil.depthClearValue = in.depthClearValue.value_or(WGPU_DEPTH_CLEAR_VALUE_UNDEFINED);
    depth_stencil.depthReadOnly = in.depthReadOnly;
    depth_stencil.stencilLoadOp = LoadOpOf(in.stencilLoadOp);
    depth_stencil.stencilStoreOp = StoreOpOf(in.stencilStoreOp);
    depth_stencil.stencilClearValue = in.stencilClearValue;
    depth_stencil.stencilReadOnly = in.stencilReadOnly;
    desc.depthStencilAttachment = &depth_stencil;
    stencil_masked = AttachmentHasStencil(in.view);
  }

  WGPUPassTimestampWrites timestamps{};
  if (descriptor.timestampWrites) {
    timestamps = TimestampWritesOf(descriptor.timestampWrites->querySet,
                                   descriptor.timestampWrites->beginningOfPassWriteIndex,
                                   descriptor.timestampWrites->endOfPassWriteIndex);
    desc.timestampWrites = &timestamps;
  }
  if (descriptor.occlusionQuerySet) {
    desc.occlusionQuerySet = RecordOf<query_set::GPUQuerySet>(*descriptor.occlusionQuerySet).raw();
  }

  auto pass = std::make_unique<render_pass::GPURenderPassEncoder>();
  if (!BeginsOnFinished(encoder, refusal)) {
    std::optional<ImplError> error;
    {
      ErrorCapture capture;
      pass->pass.reset(wgpuCommandEncoderBeginRenderPass(encoder.raw(), &desc));
      error = capture.Take();
    }
    ReportInline(*encoder.worker, InlineOp::kBeginPass, std::move(error));
  }
  if (descriptor.multiviewMask != 0) {
    ReportValidationInOrder(*encoder.worker, msg::kMultiviewUnsupported);
  }

  pass->label = std::move(descriptor.label);
  pass->instance = encoder.instance;
  pass->worker = encoder.worker;
  pass->encoder = encoder.state;
  pass->refused = refusal;
  pass->stencil_masked = stencil_masked;
  return pass;
}

std::unique_ptr<compute_pass::GPUComputePassEncoder> BeginComputePass(
    command_encoder::GPUCommandEncoder& encoder, GPUComputePassDescriptor descriptor) {
  std::optional<EncoderStateError> refusal = TakeEncoderForPass(encoder);

  WGPUComputePassDescriptor desc{};
  if (!descriptor.label.empty()) desc.label = ToWgpuStringView(descriptor.label);
  WGPUPassTimestampWrites timestamps{};
  if (descriptor.timestampWrites) {
    timestamps = TimestampWritesOf(descriptor.timestampWrites->querySet,
                                   descriptor.timestampWrites->beginningOfPassWriteIndex,
                                   descriptor.timestampWrites->endOfPassWriteIndex);
    desc.timestampWrites = &timestamps;
  }

  auto pass = std::make_unique<compute_pass::GPUComputePassEncoder>();
  if (!BeginsOnFinished(encoder, refusal)) {
    std::optional<ImplError> error;
    {
      ErrorCapture capture;
      pass->pass.reset(wgpuCommandEncoderBeginComputePass(encoder.raw(), &desc));
      error = capture.Take();
    }
    ReportInline(*encoder.worker, InlineOp::kBeginPass, std::move(error));
  }

  pass->label = std::move(descriptor.label);
  pass->instance = encoder.instance;
  pass->worker = encoder.worker;
  pass->encoder = encoder.state;
  pass->refused = refusal;
  return pass;
}

}  // namespace kestrine
