/*
 * Runs a real browser for a test and drives it from the test's thread. The browser's callback
 * signals wake_, pump_ waits for that signal, and RunUntil alternates between dispatching,
 * checking the condition and pumping. Start has to succeed before the browser is used, since the
 * other calls dereference browser_.
 */
#include "platform/browser/testing/browser_fixture.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zplatform::browser::testing {

TempFolder::TempFolder() {
  // mkdtemp fills in the X's in place, so this must be a writable array.
  char pattern[] = "/tmp/zantrel-browser-XXXXXX";
  path_ = ::mkdtemp(pattern);
}

TempFolder::~TempFolder() {
  // With an error code, a failed removal is reported there instead of thrown from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempFolder::Write(const std::string& relative, const std::string& content) const {
  const std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

BrowserFixture::BrowserFixture() : wake_(std::move(wait::WakeEvent::Create()).value()) {
  pump_ = [this] {
    // Waits 100 ms at most, so a condition that changes without a signal is still checked again.
    pollfd p{wake_.fd(), POLLIN, 0};
    ::poll(&p, 1, 100);
    wake_.Drain();
    return true;
  };
}

// The browser goes first, while the wake_ its callback signals still exists.
BrowserFixture::~BrowserFixture() { browser_.reset(); }

LaunchConfig BrowserFixture::Config(const std::string& extra_switches,
                                    const std::string& data_dir) const {
  LaunchConfig config;
  config.user_data_dir = data_dir;
  config.extra_switches = extra_switches;
  config.as_root = ::geteuid() == 0;
  return config;
}

zb::Status BrowserFixture::Start(const std::string& extra_switches, const std::string& data_dir) {
  data_dir_ = data_dir.empty() ? folder_.path() + "/webview2-data" : data_dir;
  auto browser = Browser::Start(Config(extra_switches, data_dir_), [this] { wake_.Signal(); }, &pump_);
  if (!browser.ok()) return std::move(browser).error();
  browser_ = std::move(browser).value();
  return zb::Ok();
}

bool BrowserFixture::RunUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (true) {
    browser_->Dispatch();
    // Checked before the deadline, so a condition met by the last dispatch still counts.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    pump_();
  }
}

zb::Result<Json> BrowserFixture::Eval(WebView& view, const std::string& expression) {
  const Json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  TRY_ASSIGN(std::string text, view.CallProtocol("Runtime.evaluate", params.dump(), &pump_));
  Json reply = Json::parse(text);
  if (reply.contains("exceptionDetails")) {
    return zb::MakeError(zb::ErrorKind::kInvalidInput, reply["exceptionDetails"].dump());
  }
  // An undefined result carries no value and becomes null.
  return reply["result"].value("value", Json());
}

}  // namespace zplatform::browser::testing
