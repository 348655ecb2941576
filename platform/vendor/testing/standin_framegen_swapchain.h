// The frame-generation stand-in's swap chain: a present target of its own over an inner one (the
// host's wrapped target, or one its factory made). It hands out back buffers of its own; Present
// only queues the frame, and a presenter thread of its own shows each queued frame on the inner
// target: with generation on, first an in-between frame the dispatch callback makes, then the real
// one, each through the present callback; with generation off, the real one only.
//
// Threads: once made, only the presenter thread presents on, resizes or takes buffers of the inner
// target. Everything else is called by one game thread at a time; the statistics of the inner
// target may be read from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vendor/abi/zv_ffx.h"
#include "platform/vendor/abi/zv_present.h"

namespace zstandin {

// What a frame-generation configuration hands the swap chain; each queued frame keeps the one
// current at its Present.
struct FramegenBinding {
  const void* owner = nullptr;  // the frame-generation context that configured it
  ZvFfxPresentCallback present = nullptr;
  void* present_data = nullptr;
  ZvFfxFramegenCallback generate = nullptr;
  void* generate_data = nullptr;
  bool enabled = false;
  uint64_t frame_id = 0;
};

class FramegenSwapchain : public ZvPresentTarget {
 public:
  // Told of each Present on the calling thread (the provider's call log).
  using PresentLog = void (*)(uint32_t sync_interval);

  // Takes over the caller's reference to `inner`; `device` is the game queue's. One reference,
  // the caller's; null, the reference to `inner` still the caller's, when its back buffers or
  // thread cannot be made.
  static FramegenSwapchain* Create(ZvPresentTarget* inner, const ZvDevice& device,
                                   PresentLog log = nullptr);
  // Whether `object` is one of these (a frame-generation configuration names its swap chain).
  static FramegenSwapchain* From(ZvPresentTarget* object);

  uint32_t AddRef();
  uint32_t Release();

  // Binds the callbacks for the frames presented from now on.
  void Configure(const FramegenBinding& binding);
  // Drops `owner`'s binding and waits until no frame can call it any more.
  void Detach(const void* owner);
  // Returns when the queue is empty and no callback runs.
  void WaitIdle();
  // Shows what is queued and joins the presenter thread; Present and ResizeBuffers fail after.
  void Stop();

  // The present-target interface.
  uint32_t BufferCount();
  void Size(uint32_t* width, uint32_t* height);
  WGPUTextureFormat Format();
  WGPUDevice Device() const { return device_; }
  int32_t TearingSupport() const { return tearing_; }
  ZvResult GetBuffer(uint32_t index, WGPUTexture* out);
  uint32_t CurrentBufferIndex();
  ZvResult Present(uint32_t sync_interval, uint32_t flags);
  ZvResult ResizeBuffers(uint32_t count, uint32_t width, uint32_t height);
  ZvResult SetMaximumFrameLatency(uint32_t latency);
  uint32_t MaximumFrameLatency() const { return max_latency_; }
  int32_t FrameLatencyFd() const { return latency_fd_; }
  ZvResult LastPresentCount(uint32_t* out);
  ZvResult FrameStatistics(ZvFrameStatistics* out);
  const char* LastFailure();

 private:
  struct Job {
    bool resize = false;
    uint32_t index = 0;  // own back buffer of a frame
    uint32_t sync_interval = 0;
    uint32_t flags = 0;
    FramegenBinding binding;
    uint32_t count = 0, width = 0, height = 0;  // a resize's arguments
  };

  FramegenSwapchain(ZvPresentTarget* inner, const ZvDevice& device, PresentLog log);
  ~FramegenSwapchain();

  // Own back buffers and the in-between frame's texture after the inner target's; under mutex_.
  bool MakeBuffersLocked();
  ZvResult Fail(std::string text);
  // Waits for room and appends; false once stopped.
  bool Queue(const Job& job);

  // Presenter thread.
  void PresenterMain(std::stop_token stop);
  void ShowFrame(const Job& job);
  // Copies `source` into the inner target's current buffer (through the present callback when
  // bound), submits `encoder` and presents the inner target.
  bool Show(WGPUCommandEncoder encoder, WGPUTexture source, bool generated, const Job& job);
  void Resize(const Job& job);
  void PresenterFailure(const char* call);

  ZvPresentTarget* const inner_;
  WGPUDevice device_;
  WGPUQueue queue_;
  PresentLog log_;
  int32_t tearing_ = 0;
  int latency_fd_ = -1;
  uint32_t max_latency_ = 1;  // game thread
  uint32_t references_ = 1;   // guarded by mutex_
  uint32_t current_ = 0;      // game thread: the buffer the game renders next
  std::string reported_failure_;  // game thread: what LastFailure answers

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;    // guarded by mutex_; the front stays until it is done
  bool busy_ = false;       // guarded by mutex_: the presenter works on the front job
  bool stopping_ = false;   // guarded by mutex_
  size_t capacity_ = 1;     // guarded by mutex_: frames queued at most
  FramegenBinding binding_;  // guarded by mutex_
  std::vector<WGPUTexture> buffers_;  // guarded by mutex_
  WGPUTexture generated_ = nullptr;   // guarded by mutex_
  uint32_t width_ = 0, height_ = 0;   // guarded by mutex_
  WGPUTextureFormat format_{};        // guarded by mutex_
  std::string failure_;     // guarded by mutex_: the presenter's last failure, until reported
  ZvResult resize_result_ = ZV_OK;  // guarded by mutex_

  std::jthread presenter_;  // last: stopped before the rest goes
};

}  // namespace zstandin
