/*
 * Moves each handle into the place where its reference is to be given up: a job for the device
 * worker, the calling thread, or the present of a canvas frame. A job owns what it captures, so
 * the object outlives the caller's record until the job has run. For canvas frames the presented
 * flag decides the owner, and the release functions must consult it before touching a handle.
 */
#include "kestrine/release.h"

#include <algorithm>
#include <utility>

#include "kestrine/worker.h"
#include "kestrine/worker_handles.h"
#include "kestrine/worker_jobs.h"

namespace kestrine {

using zplatform::gpu::BufferHandle;
using zplatform::gpu::CommandEncoderHandle;
using zplatform::gpu::QueueHandle;
using zplatform::gpu::TextureHandle;
using zplatform::gpu::TextureViewHandle;

// The lambda is mutable because reset changes the captured handle. Resetting in the body ties the
// release to the running of the job, not to the later destruction of the closure.
void DropBuffer(DeviceWorker& worker, BufferHandle buffer) {
  worker.RunNowOrPost([buffer = std::move(buffer)]() mutable { buffer.reset(); });
}

void DropCommandEncoder(DeviceWorker& worker, CommandEncoderHandle encoder) {
  worker.RunNowOrPost([encoder = std::move(encoder)]() mutable { encoder.reset(); });
}

void DropCommandBuffer(DeviceWorker& worker, std::shared_ptr<CommandBufferCell> cell) {
  worker.RunNowOrPost([cell = std::move(cell)] { cell->Take().reset(); });
}

void DropTextureWithViews(DeviceWorker& worker, TextureHandle texture, TextureViewHandle view) {
  worker.RunNowOrPost([texture = std::move(texture), view = std::move(view)]() mutable {
    view.reset();
    texture.reset();
  });
}

void DropSurfaceTexture(DeviceWorker& worker, TextureViewHandle view, TextureHandle texture) {
  DropTextureWithViews(worker, std::move(texture), std::move(view));
}

// The job takes a reference of its own, so the buffer stays valid even if the record lets go
// first, and the caller's reference is untouched.
void DestroyBuffer(DeviceWorker& worker, WGPUBuffer buffer) {
  worker.RunNowOrPost([buffer = NewRef(buffer)] { wgpuBufferDestroy(buffer.get()); });
}

void DestroyTexture(DeviceWorker& worker, WGPUTexture texture) {
  worker.RunNowOrPost([texture = NewRef(texture)] { wgpuTextureDestroy(texture.get()); });
}

void ReleaseQueue(DeviceWorker& worker, QueueHandle queue) {
  // The job count is read once, so the wait covers only what was posted up to here. It blocks the
  // calling thread.
  worker.WaitFor(worker.posted());
  queue.reset();
}

void CanvasFrameViews::Add(WGPUTextureView view) {
  if (view != nullptr) views_.push_back(view);
}

FrameViews CanvasFrameViews::TakeForPresent() {
  presented_ = true;
  FrameViews owned;
  // Each handle adopts the raw view without adding a reference; from here the records' handles
  // must not release it.
  for (WGPUTextureView view : views_) owned.emplace_back(view);
  views_.clear();
  return owned;
}

bool CanvasFrameViews::Remove(WGPUTextureView view) {
  WGPUTextureView* it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) return false;
  views_.erase(it);
  return true;
}

void ReleaseViewRecord(TextureViewHandle view, CanvasFrameViews* frame) {
  if (frame != nullptr && frame->presented()) {
    // The present released it.
    (void)view.release();
    return;
  }
  // Must come before the reset, while the handle still knows which view to look for.
  if (frame != nullptr) frame->Remove(view.get());
  view.reset();
}

void ReleaseTextureRecord(DeviceWorker& worker, TextureHandle texture,
                          TextureViewHandle default_view, CanvasFrameViews* frame) {
  // Both handles are emptied without releasing, since their destructors would otherwise release
  // the objects again on return.
  if (frame != nullptr && frame->presented()) {
    (void)default_view.release();
    (void)texture.release();
    return;
  }
  // The default view of a canvas texture is listed too; out of the list it cannot be released
  // a second time by a later present.
  if (frame != nullptr && default_view) frame->Remove(default_view.get());
  DropTextureWithViews(worker, std::move(texture), std::move(default_view));
}

}  // namespace kestrine
