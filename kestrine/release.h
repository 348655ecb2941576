// What the release of a binding record does with the WebGPU objects it holds. Three routes:
// - direct: the handle is released at once on the script thread (bind groups, layouts, samplers,
//   pipelines, views, ...): the record's Handle simply goes;
// - run now or post: at once when the device thread is idle, else posted behind its queued jobs
//   (buffers, textures with their views, encoders, command buffers, and the destroys);
// - wait, then direct: after every job posted so far has run (queue, device).
// Releases report no errors. Each takes the record's handles by value, so every reference is
// released exactly once; a posted release owns its handles until it runs (or, should the device
// thread have ended, until the job is dropped).
//
// The releases run on the script thread, called by the deferred-release queue that the wrappers'
// finalizers feed, never inside garbage collection.
#pragma once

#include <memory>
#include <vector>

#include "kestrine/small_list.h"
#include "platform/gpu/handle.h"

namespace kestrine {

// The views of one canvas frame: a frame rarely makes more than a few.
inline constexpr size_t kFrameViewsInline = 4;
using FrameViews = SmallList<zplatform::gpu::TextureViewHandle, kFrameViewsInline>;

class CommandBufferCell;
class DeviceWorker;

// ---- Run now or post.
void DropBuffer(DeviceWorker& worker, zplatform::gpu::BufferHandle buffer);
void DropCommandEncoder(DeviceWorker& worker, zplatform::gpu::CommandEncoderHandle encoder);
// Releases the command buffer only when the cell holds one; a posted release looks at the cell
// when it runs, behind the finish that fills it.
void DropCommandBuffer(DeviceWorker& worker, std::shared_ptr<CommandBufferCell> cell);
// The view first (when there is one), then the texture, as one job when posted.
void DropTextureWithViews(DeviceWorker& worker, zplatform::gpu::TextureHandle texture,
                          zplatform::gpu::TextureViewHandle view);
// A canvas frame's substitute or surface texture: the view, then the texture.
void DropSurfaceTexture(DeviceWorker& worker, zplatform::gpu::TextureViewHandle view,
                        zplatform::gpu::TextureHandle texture);
// GPUBuffer.destroy / GPUTexture.destroy free the GPU memory early; the record keeps its handle.
void DestroyBuffer(DeviceWorker& worker, WGPUBuffer buffer);
void DestroyTexture(DeviceWorker& worker, WGPUTexture texture);

// ---- Wait, then direct: every job posted before the release runs before the queue goes.
void ReleaseQueue(DeviceWorker& worker, zplatform::gpu::QueueHandle queue);
// (The device's own release is ReleaseDevice in device_lost.h.)

// ---- Canvas frames.
// The views made from a canvas frame's texture before its present. The present releases the
// views listed at that moment; a view record released before the present takes its view out of
// the list and releases it itself; one released after the present releases nothing. So every
// view is released exactly once, whichever comes first. Script thread only.
class CanvasFrameViews {
 public:
  // A new view of the frame's texture; the list does not own it (its record does).
  void Add(WGPUTextureView view);
  bool presented() const { return presented_; }
  // The present: marks the frame presented and hands over the listed views, which the present
  // now owns and releases.
  FrameViews TakeForPresent();
  size_t size() const { return views_.size(); }

 private:
  friend void ReleaseViewRecord(zplatform::gpu::TextureViewHandle view, CanvasFrameViews* frame);
  friend void ReleaseTextureRecord(DeviceWorker& worker, zplatform::gpu::TextureHandle texture,
                                   zplatform::gpu::TextureViewHandle default_view,
                                   CanvasFrameViews* frame);
  // True when the view was listed (and is now taken out).
  bool Remove(WGPUTextureView view);

  SmallList<WGPUTextureView, kFrameViewsInline> views_;
  bool presented_ = false;
};

// The release of a GPUTextureView record; `frame` is its canvas link, or null.
void ReleaseViewRecord(zplatform::gpu::TextureViewHandle view, CanvasFrameViews* frame);
// The release of a GPUTexture record with its default view (empty when never made); `frame` is
// its canvas link, or null. A presented frame's texture and views were released by the present.
void ReleaseTextureRecord(DeviceWorker& worker, zplatform::gpu::TextureHandle texture,
                          zplatform::gpu::TextureViewHandle default_view, CanvasFrameViews* frame);

}  // namespace kestrine
