/*
 * Turns the DevTools protocol into a blocking message channel. A tap on the worker's session fills
 * an inbox that Receive waits on, and the replies to evaluations give back the slots that Send
 * waits for. These meet in one state under one mutex, whose ended flag releases both waits and is
 * never cleared, so a channel that has ended stays ended.
 */
#include "platform/browser/cdp/devtools_channel.h"

#include "base/base64.h"

namespace zplatform::browser {

DevToolsChannel::DevToolsChannel(Browser& browser, std::string worker_session, std::string binding,
                                 std::string inbound)
    : browser_(browser), session_(std::move(worker_session)), inbound_(std::move(inbound)) {
  browser_.TapSession(session_, "Runtime.bindingCalled",
                      [state = state_, binding = std::move(binding)](const Json& params) {
                        if (params.value("name", "") != binding) return;
                        std::string payload = params.value("payload", "");
                        {
                          std::lock_guard lock(state->mu);
                          // A message of zero bytes cannot come this way, since its base64 text
                          // would be the empty payload that means ready.
                          if (payload.empty()) {
                            state->ready = true;
                          } else {
                            state->inbox.push_back(std::move(payload));
                          }
                        }
                        state->cv.notify_all();
                      });
}

DevToolsChannel::~DevToolsChannel() {
  Shutdown();
  browser_.UntapSession(session_);
}

bool DevToolsChannel::Send(std::string_view records) {
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] {
      return state_->ended || (state_->ready && state_->in_flight < kMaxInFlight);
    });
    if (state_->ended) return false;
    // Counted under the lock that checked the limit, so with 7 in flight only one of two waiting
    // senders goes on.
    ++state_->in_flight;
  }
  // The payload is base64 text in a string literal: never code of the page's.
  Json params = {{"expression", inbound_ + "('" + zb::Base64Encode(records) + "')"}};
  const bool sent = browser_.SendOffThread(
      "Runtime.evaluate", std::move(params), session_, [state = state_](const Json& reply) {
        const bool failed = reply.contains("error") ||
                            reply.value("result", Json::object()).contains("exceptionDetails");
        {
          std::lock_guard lock(state->mu);
          --state->in_flight;
          if (failed) state->ended = true;
        }
        state->cv.notify_all();
      });
  // The slot taken above need not be given back: once ended is set, Send returns before it looks
  // at the count.
  if (!sent) Shutdown();
  return sent;
}

shared::RegionChannel::Got DevToolsChannel::Receive(std::vector<std::byte>& message, size_t max_bytes) {
  std::string text;
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->ended || !state_->inbox.empty(); });
    // Checked before the inbox, so messages still queued at the end are dropped.
    if (state_->ended) return Got::kEnded;
    text = std::move(state_->inbox.front());
    state_->inbox.pop_front();
  }
  // Base64 is 4 characters for 3 bytes: a longer text cannot fit the bound.
  if (text.size() / 4 * 3 > max_bytes + 3) return Got::kMalformed;
  const auto bytes = zb::Base64Decode(text);
  // The exact bound: with max_bytes 4, a text of 8 characters passes the estimate (6 against 7)
  // but can decode to 6 bytes.
  if (!bytes || bytes->size() > max_bytes) return Got::kMalformed;
  const auto* data = reinterpret_cast<const std::byte*>(bytes->data());
  message.assign(data, data + bytes->size());
  return Got::kMessage;
}

void DevToolsChannel::Shutdown() {
  {
    std::lock_guard lock(state_->mu);
    state_->ended = true;
  }
  state_->cv.notify_all();
}

}  // namespace zplatform::browser
