// A web view for callers' tests: it records what the caller asked and lets the test raise the
// view's events. No browser, no threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/browser/web_view.h"

namespace zplatform::browser {

class FakeWebView final : public WebView {
 public:
  // What the caller did, in order, e.g. "navigate https://a/" or "post {...}".
  const std::vector<std::string>& calls() const { return calls_; }
  const std::vector<std::string>& scripts() const { return scripts_; }
  const ViewEvents& events() const { return events_; }
  bool closed() const { return closed_; }
  bool visible() const { return visible_; }

  // Test side: a new document commits at `url` (new document id) or the page goes away.
  void CommitDocument(const std::string& url);
  void EndDocument() { document_.reset(); }
  void SetTitle(const std::string& title);
  // Runs the navigation handlers as the browser would: starting (which may cancel), completed.
  bool RunNavigation(const std::string& url, int http_status = 200);
  void ReceiveMessage(const std::string& json);
  void Fail(const ProcessFailure& failure);
  // Makes calls that wait on the browser fail with this text.
  void FailCalls(std::string text) { fail_calls_ = std::move(text); }

  void SetEvents(ViewEvents events) override { events_ = std::move(events); }
  zb::Status AddScriptOnDocumentCreated(std::string_view script, const Pump* pump) override;
  zb::Status SetVirtualHostMapping(std::string_view host, std::string_view folder,
                                   const Pump* pump) override;
  void Navigate(std::string_view uri) override { calls_.push_back("navigate " + std::string(uri)); }
  // As the real view, raises the start of the document's data: navigation inside the call (a
  // cancelled one completes at once); CommitDocument(string_address()) then shows it.
  void NavigateToString(std::string_view html) override;
  // The data: address of the last NavigateToString, distinct per call.
  const std::string& string_address() const { return string_address_; }
  void Reload() override { calls_.push_back("reload"); }
  std::string Source() const override { return source_; }
  std::string Title() const override { return title_; }
  std::optional<DocumentId> CurrentDocument() const override { return document_; }
  bool PostJson(std::string_view json, std::optional<DocumentId> document) override;
  void SetBounds(uint32_t width, uint32_t height, double scale) override;
  void SetBackground(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override;
  void SetVisible(bool visible) override { visible_ = visible; }
  void SetFocus(bool focused) override { calls_.push_back(focused ? "focus in" : "focus out"); }
  void SendMouse(const MouseInput& input) override;
  void SendKey(const KeyInput& input) override;
  zb::Result<std::string> CallProtocol(std::string_view method, std::string_view params_json,
                                       const Pump* pump) override;
  // In-process regions; a post is recorded as "post-region {bytes} {json}".
  zb::Result<std::shared_ptr<shared_region::SharedRegion>> CreateSharedRegion(uint64_t bytes) override;
  zb::Status PostSharedRegion(shared_region::SharedRegion& region, const shared_region::RegionRules& rules,
                              std::string_view json, const Pump* pump) override;
  void Close() override { closed_ = true; }

 private:
  zb::Status Check() const;

  ViewEvents events_;
  std::vector<std::string> calls_;
  std::vector<std::string> scripts_;
  std::string source_;
  std::string title_;
  std::string string_address_;
  std::optional<DocumentId> document_;
  DocumentId next_document_ = 1;
  uint64_t next_navigation_ = 1;
  std::optional<std::string> fail_calls_;
  bool visible_ = true;
  bool closed_ = false;
};

}  // namespace zplatform::browser
