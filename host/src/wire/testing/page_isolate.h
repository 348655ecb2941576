// The in-process page: a runtime-layer isolate on its own thread ("wire-page") with the browser
// surface the page script touches (page_env.js), the page script itself after its configuration
// prefix, and whatever scripts a test or a page file adds. The host side reaches it only by
// queueing tasks; the page reaches the host only through the output functions, called on the
// page thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zplatform {
class Clock;
}
namespace zrt {
class OpCall;
}

namespace zantrel_host::wire::testing {

// What the page hands out, on the page thread.
struct PageOutput {
  std::function<void(std::string text)> post;                  // chrome.webview.postMessage
  std::function<void(std::string_view text, bool is_err)> print;  // console
  std::function<void(std::string_view text)> uncaught;         // an exception nobody caught
  std::function<void(int code)> exit;                          // __harness.exit(code)
  // The page finished a task or queued a frame: the host side re-checks what it waits for.
  std::function<void()> changed;
};

struct PageIsolateOptions {
  zplatform::Clock* clock = nullptr;  // performance.now(); must outlive the page
  std::string cfg_json = R"({"raf":"page"})";
  // Source added at the end of the page script's frame, where later parts install their hooks;
  // tests use it to reach the script's own functions.
  std::string frame_extra;
  PageOutput output;
  // Animation frames run by themselves every 1/60 s of the clock while callbacks wait for one;
  // otherwise only when the test asks (RunFrame).
  bool auto_frames = false;
};

class PageIsolate {
 public:
  // Starts the thread; the page's environment and the wire script run first.
  static std::unique_ptr<PageIsolate> Start(PageIsolateOptions options);
  ~PageIsolate();
  PageIsolate(const PageIsolate&) = delete;
  PageIsolate& operator=(const PageIsolate&) = delete;

  // Runs a classic script; its exceptions go to `uncaught`.
  void RunScript(std::string source, std::string name);
  // A web message of the host: the page's "message" listeners get its parsed JSON as `data`.
  void DeliverMessage(std::string json);
  // The shared buffer over `bytes` of memory at `data`, which must outlive the page.
  void DeliverBuffer(void* data, size_t bytes, std::string additional_data_json);
  // Runs the animation-frame callbacks queued so far.
  void RunFrame();
  // Evaluates an expression once the tasks queued before it ran; its value as a string, or
  // "threw: " and the exception. Blocks: only for a page that does not wait on the host.
  std::string Eval(std::string expression);

  // No task queued or running.
  bool Idle() const;

  // The page thread's op of the page's MessageChannel: queues a task that calls the op's
  // function argument.
  void QueueFunction(zrt::OpCall& call);

 private:
  struct Task {
    std::function<void()> run;
  };
  explicit PageIsolate(PageIsolateOptions options);
  void Main();
  void Queue(std::function<void()> run);

  PageIsolateOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool busy_ = false;
  bool stop_ = false;
  bool frames_pending_ = false;
  // Set while the page's isolate exists, so that stopping can end a script that never returns.
  std::atomic<void*> isolate_{nullptr};
  // Set when stopping begins: what a terminated script leaves behind is not the page's fault.
  std::atomic<bool> stopping_{false};
  std::jthread thread_;

  // Page-thread state (V8 objects), kept behind a pointer so this header needs no V8.
  struct Js;
  friend struct Js;
  Js* js_ = nullptr;
};

}  // namespace zantrel_host::wire::testing
