// The region's fallback channel: the DevTools protocol into the transport worker's own target.
// Page -> host: the worker calls a binding of its target with a message in base64 (an empty
// payload says it is ready); host -> page: Runtime.evaluate of the worker's inbound function
// with base64 text, at most kMaxInFlight unanswered at a time. Both directions run on the pipe's
// reader thread and the region's threads, never through Dispatch.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/browser/browser.h"
#include "platform/browser/shared/region_channel.h"

namespace zplatform::browser {

class DevToolsChannel final : public shared::RegionChannel {
 public:
  static constexpr int kMaxInFlight = 8;

  // Taps the worker session's binding calls at once: the worker may call it from now on.
  DevToolsChannel(Browser& browser, std::string worker_session, std::string binding,
                  std::string inbound);
  ~DevToolsChannel() override;

  bool Send(std::string_view records) override;
  Got Receive(std::vector<std::byte>& message, size_t max_bytes) override;
  void Shutdown() override;

 private:
  // Shared with the tap and the replies, which may run after the channel went.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;  // the worker said it holds the buffer
    bool ended = false;
    int in_flight = 0;
    std::deque<std::string> inbox;  // base64 payloads, in arrival order
  };

  Browser& browser_;
  const std::string session_;
  const std::string inbound_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zplatform::browser
