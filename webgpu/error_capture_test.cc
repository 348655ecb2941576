// The thread-local error capture and the join of an error's texts.
#include "webgpu/error_capture.h"

#include <gtest/gtest.h>

#include <string_view>
#include <thread>

namespace zwebgpu {
namespace {

TEST(ErrorChainTest, JoinsTheTextsOfAnErrorAndItsSources) {
  const std::string_view three[] = {"outer", "middle", "root"};
  EXPECT_EQ(FormatErrorChain(three), "outer: middle: root");
  // The literal takes the single-text overload, which passes a span of one empty text, so the join
  // is empty and the fallback comes back.
  EXPECT_EQ(FormatErrorChain(""), "validation error");
  EXPECT_EQ(FormatErrorChain("only"), "only");
}

TEST(ErrorCaptureTest, TheInnermostCaptureOfTheThreadKeepsTheFirstError) {
  EXPECT_FALSE(ErrorCapture::Offer(WGPUErrorType_Validation, "nobody listens"));
  ErrorCapture outer;
  {
    ErrorCapture inner;
    EXPECT_TRUE(ErrorCapture::Offer(WGPUErrorType_Validation, "first"));
    // True means a capture was open, though this second error is dropped.
    EXPECT_TRUE(ErrorCapture::Offer(WGPUErrorType_Internal, "second"));
    std::optional<ImplError> taken = inner.Take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->message, "first");
    // The first Take emptied the slot.
    EXPECT_EQ(inner.Take(), std::nullopt);
  }
  // The end of inner's scope made outer innermost again, still empty because "first" went to
  // inner.
  EXPECT_TRUE(ErrorCapture::Offer(WGPUErrorType_OutOfMemory, "outer"));
  EXPECT_EQ(outer.Take()->type, WGPUErrorType_OutOfMemory);
  // Another thread has captures of its own.
  std::thread([] {
    // outer is still open on the starting thread, so false here shows the slot is per thread.
    EXPECT_FALSE(ErrorCapture::Offer(WGPUErrorType_Validation, "other thread"));
  }).join();
}

}  // namespace
}  // namespace zwebgpu
