// Replies, error scopes, uncaptured errors, map replies through the reply area, the device's
// loss and the shared buffer's hello, on the Null back end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>

#include "host/src/wire/opcodes.h"
#include "platform/gpu/string_view.h"
#include "host/src/wire/testing/wire_fixture.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

// Map replies are tested without an asynchronous map: the buffers are mapped from creation, and a
// MapDone pushed by hand takes the place of the callback. The tests call Pump themselves and
// compare the JSON texts that the recording page collected.
class WireRepliesTest : public WireFixture {
 protected:
  // A buffer mapped at creation holding `bytes` bytes of value `fill`.
  zplatform::gpu::BufferHandle MappedBuffer(uint64_t bytes, uint8_t fill) {
    // WebGPU wants the size of a buffer mapped at creation to be a multiple of 4, so the sizes
    // passed in must be too.
    WGPUBufferDescriptor desc{};
    desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    desc.size = bytes;
    desc.mappedAtCreation = true;
    zplatform::gpu::BufferHandle buffer(wgpuDeviceCreateBuffer(device_.get(), &desc));
    std::memset(wgpuBufferGetMappedRange(buffer.get(), 0, bytes), fill, bytes);
    return buffer;
  }

  // A map reply for a buffer of `bytes` bytes, pumped; the reply's text.
  std::string MapReply(uint32_t token, uint64_t bytes, uint8_t fill = 7, bool shadow = false) {
    // The token has to be pending before its MapDone is pumped, or PumpMap would post nothing.
    wire_->TrackMap(token, MappedBuffer(bytes, fill), 0, bytes, shadow);
    wire_->callback_queue()->Push(MapDone{token, std::nullopt});
    wire_->Pump();
    std::vector<std::string> posts = page_->Take();
    // Earlier posts that were not yet taken are discarded here; only the last text is returned.
    return posts.empty() ? "" : posts.back();
  }

  // Stores the number of replies the page has taken, not a number of bytes.
  void Ack(uint32_t count) { page_->region->PageStoreWord(kHReplyAck, count); }
};

TEST_F(WireRepliesTest, MapRepliesGoThroughTheReplyArea) {
  EXPECT_EQ(MapReply(1, 8), R"({"t":"map","k":1,"o":0,"n":8})");
  Ack(1);
  // Placed directly behind the first 8 bytes, so it fills offsets 8 to 107. The checks below read
  // both ends and the first byte after them.
  EXPECT_EQ(MapReply(2, 100, 9), R"({"t":"map","k":2,"o":8,"n":100})");
  const std::byte* reply = page_->region->PageBytes().data() + wire_->layout().reply_offset();
  EXPECT_EQ(reply[8], std::byte{9});
  EXPECT_EQ(reply[107], std::byte{9});
  EXPECT_EQ(reply[108], std::byte{0});
  Ack(2);
  // A reply of the whole area's size fits only at offset 0, over both earlier replies, which is
  // why they are acknowledged first.
  EXPECT_EQ(MapReply(3, kReplyBytes), R"({"t":"map","k":3,"o":0,"n":16777216})");
  Ack(3);
  // Four bytes more than the area holds, so it goes big even though everything is acknowledged.
  EXPECT_EQ(MapReply(4, kReplyBytes + 4), R"({"t":"map","k":4,"big":16777220})");
  // The buffer has 64 bytes, yet the shadow reply reports none.
  EXPECT_EQ(MapReply(5, 64, 1, /*shadow=*/true), R"({"t":"map","k":5,"o":0,"n":0})");
  wire_->callback_queue()->Push(MapDone{99, std::nullopt});  // no longer pending: nothing
  wire_->Pump();
  EXPECT_TRUE(page_->Take().empty());
}

TEST_F(WireRepliesTest, AReplyOverlappingUnreadBytesGoesBig) {
  // 10 MiB of the 16 MiB area are taken and stay unacknowledged, leaving 6 MiB behind them, too
  // little for the next 8 MiB.
  EXPECT_EQ(MapReply(1, 10 << 20), R"({"t":"map","k":1,"o":0,"n":10485760})");
  // Would wrap to 0 over the first reply, which the page has not acknowledged.
  EXPECT_EQ(MapReply(2, 8 << 20), R"({"t":"map","k":2,"big":8388608})");
  Ack(1);
  // The same size now wraps to offset 0, since the first reply has been acknowledged.
  EXPECT_EQ(MapReply(3, 8 << 20), R"({"t":"map","k":3,"o":0,"n":8388608})");
  // A new document counts from 0 again.
  ASSERT_TRUE(wire_->ShareBuffer().ok());
  page_->Take();
  // With the count back at 0, the 8 MiB reply placed before the hello must no longer block offset
  // 0.
  Ack(0);
  EXPECT_EQ(MapReply(4, 8 << 20), R"({"t":"map","k":4,"o":0,"n":8388608})");
}

