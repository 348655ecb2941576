// A Wire on the Null back end with a recording page link over an in-process region: the test
// writes records as the page would, flushes, and reads what the wire posted and published.
#pragma once

#include <atomic>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/src/wire/testing/gpu_objects.h"
#include "host/src/wire/testing/recording_page.h"
#include "host/src/wire/testing/ring_writer.h"
#include "host/src/wire/wire.h"
#include "platform/gpu/null_backend_fixture.h"

namespace zantrel_host::wire::testing {

inline EnvLookup MapEnv(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

class WireFixture : public zplatform::gpu::NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    if (backend() != zplatform::gpu::Backend::kNull) {
      auto adapter = zplatform::gpu::RequestAdapter(instance_.get(), backend());
      ASSERT_TRUE(adapter.ok()) << adapter.error().Text();
      adapter_ = std::move(adapter).value();
    }
    Build({{"ZANTREL_WIRE_PIPES", "0"}});
  }

  virtual zplatform::gpu::Backend backend() const { return zplatform::gpu::Backend::kNull; }
  // What a fixture adds to the wire's arguments (an own swapchain, latency markers).
  virtual void AddArgs(WireArgs&) {}

  void TearDown() override {
    writer_.reset();
    wire_.reset();
    queue_.reset();
    device_.Close();
  }

  // A new wire with this environment, its device, a hello and the objects at ids 16-31.
  void Build(std::map<std::string, std::string> env, uint64_t ring_mib = 1) {
    writer_.reset();
    wire_.reset();
    page_ = std::make_shared<RecordingPage>();
    WireArgs args;
    args.page = page_;
    args.wake = [this] {
      wakes_.fetch_add(1, std::memory_order_release);
      wakes_.notify_all();
    };
    args.ring_mib = ring_mib;
    args.env = MapEnv(std::move(env));
    args.processors = 4;
    args.upscaler_host = upscaler_host_;
    args.frame_gen = frame_gen_;
    AddArgs(args);
    wire_ = Wire::New(std::move(args));
    zplatform::gpu::DeviceOptions options;
    options.hooks = wire_->DeviceHooks();
    device_ = MakeDevice(std::move(options));
    queue_ = zplatform::gpu::QueueHandle(wgpuDeviceGetQueue(device_.get()));
    wire_->AttachDeviceForTesting(instance_.get(), adapter_.get(), device_.get(), queue_.get(),
                                  poll_thread_);
    ASSERT_TRUE(wire_->ShareBuffer().ok());
    writer_ = std::make_unique<RingWriter>(*page_->region, wire_->layout());
    FillObjects(*wire_, device_.get(), queue_.get());
  }

  // Posts the page's total, as its flush message does.
  void Flush() { wire_->Decode(writer_->total(), 0); }
  void Put(std::initializer_list<uint32_t> words) { writer_->Put(words); }
  void Put(const std::vector<uint32_t>& words) { writer_->Put(words); }

  uint32_t Done() const { return page_->region->PageLoadWord(kHDone); }

  // The error texts the wire posted as uncaptured errors since the last call, in order.
  std::vector<std::string> Errors() {
    std::vector<std::string> out;
    for (const std::string& post : page_->Take()) {
      const Json json = Json::parse(post);
      if (json["t"] == "err") out.push_back(json["m"].get<std::string>());
    }
    return out;
  }

  zplatform::gpu::Device device_;
  zplatform::gpu::QueueHandle queue_;
  // Returns once the wire has woken its loop since `seen` was read from wakes_: a worker queues
  // its event after publishing its result, so a result alone does not mean the event is there.
  void WaitForWakeAfter(uint32_t seen) {
    while (wakes_.load(std::memory_order_acquire) == seen) wakes_.wait(seen);
  }

  // Pumps until the page has been posted `n` messages in all, waiting for the wakes of
  // "wire-poll" and the workers in between.
  std::vector<std::string> AwaitPosts(size_t n) {
    std::vector<std::string> posts = page_->Take();
    while (posts.size() < n) {
      const uint32_t seen = wakes_.load(std::memory_order_acquire);
      wire_->Pump();
      for (std::string& post : page_->Take()) posts.push_back(std::move(post));
      if (posts.size() < n) WaitForWakeAfter(seen);
    }
    return posts;
  }

  std::atomic<uint32_t> wakes_{0};
  // False: the wire keeps its futures (Wire::TakeUnpolledFutures) and the test waits on them.
  bool poll_thread_ = true;
  // The vendor objects the next Build hands the wire (none by default).
  std::shared_ptr<UpscalerHost> upscaler_host_;
  std::shared_ptr<FrameGen> frame_gen_;
  std::shared_ptr<RecordingPage> page_;
  std::unique_ptr<Wire> wire_;
  std::unique_ptr<RingWriter> writer_;
};

}  // namespace zantrel_host::wire::testing
