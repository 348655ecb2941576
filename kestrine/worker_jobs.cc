/*
 * Turns queue submits, encoder finishes, buffer and texture writes, unmaps and surface presents
 * into library calls on a device worker. A finish job leaves its command buffer in a shared cell,
 * and a submit job reads that cell only when it runs, so a finish must be posted ahead of the
 * submit that uses it. Writes and unmaps first ask the worker whether it is idle and then either
 * call the library on the calling thread or post a job. Library calls made for the script run
 * under an ErrorCapture, and apart from presents the captured error is mapped by a rule and handed
 * to the worker. The present hook and the flag for a failed present are shared by the whole
 * process.
 */
#include "kestrine/worker_jobs.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "kestrine/error_sink_capture.h"
#include "kestrine/worker.h"
#include "kestrine/worker_handles.h"
#include "kestrine/messages.h"
#include "platform/gpu/string_view.h"

namespace kestrine {
namespace {

using zplatform::gpu::BufferHandle;
using zplatform::gpu::CommandBufferHandle;
using zplatform::gpu::CommandEncoderHandle;
using zplatform::gpu::QueueHandle;
using zplatform::gpu::SurfaceHandle;
using zplatform::gpu::TextureHandle;

// Guards the pointer and not the call: a hook runs with this mutex released.
std::mutex present_hook_mutex;
std::shared_ptr<const std::function<void()>> present_hook;  // guarded by present_hook_mutex

// Set by the first failed present of the process; never cleared.
std::atomic<bool> present_failed{false};

// No error stays nullopt, so a job can return the result directly whether or not its call failed.
std::optional<GPUError> MapJobError(ErrorRule rule, std::optional<ImplError> error) {
  if (!error) return std::nullopt;
  return MapImplError(rule, *error);
}

}  // namespace

// Leaves origin_ empty, which makes Consumed() a no-op for this cell. On a second call the new
// handle is dropped with the parameter and the first one stays.
void CommandBufferCell::Set(CommandBufferHandle command_buffer) {
  if (filled_) return;  // set once
  // Tracked apart from the handle, because Take() and Consumed() empty the handle while the cell
  // still counts as filled.
  filled_ = true;
  command_buffer_ = std::move(command_buffer);
}

void CommandBufferCell::Set(CommandBufferHandle command_buffer, bool finish_failed,
                            CommandBufferOrigin origin) {
  // The inner Set() has the same check, but without this one a second call would still replace
  // origin_ and pair the first command buffer with the wrong origin.
  if (filled_) return;
  Set(std::move(command_buffer));
  // An origin is present only beside a non-null command buffer whose finish raised no error;
  // ForSubmit() and Consumed() rely on that.
  if (!finish_failed && command_buffer_) origin_ = std::move(origin);
}

WGPUCommandBuffer CommandBufferCell::ForSubmit() {
  if (!consumed_ || command_buffer_) return command_buffer_.get();
  // Made as the command buffer was (same device, same labels) and consumed by a submit the
  // implementation refuses (the same command buffer twice), so nothing runs; what making it
  // raises is not the script's.
  const CommandBufferOrigin& origin = *origin_;
  ErrorCapture capture;
  WGPUCommandEncoderDescriptor encoder_descriptor{};
  if (!origin.encoder_label.empty()) {
    encoder_descriptor.label = zplatform::gpu::ToWgpuStringView(origin.encoder_label);
  }
  CommandEncoderHandle encoder(
      wgpuDeviceCreateCommandEncoder(origin.device.get(), &encoder_descriptor));
  WGPUCommandBufferDescriptor descriptor{};
  // Unlike the encoder label, where empty means none, the optional keeps a label that is present
  // but empty apart from an absent one.
  if (origin.label) descriptor.label = zplatform::gpu::ToWgpuStringView(*origin.label);
  command_buffer_.reset(wgpuCommandEncoderFinish(encoder.get(), &descriptor));
  QueueHandle queue(wgpuDeviceGetQueue(origin.device.get()));
  const std::array<WGPUCommandBuffer, 2> twice = {command_buffer_.get(), command_buffer_.get()};
  wgpuQueueSubmit(queue.get(), twice.size(), twice.data());
  (void)capture.Take();
  return command_buffer_.get();
}

void CommandBufferCell::Consumed() {
  if (!origin_) return;
  consumed_ = true;
  command_buffer_.reset();
}

void SetPresentHook(std::function<void()> hook) {
  // Declared before the lock so that it is destroyed after the unlock: following the swap it holds
  // the old hook, whose destructor then runs outside the mutex.
  std::shared_ptr<const std::function<void()>> installed;
  // An empty function leaves the pointer null, which is how the hook is removed.
  if (hook) installed = std::make_shared<const std::function<void()>>(std::move(hook));
  std::lock_guard lock(present_hook_mutex);
  present_hook.swap(installed);
}

// Copies the pointer under the lock and calls through the copy. The hook may therefore call
// SetPresentHook itself without deadlock, and a hook replaced during its call stays alive until it
// returns. It also means an old hook can still be running after SetPresentHook has returned.
void CallPresentHook() {
  std::shared_ptr<const std::function<void()>> hook;
  {
    std::lock_guard lock(present_hook_mutex);
    hook = present_hook;
  }
  if (hook) (*hook)();
}

uint64_t PostSubmit(DeviceWorker& worker, WGPUQueue queue, SubmitCells cells) {
  // The job holds its own queue reference and shares the cells, so the caller may drop both before
  // it runs.
  return worker.PostWithSnapshot(
      [queue = NewRef(queue), cells = std::move(cells)]() mutable -> std::optional<GPUError> {
        // Collected here, on the device thread, after every earlier finish filled its cell.
        SmallList<WGPUCommandBuffer, 8> command_buffers;
        for (const auto& cell : cells) {
          if (WGPUCommandBuffer command_buffer = cell->ForSubmit()) {
            command_buffers.push_back(command_buffer);
          }
        }
        // Runs before the capture below opens, so the capture covers the submit alone.
        CallPresentHook();
        std::optional<ImplError> error;
        {
          ErrorCapture capture;
          wgpuQueueSubmit(queue.get(), command_buffers.size(), command_buffers.begin());
          error = capture.Take();
        }
        // Must follow the submit: command_buffers holds raw pointers that the cells own, and this
        // may release them. It runs whether or not the submit raised an error. A cell listed twice
        // is harmless, as the second reset finds an empty handle.
        for (const auto& cell : cells) cell->Consumed();
        // The library cannot tell a queue error from a command buffer's: its classification
        // decides.
        return MapJobError(ErrorRule::kByType, std::move(error));
      },
      JobRunner::kDeviceThreadOrWaiter);
}

SubmitCells CollectSubmitCells(DeviceWorker& queue_worker,
                               std::span<const SubmittedCommandBuffer> command_buffers) {
  SubmitCells cells;
  for (const SubmittedCommandBuffer& command_buffer : command_buffers) {
    // Posting order covers only the queue's own worker; jobs of two workers have no order between
    // them, hence the wait.
    if (command_buffer.worker != nullptr && command_buffer.worker != &queue_worker) {
      // Waits for everything posted to that worker so far, not just the finish. The flush comes
      // after it so that it includes errors from those jobs.
      command_buffer.worker->WaitFor(command_buffer.worker->posted());
      command_buffer.worker->FlushErrors();
    }
    cells.push_back(command_buffer.cell);
  }
  return cells;
}

namespace {

// Shared by both PostEncoderFinish forms; whether origin is present decides which Set() fills the
// cell.
uint64_t PostFinish(DeviceWorker& worker, CommandEncoderHandle encoder,
                    std::optional<std::string> label, std::shared_ptr<CommandBufferCell> cell,
                    std::optional<CommandBufferOrigin> origin) {
  return worker.PostWithSnapshot([encoder = std::move(encoder), label = std::move(label),
                                  cell = std::move(cell), origin = std::move(origin)]() mutable
                                 -> std::optional<GPUError> {
    WGPUCommandBufferDescriptor descriptor{};
    if (label) descriptor.label = zplatform::gpu::ToWgpuStringView(*label);
    std::optional<ImplError> error;
    CommandBufferHandle command_buffer;
    {
      ErrorCapture capture;
      command_buffer.reset(wgpuCommandEncoderFinish(encoder.get(), &descriptor));
      error = capture.Take();
    }
    // Drops the encoder reference as soon as the finish is done instead of when the job object is
    // destroyed.
    encoder.reset();
    // Stored also when the finish failed: the library gives an invalid command buffer, which a
    // submit then reports.
    if (origin) {
      // Moved only now, because descriptor.label pointed into this string during the finish.
      origin->label = std::move(label);
      cell->Set(std::move(command_buffer), error.has_value(), std::move(*origin));
    } else {
      cell->Set(std::move(command_buffer));
    }
    return MapJobError(ErrorRule::kByType, std::move(error));
  }, JobRunner::kDeviceThreadOrWaiter);
}

}  // namespace

uint64_t PostEncoderFinish(DeviceWorker& worker, WGPUCommandEncoder encoder,
                           std::optional<std::string> label,
                           std::shared_ptr<CommandBufferCell> cell) {
  // NewRef leaves the caller's reference alone, and nullopt selects the Set() that keeps the
  // command buffer.
  return PostFinish(worker, NewRef(encoder), std::move(label), std::move(cell), std::nullopt);
}

uint64_t PostEncoderFinish(DeviceWorker& worker, CommandEncoderHandle encoder,
                           std::optional<std::string> label,
                           std::shared_ptr<CommandBufferCell> cell, CommandBufferOrigin origin) {
  return PostFinish(worker, std::move(encoder), std::move(label), std::move(cell),
                    std::move(origin));
}

void WriteBuffer(DeviceWorker& worker, WGPUQueue queue, WGPUBuffer buffer, uint64_t offset,
                 std::span<const uint8_t> data) {
  // With nothing queued ahead, a call from this thread cannot overtake an earlier job, and the
  // copy into staging is saved.
  if (worker.IsIdleBeforePost()) {
    std::optional<ImplError> error;
    {
      ErrorCapture capture;
      wgpuQueueWriteBuffer(queue, buffer, offset, data.data(), data.size());
      error = capture.Take();
    }
    // A write the implementation took costs no more than the capture: the report is made only
    // for an error, once the capture has ended.
    if (error) ReportInline(worker, InlineOp::kQueueWrite, std::move(error));
    return;
  }
  std::shared_ptr<StagingPool> pool = worker.staging_pool();
  // The bytes are copied before this function returns; the job never touches data.
  std::vector<uint8_t> staging = pool->TakeFilled(data);
  worker.PostWithSnapshot([queue = NewRef(queue), buffer = NewRef(buffer), offset,
                           staging = std::move(staging),
                           pool = std::move(pool)]() mutable -> std::optional<GPUError> {
    ErrorCapture capture;
    wgpuQueueWriteBuffer(queue.get(), buffer.get(), offset, staging.data(), staging.size());
    std::optional<ImplError> error = capture.Take();
    // Given back only after the library call, which reads from it. The captured pool pointer keeps
    // the pool alive until then.
    pool->GiveBack(std::move(staging));
    return MapJobError(ErrorRule::kDevice, std::move(error));
  }, JobRunner::kDeviceThreadOrWaiter);
}

void WriteTexture(DeviceWorker& worker, WGPUQueue queue,
                  const WGPUTexelCopyTextureInfo& destination, std::span<const uint8_t> data,
                  const WGPUTexelCopyBufferLayout& layout, const WGPUExtent3D& size) {
  if (worker.IsIdleBeforePost()) {
    std::optional<ImplError> error;
    {
      ErrorCapture capture;
      wgpuQueueWriteTexture(queue, &destination, data.data(), data.size(), &layout, &size);
      error = capture.Take();
    }
    ReportInline(worker, InlineOp::kQueueWrite, std::move(error));
    return;
  }
  std::shared_ptr<StagingPool> pool = worker.staging_pool();
  std::vector<uint8_t> staging = pool->TakeFilled(data);
  // destination is copied with its raw texture pointer, so a separate reference keeps that texture
  // alive until the job has run. layout and size are captured by value because the caller's
  // objects may be gone by then.
  worker.PostWithSnapshot([queue = NewRef(queue), texture = NewRef(destination.texture),
                           destination, layout, size, staging = std::move(staging),
                           pool = std::move(pool)]() mutable -> std::optional<GPUError> {
    WGPUTexelCopyTextureInfo target = destination;
    target.texture = texture.get();
    ErrorCapture capture;
    wgpuQueueWriteTexture(queue.get(), &target, staging.data(), staging.size(), &layout, &size);
    std::optional<ImplError> error = capture.Take();
    pool->GiveBack(std::move(staging));
    return MapJobError(ErrorRule::kDevice, std::move(error));
  }, JobRunner::kDeviceThreadOrWaiter);
}

void UnmapBuffer(DeviceWorker& worker, WGPUBuffer buffer) {
  if (worker.IsIdleBeforePost()) {
    std::optional<ImplError> error;
    {
      ErrorCapture capture;
      wgpuBufferUnmap(buffer);
      error = capture.Take();
    }
    ReportInline(worker, InlineOp::kUnmap, std::move(error));
    return;
  }
  // Posted without the kDeviceThreadOrWaiter argument that the finish, submit and write jobs pass.
  worker.PostWithSnapshot([buffer = NewRef(buffer)]() -> std::optional<GPUError> {
    ErrorCapture capture;
    wgpuBufferUnmap(buffer.get());
    return MapJobError(ErrorRule::kDevice, capture.Take());
  });
}

uint64_t PostSurfacePresent(DeviceWorker& worker, WGPUSurface surface,
                            std::optional<SurfaceFrame> frame) {
  return worker.PostWithSnapshot([surface = NewRef(surface),
                                  frame = std::move(frame)]() mutable -> std::optional<GPUError> {
    std::optional<ImplError> error;
    {
      ErrorCapture capture;
      wgpuSurfacePresent(surface.get());
      error = capture.Take();
    }
    // Released after the present, and the views before the texture they were made from.
    if (frame) {
      for (auto& view : frame->views) view.reset();
      frame->texture.reset();
    }
    // The exchange is reached only with an error, so successful presents leave the flag alone. It
    // returns the old value, so if several workers fail at the same time exactly one sees false
    // and prints.
    if (error && !present_failed.exchange(true)) {
      std::fprintf(stderr, "%.*s%s\n", static_cast<int>(msg::kPresentFailedPrefix.size()),
                   msg::kPresentFailedPrefix.data(), FormatErrorChain(error->message).c_str());
    }
    // Present failures reach neither the scopes nor the event.
    return std::nullopt;
  });
}

}  // namespace kestrine
