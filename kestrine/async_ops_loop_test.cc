// The asynchronous operations with the script runtime's event loop, over the fake WebGPU
// functions: while a work-done or a map is pending the loop is not idle (and sleeps instead of
// spinning), and the promise settles on the script thread once the implementation's callback
// has fired on the device thread.
#include <gtest/gtest.h>
#include <v8-isolate.h>
#include <v8-primitive.h>
#include <v8-promise.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kestrine/async_ops.h"
#include "kestrine/worker.h"
#include "kestrine/worker_fake/fake_webgpu.h"
#include "kestrine/messages.h"
#include "kestrine/worker_testing.h"
#include "runtime/async_op.h"
#include "runtime/op_error.h"
#include "runtime/runtime.h"
#include "runtime/v8_process.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;

class AsyncOpsLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zrt::StartV8();
    auto made = zrt::Runtime::Create({});
    ASSERT_TRUE(made.ok()) << made.error().Text();
    runtime_ = std::move(made).value();
    fake::Reset();
    queue_ = fake::NewQueue();
    worker_ = DeviceWorker::Start({tasks_, InstancePoll(fake::NewInstance())});
    worker_->error_sink().SetDeviceObject(std::make_shared<testing::RecordingTarget>(&script_));
  }

  void TearDown() override {
    worker_.reset();
    promise_.Reset();
    runtime_.reset();
    fake::Reset();
  }

  // A promise of the runtime and the token that settles it.
  zrt::PendingPromise MakePending() {
    zrt::Runtime::Scope scope(*runtime_);
    v8::Local<v8::Promise> promise;
    zrt::PendingPromise pending = runtime_->loop().CreatePending(&promise);
    promise_.Reset(runtime_->isolate(), promise);
    return pending;
  }

  v8::Promise::PromiseState PromiseState() {
    zrt::Runtime::Scope scope(*runtime_);
    return promise_.Get(runtime_->isolate())->State();
  }

  std::string RejectionMessage() {
    zrt::Runtime::Scope scope(*runtime_);
    v8::Local<v8::Value> reason = promise_.Get(runtime_->isolate())->Result();
    v8::String::Utf8Value text(runtime_->isolate(), reason);
    return *text ? *text : "";
  }

  // The GPU finishes a little later, from another thread; the loop has to sleep until then.
  void FinishGpuSoon() {
    opener_ = std::jthread([] {
      std::this_thread::sleep_for(30ms);
      fake::SetGpuBusy(false);
    });
  }

  std::unique_ptr<zrt::Runtime> runtime_;
  std::shared_ptr<ScriptTaskQueue> tasks_ = std::make_shared<ScriptTaskQueue>();
  testing::ScriptSide script_;
  WGPUQueue queue_ = nullptr;
  std::shared_ptr<DeviceWorker> worker_;
  v8::Global<v8::Promise> promise_;
  std::jthread opener_;
};

TEST_F(AsyncOpsLoopTest, APendingWorkDoneKeepsTheLoopBusyAndSettlesOnTheScriptThread) {
  fake::SetGpuBusy(true);
  std::thread::id settled_on;
  OnSubmittedWorkDone(*worker_, queue_,
                      [pending = MakePending(), &settled_on](WorkDoneResult result) mutable {
                        std::move(pending).Settle([result, &settled_on](zrt::Settlement& s) {
                          settled_on = std::this_thread::get_id();
                          if (result) {
                            s.Reject(zrt::OpError::Generic(*result));
                          } else {
                            s.Resolve(v8::Undefined(s.isolate()));
                          }
                        });
                      });
  auto turn = runtime_->PollOnce();
  ASSERT_TRUE(turn.ok());
  EXPECT_EQ(*turn, zrt::LoopState::kPending);

  FinishGpuSoon();
  auto end = runtime_->RunUntilIdle();
  ASSERT_TRUE(end.ok()) << end.error().Text();
  EXPECT_EQ(*end, zrt::LoopState::kIdle);
  EXPECT_EQ(settled_on, std::this_thread::get_id());
  EXPECT_EQ(PromiseState(), v8::Promise::kFulfilled);
}

TEST_F(AsyncOpsLoopTest, AMapSettlesItsBufferOnTheScriptThread) {
  fake::SetGpuBusy(true);
  BufferMapping mapping;
  MapAsync(*worker_, fake::NewBuffer(), mapping, 2, 0, std::nullopt,
           [pending = MakePending(), &mapping](MapAsyncResult result) mutable {
             std::move(pending).Settle([result, &mapping](zrt::Settlement& s) {
               FinishMapAsync(result, MapMode::kWrite, mapping);
               if (result) {
                 s.Reject(zrt::OpError::Dom("OperationError", result->message));
               } else {
                 s.Resolve(v8::Undefined(s.isolate()));
               }
             });
           });
  EXPECT_EQ(mapping.state, MapState::kPending);
  FinishGpuSoon();
  auto end = runtime_->RunUntilIdle();
  ASSERT_TRUE(end.ok()) << end.error().Text();
  EXPECT_EQ(PromiseState(), v8::Promise::kFulfilled);
  EXPECT_EQ(mapping.state, MapState::kMapped);
  EXPECT_EQ(mapping.mode, MapMode::kWrite);
}

TEST_F(AsyncOpsLoopTest, AnOperationCancelledByTheEndOfTheDeviceThreadRejects) {
  fake::SetGpuBusy(true);
  OnSubmittedWorkDone(*worker_, queue_, [pending = MakePending()](WorkDoneResult result) mutable {
    std::move(pending).Settle([result](zrt::Settlement& s) {
      if (result) {
        s.Reject(zrt::OpError::Generic(*result));
      } else {
        s.Resolve(v8::Undefined(s.isolate()));
      }
    });
  });
  worker_.reset();  // the thread ends; nothing will poll for the operation any more
  // Nobody handles the rejection here, so the loop reports it.
  auto end = runtime_->RunUntilIdle();
  ASSERT_FALSE(end.ok());
  EXPECT_NE(end.error().message.find(msg::kOneshotCanceled), std::string::npos);
  EXPECT_EQ(PromiseState(), v8::Promise::kRejected);
  EXPECT_NE(RejectionMessage().find(msg::kOneshotCanceled), std::string::npos);
}

}  // namespace
}  // namespace kestrine
