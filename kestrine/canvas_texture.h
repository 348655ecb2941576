// One canvas frame's texture as the binding's records share it: the canvas's current frame, the
// frame's `GPUTexture` record and the record of every view made from that texture before the
// frame's present each hold a `std::shared_ptr<CanvasTexture>` (their canvas link).
//
// A frame's texture and the views listed here are released by the frame's present (a window
// surface's posted present job, or the host canvas's present), which adopts the references the
// records hold. From the present on, a record's own raw handle must not reach the WebGPU
// implementation again: every operation that hands a texture or a view of a record with a canvas
// link to the implementation goes through `TextureForUse` / `ViewForUse`, which give the
// stand-in labelled "canvas texture used after present" once the frame is presented. The
// implementation holds the stand-in as invalid, so the use fails its validation with an error
// that names that label. This includes GPUTexture.destroy.
//
// The views list and its release rule are those of CanvasFrameViews (release.h): the texture
// family appends each view it makes of a linked texture (the default view included) with
// `views().Add`, and releases its view and texture records with ReleaseViewRecord and
// ReleaseTextureRecord passing `&views()`.
//
// Script thread only.
#pragma once

#include <memory>
#include <vector>

#include "kestrine/release.h"
#include "platform/gpu/handle.h"

namespace kestrine {

class DeviceWorker;

class CanvasTexture {
 public:
  // `device` gets an added reference, for the stand-in.
  CanvasTexture(std::shared_ptr<DeviceWorker> worker, WGPUDevice device);
  CanvasTexture(const CanvasTexture&) = delete;
  CanvasTexture& operator=(const CanvasTexture&) = delete;
  // Releases the stand-in, when one was made, through the device thread's route (the view, then
  // the texture). Listed views are not released here: the present released them, or, for a
  // frame never presented, the records that held them did.
  ~CanvasTexture();

  DeviceWorker& worker() const { return *worker_; }
  const std::shared_ptr<DeviceWorker>& shared_worker() const { return worker_; }
  CanvasFrameViews& views() { return views_; }
  bool presented() const { return views_.presented(); }

  // The present: marks the frame presented and hands over the listed views, now owned by the
  // caller, which releases them.
  FrameViews TakeForPresent() {
    return views_.TakeForPresent();
  }

  // The stand-in after the present, made on first use and kept: the same objects every time.
  WGPUTexture StandInTexture();
  WGPUTextureView StandInView();
  bool stand_in_made() const { return static_cast<bool>(stand_in_texture_); }

 private:
  void MakeStandIn();

  std::shared_ptr<DeviceWorker> worker_;
  zplatform::gpu::DeviceHandle device_;
  CanvasFrameViews views_;
  zplatform::gpu::TextureHandle stand_in_texture_;
  zplatform::gpu::TextureViewHandle stand_in_view_;
};

// A new frame's CanvasTexture. Every canvas frame makes one and a collection frees them by the
// hundred, so its storage (with the shared count's) comes from the thread's pooled record storage
// instead of the allocator.
std::shared_ptr<CanvasTexture> MakeCanvasTexture(std::shared_ptr<DeviceWorker> worker,
                                                 WGPUDevice device);

// What an operation hands the implementation for a texture (or view) whose record has the canvas
// link `canvas` (null: no link): the record's own object until the frame's present, the stand-in
// afterwards.
WGPUTexture TextureForUse(CanvasTexture* canvas, WGPUTexture texture);
WGPUTextureView ViewForUse(CanvasTexture* canvas, WGPUTextureView view);

}  // namespace kestrine
