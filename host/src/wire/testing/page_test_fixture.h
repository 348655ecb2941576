// What the page tests share: a started in-process page, its adapter and device, the records the
// wire saw, and a door into the page script's frame (`__t`) for what the page cannot observe
// from outside: the ring writer's positions and its own functions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/src/wire/testing/wire_page.h"

namespace zantrel_host::wire::testing {

// Installed at the end of the page script's frame.
inline constexpr char kFrameDoor[] = R"js(
globalThis.__t = {
  get P() { return P; }, get LIM() { return LIM; }, get BASE() { return BASE; },
  get END() { return END; }, get RING() { return RING; }, get I32() { return I32; },
  get FREE() { return FREE.slice(); },
  free: () => freeWords(), jsonRec, promise, OP,
  setNextId(id) { nextId = id; },
};
)js";

class PageTest : public ::testing::Test {
 protected:
  using Json = WirePage::Json;

  // A wire that has its device from the start, so that records decode.
  static WirePageOptions WithDevice(uint64_t ring_mib = 1) {
    WirePageOptions options;
    options.attach_device = true;
    options.ring_mib = ring_mib;
    return options;
  }

  // A wire that leaves the page's adapter and device requests to the test (AnswerByHand).
  static WirePageOptions ByHand() {
    WirePageOptions options;
    options.answer_requests = false;
    return options;
  }

  void Start(WirePageOptions options = {}) {
    if (options.frame_extra.empty()) options.frame_extra = kFrameDoor;
    page_ = WirePage::Start(std::move(options));
    ASSERT_NE(page_, nullptr);
    page_->RunUntilIdle();
  }

  // Runs a script, then both sides until idle.
  void Run(const std::string& source) {
    page_->Run(source);
    page_->RunUntilIdle();
  }
  std::string Eval(const std::string& expression) { return page_->Eval(expression); }

  // Runs an async page body to its end: its value as a string, or "threw {name}: {message}".
  // The end shows as a console line, not through Eval, which would wait for a page that may be
  // waiting for ring space the host frees only while it runs.
  std::string Await(const std::string& body) {
    const auto settled = [&] {
      size_t count = 0;
      for (const std::string& line : page_->console()) count += line.ends_with("await settled");
      return count;
    };
    const size_t before = settled();
    Run("globalThis.out = undefined; (async () => {" + body +
        "})().then((v) => { globalThis.out = String(v); },"
        " (e) => { globalThis.out = 'threw ' + (e && e.name) + ': ' + (e && e.message); })"
        ".then(() => console.log('await settled'));");
    EXPECT_TRUE(page_->RunUntil([&] { return settled() > before; }));
    return Eval("out");
  }

  // `adapter` and `device` become globals of the page; requests the wire does not answer are
  // answered here with a small reply.
  void GetDevice(const std::string& descriptor = "{}") {
    page_->Run(
        "navigator.gpu.requestAdapter()"
        ".then((a) => { globalThis.adapter = a; return a.requestDevice(" + descriptor + "); })"
        ".then((d) => { globalThis.device = d; }, (e) => { globalThis.deviceError = String(e); });");
    for (int i = 0; i < 3; ++i) {
      page_->RunUntilIdle();
      AnswerByHand();
    }
    page_->RunUntilIdle();
    ASSERT_EQ(Eval("typeof device"), "object") << Eval("String(globalThis.deviceError)");
  }

  void AnswerByHand() {
    for (const char* t : {"adapter", "device"}) {
      for (const Json& m : page_->MessagesOf(t)) {
        const Json k = m["k"];
        bool answered = false;
        for (const Json& r : page_->replies()) answered |= r.value("t", "") == t && r["k"] == k;
        if (answered) continue;
        if (std::string(t) == "adapter") {
          page_->Post({{"t", "adapter"}, {"k", k},
                       {"info", {{"vendor", "0x0000"}, {"architecture", ""},
                                 {"device", "0x0000"}, {"description", "by hand"}}},
                       {"features", Json::array()}, {"limits", {{"maxBindGroups", 4}}}});
        } else {
          page_->Post({{"t", "device"}, {"k", k}, {"limits", {{"maxBindGroups", 4}}},
                       {"features", Json::array()}});
        }
      }
    }
  }

  // Payload words (after the header) of the records of `op` the wire saw.
  std::vector<std::vector<uint32_t>> Payloads(uint32_t op) const {
    std::vector<std::vector<uint32_t>> out;
    for (const SeenRecord& r : page_->RecordsOf(op)) out.emplace_back(r.words.begin() + 1, r.words.end());
    return out;
  }
  std::vector<uint32_t> Ops() const {
    std::vector<uint32_t> out;
    for (const SeenRecord& r : page_->records()) out.push_back(r.op);
    return out;
  }
  // The uncaptured errors the wire posted.
  std::vector<std::string> HostErrors() const {
    std::vector<std::string> out;
    for (const Json& r : page_->replies()) {
      if (r.value("t", "") == "err") out.push_back(r["m"].get<std::string>());
    }
    return out;
  }
  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    for (const std::string& line : page_->console()) {
      if (line.rfind("err: ", 0) == 0) out.push_back(line.substr(5));
    }
    return out;
  }

  std::unique_ptr<WirePage> page_;
};

}  // namespace zantrel_host::wire::testing
