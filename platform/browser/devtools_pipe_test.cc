#include "platform/browser/devtools_pipe.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zplatform::browser {
namespace {

// A pipe standing in for the browser: the test writes what the browser would send.
struct FakeBrowserEnd {
  int to_host[2];
  int from_host[2];
  FakeBrowserEnd() {
    EXPECT_EQ(::pipe(to_host), 0);
    EXPECT_EQ(::pipe(from_host), 0);
  }
  ~FakeBrowserEnd() {
    ::close(to_host[0]);
    ::close(from_host[0]);
    ::close(from_host[1]);
  }
  void Write(const Json& message) {
    std::string text = message.dump();
    text.push_back('\0');
    ASSERT_EQ(::write(to_host[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void Close() { ::close(to_host[1]); }
};

// A tapped session's named events go to the tap on the reader thread, in order, and never reach
// the queue; its other events, other sessions' events and untapped events queue as before.
TEST(DevToolsPipeTest, TappedEventsBypassTheQueueUntilUntapped) {
  FakeBrowserEnd browser;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> tapped;
  std::vector<std::thread::id> tap_threads;
  DevToolsPipe pipe(browser.from_host[1], browser.to_host[0], nullptr, [] { return 0; });
  pipe.SetEventTap("worker", "Runtime.bindingCalled", [&](const Json& params) {
    std::lock_guard lock(mu);
    tapped.push_back(params.value("payload", ""));
    tap_threads.push_back(std::this_thread::get_id());
    cv.notify_all();
  });
  const auto event = [](const char* session, const char* method, const char* payload) {
    return Json{{"sessionId", session}, {"method", method}, {"params", {{"payload", payload}}}};
  };
  browser.Write(event("worker", "Runtime.bindingCalled", "a"));
  browser.Write(event("worker", "Runtime.consoleAPICalled", "b"));
  browser.Write(event("page", "Runtime.bindingCalled", "c"));
  browser.Write(event("worker", "Runtime.bindingCalled", "d"));
  {
    std::unique_lock lock(mu);
    // A bound against a hang when taps are not honoured, not a timing check.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return tapped.size() == 2; }));
  }
  pipe.RemoveEventTap("worker");
  browser.Write(event("worker", "Runtime.bindingCalled", "e"));
  browser.Close();

  std::vector<std::string> queued;
  for (bool closed = false; !closed;) {
    pipe.WaitForIncoming();
    for (Incoming& in : pipe.TakeAll()) {
      if (in.closed) closed = true;
      else queued.push_back(in.message["params"].value("payload", ""));
    }
  }
  EXPECT_EQ(tapped, (std::vector<std::string>{"a", "d"}));
  EXPECT_NE(tap_threads[0], std::this_thread::get_id());
  EXPECT_EQ(queued, (std::vector<std::string>{"b", "c", "e"}));
}

}  // namespace
}  // namespace zplatform::browser
