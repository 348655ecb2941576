// A page with a shared buffer posted across the process boundary, for the tests of the buffer
// and of its two transports: a region with a ring, reply slots and a part area, the page keeping
// the buffer in `buf`/`i32` and the messages it gets in `got`.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/browser/cdp/cdp_web_view.h"
#include "platform/browser/testing/view_test_base.h"
#include "platform/browser/shared/mirrored_region.h"

namespace zplatform::browser::testing {

constexpr size_t kRingBegin = 64;
constexpr size_t kRingEnd = 64 + 256;
// After the ring: 64 reply slots, then the parts of a transfer.
constexpr size_t kSlotOffset = (kRingEnd + 256) * 4;
constexpr size_t kPartOffset = kSlotOffset + 64 * 4;
constexpr size_t kPartBytes = 16 * 1024;
constexpr size_t kBytes = kPartOffset + kPartBytes;

class SharedBufferTest : public ViewTest {
 protected:
  static void SetUpTestSuite() { StartBrowser(""); }

  void SetUp() override {
    ASSERT_NE(fixture_, nullptr);
    auto view = fixture_->browser().CreateView(&fixture_->pump(), ViewOptions{.shared_buffer = true});
    ASSERT_TRUE(view.ok()) << view.error().Text();
    view_ = std::move(view).value();
    Listen();
    cdp().SetTransportForTesting(Transport());
    auto region = shared::MirroredRegion::Create(kBytes);
    ASSERT_TRUE(region.ok());
    region_ = std::move(region).value();
    folder_.Write("index.html",
                  "<title>p</title><script>"
                  "chrome.webview.addEventListener('sharedbufferreceived', e => {"
                  "  window.buf = e.getBuffer(); window.extra = e.additionalData;"
                  "  window.i32 = new Int32Array(window.buf); });"
                  "chrome.webview.addEventListener('message', e => { (window.got ||= []).push(e.data); });"
                  "</script>");
    ASSERT_TRUE(view_->SetVirtualHostMapping("game.example", folder_.path(), &fixture_->pump()).ok());
    ASSERT_EQ(Go("https://game.example/index.html").status, WebErrorStatus::kNone);
  }
  void TearDown() override {
    view_.reset();
    region_.reset();
  }

  virtual CdpWebView::TransportTesting Transport() const { return {}; }
  CdpWebView& cdp() { return static_cast<CdpWebView&>(*view_); }
  zb::Status Post(const std::string& json) {
    return cdp().PostSharedRegion(*region_, {kRingBegin, kRingEnd, {9, 12}}, json, &fixture_->pump());
  }

  TempFolder folder_;
  std::unique_ptr<shared::MirroredRegion> region_;
};

}  // namespace zplatform::browser::testing
