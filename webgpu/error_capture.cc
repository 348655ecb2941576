/*
 * Hands an implementation error to the calling thread's innermost capture, and joins error texts
 * into one message.
 */
#include "webgpu/error_capture.h"

#include <utility>

#include "webgpu/messages.h"

namespace zwebgpu {

constinit thread_local ErrorCapture* ErrorCapture::innermost_ = nullptr;

bool ErrorCapture::Offer(WGPUErrorType type, std::string_view message) {
  ErrorCapture* capture = innermost_;
  if (capture == nullptr) return false;
  // A later error is dropped, yet the result is still true.
  if (!capture->error_) capture->error_ = ImplError{type, std::string(message)};
  return true;
}

std::string FormatErrorChain(std::span<const std::string_view> texts) {
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += msg::kErrorChainSeparator;
    joined += texts[i];
  }
  // Tests the joined text, so one empty text gives the fallback too.
  if (joined.empty()) return std::string(msg::kEmptyErrorChain);
  return joined;
}

std::string FormatErrorChain(std::string_view text) {
  return FormatErrorChain(std::span<const std::string_view>(&text, 1));
}

}  // namespace zwebgpu
