/*
 * Tests the waits against real futures of a Null device, and the shared ownership in PendingReply
 * without any device. The fixture makes a device and its queue; WorkDoneFuture registers a
 * callback that counts its runs in a PendingReply, so a test can tell whether and when the library
 * called back.
 */
#include "platform/gpu/future_wait.h"

#include <gtest/gtest.h>

#include "platform/gpu/messages.h"
#include "platform/gpu/null_backend_fixture.h"

namespace zplatform::gpu {
namespace {

struct WorkDone {
  int calls = 0;
  WGPUQueueWorkDoneStatus status = WGPUQueueWorkDoneStatus_Force32;
};

void OnWorkDone(WGPUQueueWorkDoneStatus status, WGPUStringView /*message*/, void* userdata1,
                void* /*userdata2*/) {
  auto reply = PendingReply<WorkDone>::FromLibrary(userdata1);
  ++reply->calls;
  reply->status = status;
}

class FutureWaitTest : public NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    // An ASSERT that fails in the base SetUp only returns from that function, so the failure has
    // to be checked before its members are used.
    if (HasFatalFailure()) return;
    device_ = MakeDevice();
    ASSERT_TRUE(device_);
    queue_.reset(wgpuDeviceGetQueue(device_.get()));
  }

  WGPUFuture WorkDoneFuture(PendingReply<WorkDone>& pending) {
    WGPUQueueWorkDoneCallbackInfo info{};
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = &OnWorkDone;
    // Each call hands the library one new share, which OnWorkDone takes back when it runs.
    info.userdata1 = pending.ForLibrary();
    return wgpuQueueOnSubmittedWorkDone(queue_.get(), info);
  }

  Device device_;
  QueueHandle queue_;
};

TEST_F(FutureWaitTest, WaitRunsTheCallbackOnce) {
  PendingReply<WorkDone> pending;
  const WGPUFuture future = WorkDoneFuture(pending);
  EXPECT_EQ(pending.reply().calls, 0);  // WaitAnyOnly: nothing before the wait
  const zb::Status status = WaitFor(instance_.get(), future, kRequestTimeout);
  ASSERT_TRUE(status.ok()) << status.error().Text();
  EXPECT_EQ(pending.reply().calls, 1);
  EXPECT_EQ(pending.reply().status, WGPUQueueWorkDoneStatus_Success);
}

TEST_F(FutureWaitTest, WaitAnyNamesAFutureThatCompleted) {
  PendingReply<WorkDone> first, second;
  const WGPUFuture futures[] = {WorkDoneFuture(first), WorkDoneFuture(second)};
  auto index = WaitAny(instance_.get(), futures, kRequestTimeout);
  ASSERT_TRUE(index.ok()) << index.error().Text();
  ASSERT_LT(*index, 2u);
  // Only the future that was named is checked; the other may or may not have completed in the same
  // wait.
  EXPECT_EQ((*index == 0 ? first : second).reply().calls, 1);
}

TEST_F(FutureWaitTest, TimeoutAndRefusalAreErrors) {
  // The device-lost future stays pending while the device lives.
  const WGPUFuture lost = wgpuDeviceGetLostFuture(device_.get());
  // The 5 ms come back as the 5 in the expected message.
  const zb::Status timed_out = WaitFor(instance_.get(), lost, std::chrono::milliseconds(5));
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().kind, zb::ErrorKind::kUnavailable);
  EXPECT_EQ(timed_out.error().message, msg::WaitTimedOut(5));

  // WaitAny rejects an empty list itself, before it calls the library.
  auto none = WaitAny(instance_.get(), {}, kNoWait);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, msg::kNoFutures);

  // This library refuses a timed wait on futures of two sources.
  PendingReply<WorkDone> pending;
  // The two sources are the device's loss and the queue's work.
  const WGPUFuture mixed[] = {lost, WorkDoneFuture(pending)};
  auto refused = WaitAny(instance_.get(), mixed, std::chrono::milliseconds(5));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, zb::ErrorKind::kInternal);
  EXPECT_EQ(refused.error().message, msg::kWaitFailed);
}

// A waiter that gave up leaves the reply to the library's callback, which may still run.
TEST(PendingReplyTest, ReplyOutlivesTheWaiterUntilTheCallbackRan) {
  void* for_library = nullptr;
  {
    PendingReply<WorkDone> pending;
    for_library = pending.ForLibrary();
  }
  // The waiter's reference went with its scope, and FromLibrary deletes the library's share after
  // copying it, so `reply` is the sole owner and the count is 1.
  auto reply = PendingReply<WorkDone>::FromLibrary(for_library);
  ++reply->calls;
  EXPECT_EQ(reply->calls, 1);
  EXPECT_EQ(reply.use_count(), 1);
}

}  // namespace
}  // namespace zplatform::gpu
