// A browser of the test's own: a fresh data folder, a wake signal the test waits on, and waits
// for conditions with a generous bound (a guard against hangs, not a timing assertion).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/browser/browser.h"
#include "platform/wait/wake_event.h"

namespace zplatform::browser::testing {

inline constexpr auto kPatience = std::chrono::seconds(30);

// A folder under /tmp removed with its contents when dropped.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }
  void Write(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

class BrowserFixture {
 public:
  BrowserFixture();
  ~BrowserFixture();

  // Starts a browser on `data_dir` (a fresh folder when empty) with extra switches.
  zb::Status Start(const std::string& extra_switches = "", const std::string& data_dir = "");
  Browser& browser() { return *browser_; }
  std::unique_ptr<Browser>& browser_ptr() { return browser_; }
  const std::string& data_dir() const { return data_dir_; }
  LaunchConfig Config(const std::string& extra_switches, const std::string& data_dir) const;
  // The pump tests hand to waits: blocks until the browser's reader wakes it.
  const Pump& pump() const { return pump_; }

  // Any thread: ends the pump's current wait (something besides the browser has work).
  void Wake() { wake_.Signal(); }
  // Dispatches browser events until `done` holds; false after kPatience.
  bool RunUntil(const std::function<bool()>& done);
  // Evaluates an expression in the view's page and gives its value as JSON.
  zb::Result<Json> Eval(WebView& view, const std::string& expression);

 private:
  TempFolder folder_;
  std::string data_dir_;
  wait::WakeEvent wake_;
  Pump pump_;
  std::unique_ptr<Browser> browser_;
};

}  // namespace zplatform::browser::testing
