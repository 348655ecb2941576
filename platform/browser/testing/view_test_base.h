// A test fixture with one browser per test file and a fresh view per test, recording every
// event of the view.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/browser/browser.h"
#include "platform/browser/testing/browser_fixture.h"

namespace zplatform::browser::testing {

// The browser is static and lasts for a suite, while the view and the recorded events belong to a
// single test, as GoogleTest makes a new object for each. A derived suite calls StartBrowser from
// its own SetUpTestSuite. Tests act on the view, wait with Run or a helper built on it, and then
// read the vectors.
class ViewTest : public ::testing::Test {
 protected:
  // Returns void because a fatal assertion leaves the function with a plain return.
  static void StartBrowser(const std::string& switches) {
    fixture_ = new BrowserFixture();
    const auto status = fixture_->Start(switches);
    ASSERT_TRUE(status.ok()) << status.error().Text();
  }
  static void TearDownTestSuite() {
    delete fixture_;
    // The pointer is shared by the suites derived from this class; clearing it makes SetUp's check
    // stop a later suite that started no browser.
    fixture_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(fixture_, nullptr);
    auto view = fixture_->browser().CreateView(&fixture_->pump());
    ASSERT_TRUE(view.ok()) << view.error().Text();
    view_ = std::move(view).value();
    Listen();
  }
  // The view's callbacks hold this test object, so the view is dropped before the object goes
  // away.
  void TearDown() override { view_.reset(); }

  // Records every event of the view; frames only when asked (they start the screencast).
  void Listen(bool with_frames = false) {
    view_->SetEvents({
        .message = [this](const WebMessage& m) { messages_.push_back(m); },
        .navigation_starting =
            [this](NavigationStarting& s) {
              // Recorded before the decision, so starts_ includes refused navigations too. With no
              // deny_ set, cancel becomes false.
              starts_.push_back(s);
              s.cancel = deny_ && deny_(s.uri);
            },
        .navigation_completed = [this](const NavigationCompleted& c) { completions_.push_back(c); },
        .new_window = [this](const NewWindowRequest& r) { windows_.push_back(r); },
        .source_changed = [this](const std::string& s) { sources_.push_back(s); },
        .title_changed = [this](const std::string& t) { titles_.push_back(t); },
        .process_failed = [this](const ProcessFailure& p) { failures_.push_back(p); },
        .frame = with_frames ? std::function<void(const Frame&)>([this](const Frame& f) { frames_.push_back(f); })
                             : nullptr,
        .log = [this](const std::string& line) { lines_.push_back(line); },
    });
  }

  // Navigates and waits for the navigation's completion.
  NavigationCompleted Go(const std::string& url) {
    // Counted before navigating, so that an earlier completion is not taken for this one: with two
    // recorded, the wait ends at the third. On a timeout the test is marked failed and the latest
    // earlier completion, or an empty one, is returned.
    const size_t before = completions_.size();
    view_->Navigate(url);
    EXPECT_TRUE(Run([&] { return completions_.size() > before; })) << url;
    return completions_.empty() ? NavigationCompleted{} : completions_.back();
  }
  NavigationCompleted GoString(const std::string& html) {
    const size_t before = completions_.size();
    view_->NavigateToString(html);
    EXPECT_TRUE(Run([&] { return completions_.size() > before; }));
    return completions_.empty() ? NavigationCompleted{} : completions_.back();
  }
  bool Run(const std::function<bool()>& done) { return fixture_->RunUntil(done); }
  // A script exception or a failed call marks the test as failed and gives null.
  Json Eval(const std::string& expression) {
    auto value = fixture_->Eval(*view_, expression);
    EXPECT_TRUE(value.ok()) << value.error().Text();
    return value.ok() ? *value : Json();
  }
  Json Wait(const std::string& expression) {
    Json value;
    // Evaluates again after each dispatch until the value is neither null nor false. Zero and an
    // empty string therefore end the wait, though JavaScript treats them as false, and an unset
    // property such as window.got keeps it going.
    EXPECT_TRUE(Run([&] {
      value = Eval(expression);
      return !value.is_null() && value != false;
    })) << expression;
    return value;
  }

  static inline BrowserFixture* fixture_ = nullptr;
  std::unique_ptr<WebView> view_;
  std::function<bool(const std::string&)> deny_;
  std::vector<WebMessage> messages_;
  std::vector<NavigationStarting> starts_;
  std::vector<NavigationCompleted> completions_;
  std::vector<NewWindowRequest> windows_;
  std::vector<std::string> sources_;
  std::vector<std::string> titles_;
  std::vector<ProcessFailure> failures_;
  std::vector<Frame> frames_;
  std::vector<std::string> lines_;  // the view's log lines
};

}  // namespace zplatform::browser::testing