TEST_F(WireRepliesTest, AFailedMapAnswersWithItsText) {
  wire_->TrackMap(3, MappedBuffer(16, 0), 0, 16, false);
  // The error text goes to the page as "e", without offset or length.
  wire_->callback_queue()->Push(MapDone{3, "the map was aborted"});
  wire_->Pump();
  EXPECT_EQ(page_->Take(),
            std::vector<std::string>{R"({"t":"map","k":3,"e":"the map was aborted"})"});
}

TEST_F(WireRepliesTest, ScopesCatchTheFirstErrorOfTheirClass) {
  // Filter 0 is the outer scope and filter 1 the inner one, so the first pop below answers for
  // class 1.
  Put(Record(kOpPushScope, {0}));
  Put(Record(kOpPushScope, {1}));
  // The pushes must be decoded before ReportError is called directly, or the errors would find no
  // scope.
  Flush();
  wire_->ReportError("first");
  // The outer scope already holds "first", so this one is dropped and does not become an
  // uncaptured error.
  wire_->ReportError("second");
  // No class is passed: the text alone makes it class 1, in capitals too.
  wire_->ReportError("texture allocation: OUT OF MEMORY");
  // Dropped as well, because the inner scope has caught its error. The expected posts therefore
  // contain no "err" message.
  wire_->ReportError("quiet", 1);
  Put(Record(kOpPopScope, {1}));
  Put(Record(kOpPopScope, {2}));
  // Both scopes are gone by now, so this pop meets an empty stack.
  Put(Record(kOpPopScope, {3}));
  Put(Record(kOpPushScope, {2}));
  Put(Record(kOpPopScope, {4}));
  Flush();
  EXPECT_EQ(page_->Take(),
            (std::vector<std::string>{
                R"({"t":"scope","k":1,"m":"texture allocation: OUT OF MEMORY","c":1})",
                R"({"t":"scope","k":2,"m":"first","c":0})",
                R"({"t":"scope","k":3,"m":"popErrorScope: empty stack","c":0})",
                R"({"t":"scope","k":4,"m":null})"}));
}

TEST_F(WireRepliesTest, ThePopWaitsForItsJobAndAFailedJobsErrorComesFirst) {
  // The job needs a worker: run inside StartPipeJob it would wait for a latch that this thread
  // releases only later.
  Build({{"ZANTREL_WIRE_PIPES", "1"}});
  std::latch release(1);
  Put(Record(kOpPushScope, {0}));
  Flush();
  wire_->StartPipeJob(50, [&release] {
    release.wait();
    PipeJobResult result;
    result.kind = PipeJobKind::kRenderPipeline;
    result.error = "job failed";
    return result;
  });
  // Recorded behind the job in the same scope. The job's error must still win, although it becomes
  // known later.
  wire_->ReportError("recorded later");
  Put(Record(kOpPopScope, {8}));
  Flush();
  wire_->Pump();
  // The pop has been decoded, but the job still runs, so no answer may be out.
  EXPECT_TRUE(page_->Take().empty());
  // Read before the latch opens, so that the wake caused by the job cannot be missed.
  const uint32_t wakes = wakes_.load();
  release.count_down();
  wire_->AwaitPipeJob(50);  // the job is done once this returns
  // AwaitPipeJob can return between the job's Set and its Push, so the wake is awaited before
  // pumping.
  WaitForWakeAfter(wakes);
  // AwaitPipeJob goes by the result's kind, so even a failed job leaves a slot of the pipeline
  // type.
  EXPECT_TRUE(std::holds_alternative<zplatform::gpu::RenderPipelineHandle>(wire_->Slot(50)));
  wire_->Pump();
  EXPECT_EQ(page_->Take(),
            std::vector<std::string>{R"({"t":"scope","k":8,"m":"job failed","c":0})"});
}

TEST_F(WireRepliesTest, AnUnscopedFailedJobIsUncaptured) {
  // No scope is open, so the job goes to the unscoped list, and its error is posted by the pump,
  // not by StartPipeJob.
  wire_->StartPipeJob(51, [] {
    PipeJobResult result;
    result.error = "module failed";
    return result;
  });
  EXPECT_EQ(wire_->unscoped_job_count(), 1u);
  wire_->Pump();
  EXPECT_EQ(Errors(), std::vector<std::string>{"module failed"});
  EXPECT_EQ(wire_->unscoped_job_count(), 0u);
}

