// The jobs that run on the device thread and the routes that post them. Submits and encoder
// finishes are always posted; writes and unmaps run at once when the device thread is idle and
// are posted behind its queued jobs otherwise; presents are posted and the caller keeps their
// sequence number. Finishes, submits and staged writes may be run by a script thread that waits
// for them while the device thread sleeps; presents run on the device thread. A job's
// implementation error becomes a GPUError by the job's rule and reaches
// the scope named by the snapshot taken when it was posted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrine/release.h"
#include "kestrine/small_list.h"
#include "platform/gpu/handle.h"

namespace kestrine {

class DeviceWorker;

// What a command buffer was made from: enough to make a stand-in that the implementation answers
// exactly as it answers the command buffer itself once a submit consumed it.
struct CommandBufferOrigin {
  zplatform::gpu::DeviceHandle device;
  std::string encoder_label;  // empty: unlabelled
  std::optional<std::string> label;
};

// The command buffer of a GPUCommandBuffer, shared with the finish job that fills it. Set once,
// on the device thread; read afterwards by the submit job (device thread, later) and by the
// release route (posted behind the finish, or inline only once the device thread is idle, which
// the completed count's release/acquire pair orders after the finish).
//
// A command buffer set with its origin is released by the first submit that takes it: the
// implementation consumes every command buffer handed to a submit (even a refused one), so it
// can never be used again. A later submit of it gets a stand-in made from the origin and
// consumed the same way, so the implementation reports the same error with the same labels. A
// command buffer whose finish failed is kept: the implementation answers it as invalid, not as
// consumed.
class CommandBufferCell {
 public:
  // Kept until the release route takes it.
  void Set(zplatform::gpu::CommandBufferHandle command_buffer);
  void Set(zplatform::gpu::CommandBufferHandle command_buffer, bool finish_failed,
           CommandBufferOrigin origin);
  // The finish ran and filled the cell.
  bool has_value() const { return filled_; }
  WGPUCommandBuffer get() const { return command_buffer_.get(); }
  // Submit job: what the implementation gets for this command buffer (null when the finish never
  // ran): the command buffer, or once consumed, its stand-in.
  WGPUCommandBuffer ForSubmit();
  // Submit job, after the implementation's submit: releases a command buffer that the submit
  // consumed and that was set with its origin.
  void Consumed();
  // For the release: the command buffer, taken out; empty when the finish never ran.
  zplatform::gpu::CommandBufferHandle Take() { return std::move(command_buffer_); }

 private:
  zplatform::gpu::CommandBufferHandle command_buffer_;
  std::optional<CommandBufferOrigin> origin_;  // set only for a command buffer a submit may release
  bool filled_ = false;
  bool consumed_ = false;
};

// The host's hook called before every posted submit; empty removes it. Read at every use.
void SetPresentHook(std::function<void()> hook);
void CallPresentHook();

// The cells of one submit, in order; a submit rarely hands over more than a few.
using SubmitCells = SmallList<std::shared_ptr<CommandBufferCell>, 4>;

// GPUQueue.submit: posts the submit of the cells' command buffers (cells never filled are
// skipped). Never waits.
uint64_t PostSubmit(DeviceWorker& worker, WGPUQueue queue, SubmitCells cells);

// A command buffer handed to a submit, with the worker of the device that finished it.
struct SubmittedCommandBuffer {
  DeviceWorker* worker = nullptr;
  std::shared_ptr<CommandBufferCell> cell;
};
// The cells of a submit, in order. A command buffer finished on another device's thread is
// waited for (and that device's errors flushed) first; the queue's own finishes were posted to
// the same thread before the submit and run first.
SubmitCells CollectSubmitCells(DeviceWorker& queue_worker,
                               std::span<const SubmittedCommandBuffer> command_buffers);

// GPUCommandEncoder.finish: posts the finish, which stores the command buffer in `cell` whether
// or not an error came back. This form takes a new reference to `encoder`; the cell's command
// buffer is kept until its release.
uint64_t PostEncoderFinish(DeviceWorker& worker, WGPUCommandEncoder encoder,
                           std::optional<std::string> label,
                           std::shared_ptr<CommandBufferCell> cell);
// The same finish taking the caller's reference, which goes as soon as the finish ran (the
// implementation lets a finished encoder do nothing but report that it is finished); the cell
// gets `origin`, so the first submit that takes the command buffer releases it.
uint64_t PostEncoderFinish(DeviceWorker& worker, zplatform::gpu::CommandEncoderHandle encoder,
                           std::optional<std::string> label,
                           std::shared_ptr<CommandBufferCell> cell, CommandBufferOrigin origin);

// GPUQueue.writeBuffer / writeTexture: written at once from the caller's bytes when the device
// thread is idle (an error reported in order), else copied into a staging buffer and posted, so
// the caller's memory is free again as soon as this returns.
void WriteBuffer(DeviceWorker& worker, WGPUQueue queue, WGPUBuffer buffer, uint64_t offset,
                 std::span<const uint8_t> data);
void WriteTexture(DeviceWorker& worker, WGPUQueue queue,
                  const WGPUTexelCopyTextureInfo& destination, std::span<const uint8_t> data,
                  const WGPUTexelCopyBufferLayout& layout, const WGPUExtent3D& size);

// GPUBuffer.unmap: at once when idle (an error reported in order), else posted.
void UnmapBuffer(DeviceWorker& worker, WGPUBuffer buffer);

// The surface texture of a presented canvas frame and the views made of it: the present job
// releases the views in order, then the texture.
struct SurfaceFrame {
  zplatform::gpu::TextureHandle texture;
  FrameViews views;
};
// Posts the present of a canvas on a window surface; the canvas keeps the sequence number. A
// failed present prints msg::kPresentFailedPrefix and the error once per process and reaches no
// scope and no event.
uint64_t PostSurfacePresent(DeviceWorker& worker, WGPUSurface surface,
                            std::optional<SurfaceFrame> frame);

}  // namespace kestrine
