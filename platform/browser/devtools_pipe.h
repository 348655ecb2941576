// The protocol pipe: NUL-separated JSON messages. A named reader thread parses what the browser
// writes and queues it for the owner's thread, waking it; replies to calls made off the main
// thread (the liveness ping) are answered on the reader thread itself, so a blocked main thread
// never delays them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace zplatform::browser {

using Json = nlohmann::json;

struct Incoming {
  Json message;  // a reply (with "id") or an event (with "method")
  bool closed = false;  // the pipe has ended; `exit_status` is the browser's wait status
  int exit_status = 0;
};

class DevToolsPipe {
 public:
  using Wake = std::function<void()>;
  using ReplyHandler = std::function<void(const Json& reply)>;
  // Blocks until the browser is reaped and gives its wait status; called by the reader at EOF.
  using Reap = std::function<int()>;

  DevToolsPipe(int command_fd, int event_fd, Wake wake, Reap reap);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  int64_t NextId() { return next_id_.fetch_add(1); }
  // Any thread. False when the pipe is closed.
  bool Send(const Json& message);
  // Any thread: sends `message` with a fresh id; its reply goes to `handler` on the reader thread
  // and never reaches the queue. Unanswered handlers are dropped when the pipe ends.
  bool SendWithReplyHandler(Json message, ReplyHandler handler);
  using EventTap = std::function<void(const Json& params)>;
  // Any thread: events named `method` of `session` go to `tap` on the reader thread and never
  // reach the queue, until the tap is removed.
  void SetEventTap(const std::string& session, const std::string& method, EventTap tap);
  void RemoveEventTap(const std::string& session);
  // Any thread: queues a message of the layer's own (a hang report) as if the browser sent it.
  void Post(Json message);
  // Owner thread: everything queued so far.
  std::deque<Incoming> TakeAll();
  // Owner thread: blocks until something is queued.
  void WaitForIncoming();
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  void ReadLoop(std::stop_token stop);
  void Deliver(std::string& text);

  const int command_fd_;
  const int event_fd_;
  Wake wake_;
  Reap reap_;
  std::atomic<int64_t> next_id_{1};
  std::atomic<bool> closed_{false};
  std::mutex write_mu_;  // one writer at a time keeps messages whole
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Incoming> queue_;                   // guarded by mu_
  std::map<int64_t, ReplyHandler> reply_handlers_;  // guarded by mu_
  struct Tap {
    std::string method;
    EventTap tap;
  };
  std::map<std::string, Tap> taps_;  // by session; guarded by mu_
  std::jthread reader_;
};

}  // namespace zplatform::browser