TEST_F(WireRepliesTest, ReleasesWaitForTheJobsThatUseTheObject) {
  // A worker is needed here too, as the job blocks until the latch opens.
  Build({{"ZANTREL_WIRE_PIPES", "1"}});
  std::latch release(1);
  wire_->StartPipeJob(52, [&release] {
    release.wait();
    return PipeJobResult{};
  });
  const WireSlot& pending = wire_->Slot(52);
  // A shared pointer of its own, so the test can wait on the job directly and leave the slot
  // pending.
  auto job = std::get<PendingSlot>(pending).job;
  // TakeSlot empties the table entry, so the deferred list is now the only owner of this handle.
  wire_->ReleaseWhenJobsDone(wire_->TakeSlot(kBufferId), {job});
  EXPECT_EQ(wire_->deferred_release_count(), 1u);
  wire_->Pump();
  // The job still runs, so the pump must leave the release waiting.
  EXPECT_EQ(wire_->deferred_release_count(), 1u);
  const uint32_t wakes = wakes_.load();
  release.count_down();
  job->Wait();
  // The release happens only when PipeJobDone is pumped, and that event is pushed after Wait can
  // already return.
  WaitForWakeAfter(wakes);
  wire_->Pump();
  EXPECT_EQ(wire_->deferred_release_count(), 0u);
  wire_->ReleaseWhenJobsDone(wire_->TakeSlot(kSamplerId), {job});  // done: at once
  EXPECT_EQ(wire_->deferred_release_count(), 0u);
}

TEST_F(WireRepliesTest, UncapturedErrorsStopAfter200AndPrintTheFirstOnesEscaped) {
  Build({{"ZANTREL_WIRE_PIPES", "0"}, {"ZANTREL_WIRE_ERRORS", "2"}});
  ::testing::internal::CaptureStderr();
  wire_->ReportError("line one\n[host] forged\x1b[0m");
  // 200 more reports make 201 in all, one above the limit of 200 posts.
  for (int i = 1; i < 201; ++i) wire_->ReportError("again");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // With a limit of 2 only the first two errors are printed. The line break and the escape
  // character appear in escaped form, so the message cannot start a line of its own.
  EXPECT_EQ(err,
            "[wire] uncaptured: line one\\n[host] forged\\u{001B}[0m\n"
            "[wire] uncaptured: again\n");
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 200u);
  EXPECT_EQ(errors.front(), "line one\n[host] forged\x1b[0m");  // the page's text unchanged
  // Errors past the limit return before the count is raised, so it stays at 200.
  EXPECT_EQ(wire_->uncaptured_count(), 200u);
  ASSERT_TRUE(wire_->ShareBuffer().ok());  // a new document does not reset the count
  wire_->ReportError("after hello");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(WireRepliesTest, NoErrorLinesWithALimitOfZero) {
  Build({{"ZANTREL_WIRE_PIPES", "0"}, {"ZANTREL_WIRE_ERRORS", "0"}});
  ::testing::internal::CaptureStderr();
  // The limit of 0 silences stderr only; the page still receives the error.
  wire_->ReportError("silent");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Errors(), std::vector<std::string>{"silent"});
}

TEST_F(WireRepliesTest, ADestroyedDeviceIsReportedLost) {
  ::testing::internal::CaptureStderr();
  // The loss reaches the page and stderr only through the pump, which also sets device_lost.
  wgpuDeviceDestroy(device_.get());
  wire_->Pump();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // rfind at position 0 tests for a prefix; the rest of the line is the implementation's own text.
  EXPECT_EQ(err.rfind("[wire] device lost (destroyed): ", 0), 0u) << err;
  EXPECT_TRUE(wire_->device_lost());
  const std::vector<std::string> posts = page_->Take();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].rfind(R"({"t":"lost","reason":"destroyed","m":)", 0), 0u) << posts[0];
}

TEST_F(WireRepliesTest, ALossForAnotherReasonIsUnknown) {
  ::testing::internal::CaptureStderr();
  // The line break in the message lets the test see whether stderr gets it escaped.
  wgpuDeviceForceLoss(device_.get(), WGPUDeviceLostReason_Unknown,
                      zplatform::gpu::ToWgpuStringView("gone\n[host] forged"));
  wire_->Pump();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[wire] device lost (unknown): "), std::string::npos) << err;
  EXPECT_EQ(err.find("\n[host] forged"), std::string::npos) << err;  // escaped on stderr
  const std::vector<std::string> posts = page_->Take();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].rfind(R"({"t":"lost","reason":"unknown","m":)", 0), 0u) << posts[0];
}

