/*
 * Plays the browser's part in memory. The caller-side overrides append text to calls_ or change a
 * field, while the test-side methods move the page state and raise the handlers held in events_ at
 * once, inside the call. The two sides meet in document_ and source_: Navigate only records, and a
 * document exists once the test runs CommitDocument or RunNavigation. Each handler is tested
 * before it is called, so a test sets just those it needs.
 */
#include "platform/browser/fake/fake_web_view.h"

#include <nlohmann/json.hpp>

#include "platform/shared_region/memory/memory_region.h"

namespace zplatform::browser {

// FailCalls leaves its text in place, so calls that begin with this check keep failing, and they
// fail before they record or store anything.
zb::Status FakeWebView::Check() const {
  if (fail_calls_) return zb::MakeError(zb::ErrorKind::kUnavailable, *fail_calls_);
  return zb::Ok();
}

// The id changes even when the address does not, so committing the same url twice makes the first
// id stale but raises source_changed once at most.
void FakeWebView::CommitDocument(const std::string& url) {
  document_ = next_document_++;
  if (url != source_) {
    source_ = url;
    if (events_.source_changed) events_.source_changed(source_);
  }
}

void FakeWebView::SetTitle(const std::string& title) {
  title_ = title;
  if (events_.title_changed) events_.title_changed(title_);
}

// The commit comes between the two events, so a navigation_completed handler already sees the new
// document and address. The result says whether the document was committed, not whether it loaded
// well: 404 returns true with success false.
bool FakeWebView::RunNavigation(const std::string& url, int http_status) {
  NavigationStarting start{next_navigation_++, url, false, false};
  if (events_.navigation_starting) events_.navigation_starting(start);
  NavigationCompleted done;
  done.navigation_id = start.navigation_id;
  if (start.cancel) {
    done.status = WebErrorStatus::kOperationCanceled;
  } else {
    CommitDocument(url);
    done.http_status = http_status;
    done.success = http_status < 400;
  }
  if (events_.navigation_completed) events_.navigation_completed(done);
  return !start.cancel;
}

void FakeWebView::NavigateToString(std::string_view html) {
  calls_.push_back("navigate-string " + std::string(html));
  NavigationStarting start{next_navigation_++, "", false, false};
  // The address needs the navigation id, so uri is filled in after start is built; the first
  // navigation gives "fake-1". RunNavigation draws on the same counter, which keeps addresses
  // distinct.
  string_address_ = "data:text/html;charset=utf-8,fake-" + std::to_string(start.navigation_id);
  start.uri = string_address_;
  if (events_.navigation_starting) events_.navigation_starting(start);
  if (start.cancel && events_.navigation_completed) {
    NavigationCompleted done;
    done.navigation_id = start.navigation_id;
    done.status = WebErrorStatus::kOperationCanceled;
    events_.navigation_completed(done);
  }
}

void FakeWebView::ReceiveMessage(const std::string& json) {
  if (events_.message) events_.message(WebMessage{source_, json});
}

void FakeWebView::Fail(const ProcessFailure& failure) {
  // An unresponsive renderer keeps its document. Other failures drop it before the handler runs,
  // so a post from inside the handler is refused.
  if (failure.kind != FailureKind::kRenderUnresponsive) document_.reset();
  if (events_.process_failed) events_.process_failed(failure);
}

zb::Status FakeWebView::AddScriptOnDocumentCreated(std::string_view script, const Pump*) {
  TRY(Check());
  scripts_.emplace_back(script);
  return zb::Ok();
}

zb::Status FakeWebView::SetVirtualHostMapping(std::string_view host, std::string_view folder,
                                              const Pump*) {
  TRY(Check());
  calls_.push_back("virtual-host " + std::string(host) + " " + std::string(folder));
  return zb::Ok();
}

bool FakeWebView::PostJson(std::string_view json, std::optional<DocumentId> document) {
  if (closed_ || !nlohmann::json::accept(json)) return false;
  // No id means the current document. With no current document even an explicit id is refused, and
  // a refused post leaves no record.
  const auto target = document ? document : document_;
  if (!target || target != document_) return false;
  calls_.push_back("post " + std::string(json));
  return true;
}

void FakeWebView::SetBounds(uint32_t width, uint32_t height, double scale) {
  // std::to_string writes a double with six decimals, so a scale of 1.5 is recorded as
  // "@1.500000".
  calls_.push_back("bounds " + std::to_string(width) + "x" + std::to_string(height) + "@" +
                   std::to_string(scale));
}

void FakeWebView::SetBackground(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  calls_.push_back("background " + std::to_string(r) + "," + std::to_string(g) + "," +
                   std::to_string(b) + "," + std::to_string(a));
}

void FakeWebView::SendMouse(const MouseInput& input) {
  // A hidden view drops input without a record, as SendKey does.
  if (visible_) calls_.push_back("mouse " + std::to_string(input.x) + "," + std::to_string(input.y));
}

void FakeWebView::SendKey(const KeyInput& input) {
  if (visible_) calls_.push_back(std::string(input.down ? "key down " : "key up ") + input.key);
}

zb::Result<std::string> FakeWebView::CallProtocol(std::string_view method,
                                                  std::string_view params_json, const Pump*) {
  TRY(Check());
  calls_.push_back("protocol " + std::string(method) + " " + std::string(params_json));
  return std::string("{}");
}

zb::Result<std::shared_ptr<shared_region::SharedRegion>> FakeWebView::CreateSharedRegion(
    uint64_t bytes) {
  // Check is not asked here, so FailCalls does not stop a region from being made, only from being
  // posted.
  return std::shared_ptr<shared_region::SharedRegion>(
      std::make_shared<shared_region::MemoryRegion>(static_cast<size_t>(bytes)));
}

zb::Status FakeWebView::PostSharedRegion(shared_region::SharedRegion& region,
                                         const shared_region::RegionRules&, std::string_view json,
                                         const Pump*) {
  TRY(Check());
  calls_.push_back("post-region " + std::to_string(region.SizeBytes()) + " " + std::string(json));
  return zb::Ok();
}

}  // namespace zplatform::browser