TEST_F(WireRepliesTest, TheImplementationsOutOfMemoryIsClassOneWhateverItsText) {
  // The device's hook hands the error to the capture open on this thread.
  std::optional<zwebgpu::ImplError> error;
  {
    // While this capture is open the injected error lands in it, so the test can hand it to
    // ReportImplError itself.
    zwebgpu::ErrorCapture capture;
    wgpuDeviceInjectError(device_.get(), WGPUErrorType_OutOfMemory,
                          zplatform::gpu::ToWgpuStringView("allocation refused"));
    error = capture.Take();
  }
  ASSERT_TRUE(error.has_value());
  // The scope of class 0 lies outside and must stay empty: the error belongs to class 1 because of
  // its type, though its text does not mention memory.
  Put(Record(kOpPushScope, {0}));
  Put(Record(kOpPushScope, {1}));
  Flush();
  wire_->ReportImplError(*error);
  Put(Record(kOpPopScope, {1}));
  Put(Record(kOpPopScope, {2}));
  Flush();
  const std::vector<std::string> posts = page_->Take();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[0].find(R"("c":1)"), std::string::npos) << posts[0];
  EXPECT_NE(posts[0].find("allocation refused"), std::string::npos) << posts[0];
  // The outer scope reports null, so the error was caught once only.
  EXPECT_EQ(posts[1], R"({"t":"scope","k":2,"m":null})");
}

TEST_F(WireRepliesTest, HelloResetsTheDecodeStateAndPostsTheSameBuffer) {
  Put(Record(kOpSelect, {0}));
  Flush();
  // The tick and done words are made non-zero first, so that their reset by the hello can be seen.
  wire_->StoreTickWord(9);
  ASSERT_EQ(page_->region->PageLoadWord(kHDone), 2u);
  ASSERT_TRUE(wire_->ShareBuffer().ok());
  EXPECT_EQ(page_->region->PageLoadWord(kHDone), 0u);
  EXPECT_EQ(page_->region->PageLoadWord(kHTick), 0u);
  EXPECT_EQ(wire_->read_pos(), kRingStart);
  // The second hello creates no new buffer: it posts the existing one again, hence one creation
  // and two equal posts.
  EXPECT_EQ(page_->creates, 1);
  ASSERT_EQ(page_->region_posts.size(), 2u);
  EXPECT_EQ(page_->region_posts[1], page_->region_posts[0]);

  // From here the page counts as off the allowed origin: the hello must fail with its own text,
  // and no third buffer post may follow.
  page_->allowed = false;
  Put(Record(kOpSelect, {0}));
  wire_->Decode(2, 0);
  const zb::Status off = wire_->ShareBuffer();
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().message, "hello from a document off the allowed origin: no shared buffer");
  EXPECT_EQ(page_->region->PageLoadWord(kHDone), 0u);
  EXPECT_EQ(page_->region_posts.size(), 2u);
}

// Uses a page and a wire of its own, so that the very first creation of the buffer can be made to
// fail.
TEST_F(WireRepliesTest, ShareBufferFailuresKeepTheirTexts) {
  auto page = std::make_shared<RecordingPage>();
  page->create_error = "no memory";
  WireArgs args;
  args.page = page;
  args.env = MapEnv({{"ZANTREL_WIRE_PIPES", "0"}});
  std::unique_ptr<Wire> wire = Wire::New(std::move(args));
  zb::Status status = wire->ShareBuffer();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "CreateSharedBuffer 100663552: no memory");
  // With the creation error gone, the second call gets as far as posting and fails there. The
  // final count of 2 shows that a failed creation is tried again.
  page->create_error.reset();
  page->post_error = "the view is gone";
  status = wire->ShareBuffer();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "PostSharedBufferToScript: the view is gone");
  EXPECT_EQ(page->creates, 2);
}

TEST_F(WireRepliesTest, TheRingClampIsSaidOnce) {
  ::testing::internal::CaptureStderr();
  WireArgs args;
  args.page = page_;
  // One MiB above the largest accepted ring.
  args.ring_mib = 16384;
  args.env = MapEnv({{"ZANTREL_WIRE_PIPES", "0"}});
  std::unique_ptr<Wire> wire = Wire::New(std::move(args));
  // Comparing the whole output, not searching in it, proves that the line is printed exactly once.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[wire] --wire-ring clamped to 16383 MiB\n");
  EXPECT_EQ(wire->layout().ring_bytes, 16383 * kMiB);
}

}  // namespace
}  // namespace zantrel_host::wire
