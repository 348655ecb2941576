// The page script in the in-process page against a real wire on Dawn's Null back end.
#include "host/src/wire/testing/wire_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/src/wire/layout.h"
#include "host/src/wire/opcodes.h"

namespace zantrel_host::wire::testing {
namespace {

using Json = WirePage::Json;

constexpr uint32_t kOpEncoder = 20;
constexpr uint32_t kOpFinish = 23;
constexpr uint32_t kOpSubmit = 32;
constexpr uint32_t kOpDrop = 53;
constexpr uint32_t kOpDeviceDestroy = 56;
constexpr uint32_t kOpCreate = 50;

class WirePageTest : public ::testing::Test {
 protected:
  void Start(WirePageOptions options = {}) {
    page_ = WirePage::Start(std::move(options));
    ASSERT_NE(page_, nullptr);
    page_->RunUntilIdle();
  }

  // The page's adapter and device, answered by hand where the wire does not answer them:
  // `device` and `adapter` become globals of the page.
  void GetDevice() {
    page_->Run(R"(
      navigator.gpu.requestAdapter()
        .then((a) => { globalThis.adapter = a; return a.requestDevice(); })
        .then((d) => { globalThis.device = d; }, (e) => { globalThis.deviceError = String(e); });
    )");
    page_->RunUntilIdle();
    AnswerByHand();
    page_->RunUntilIdle();
    AnswerByHand();
    page_->RunUntilIdle();
    ASSERT_EQ(page_->Eval("typeof device"), "object") << page_->Eval("String(globalThis.deviceError)");
  }

  // Answers "adapter" and "device" messages that got no reply.
  void AnswerByHand() {
    for (const char* t : {"adapter", "device"}) {
      for (const Json& m : page_->MessagesOf(t)) {
        const Json k = m["k"];
        bool answered = false;
        for (const Json& r : page_->replies()) answered |= r.value("t", "") == t && r["k"] == k;
        if (answered) continue;
        if (std::string(t) == "adapter") {
          page_->Post({{"t", "adapter"}, {"k", k},
                       {"info", {{"vendor", "0x0000"}, {"architecture", ""}, {"device", "0x0000"},
                                 {"description", "Null"}}},
                       {"features", Json::array()}, {"limits", {{"maxBindGroups", 4}}}});
        } else {
          page_->Post({{"t", "device"}, {"k", k}, {"limits", {{"maxBindGroups", 4}}},
                       {"features", Json::array()}});
        }
      }
    }
  }

  std::string Eval(const std::string& expression) { return page_->Eval(expression); }
  void Run(const std::string& source) {
    page_->Run(source);
    page_->RunUntilIdle();
  }

  // The words after the header of every record of `op` the wire saw.
  std::vector<std::vector<uint32_t>> Payloads(uint32_t op) {
    std::vector<std::vector<uint32_t>> out;
    for (const SeenRecord& r : page_->RecordsOf(op)) out.emplace_back(r.words.begin() + 1, r.words.end());
    return out;
  }

  std::vector<uint32_t> Ops() {
    std::vector<uint32_t> out;
    for (const SeenRecord& r : page_->records()) out.push_back(r.op);
    return out;
  }

  std::unique_ptr<WirePage> page_;
};

TEST_F(WirePageTest, InstallsSaysHelloAndAttachesTheBuffer) {
  Start();
  ASSERT_EQ(page_->MessagesOf("hello").size(), 1u);
  EXPECT_EQ(page_->MessagesOf("hello")[0]["href"], "https://page.test/index.html");
  EXPECT_EQ(Eval("typeof navigator.gpu.requestAdapter"), "function");
  EXPECT_EQ(Eval("navigator.gpu.getPreferredCanvasFormat()"), "bgra8unorm");
  EXPECT_EQ(Eval("typeof __zwire.vblankMs"), "function");
  EXPECT_EQ(Eval("__zwire.cfg.raf"), "page");
  EXPECT_EQ(Eval("GPUBufferUsage.BLAS_INPUT"), "1024");
  EXPECT_EQ(page_->uncaught().size(), 0u);
}

TEST_F(WirePageTest, RecordsOfAPassReachTheWireInOrder) {
  Start({.attach_device = true});
  GetDevice();
  page_->ClearSeen();
  Run(R"(
    const enc = device.createCommandEncoder();
    const pass = enc.beginComputePass();
    pass.dispatchWorkgroups(3, 2);
    pass.end();
    globalThis.cb = enc.finish();
    device.queue.submit([cb]);
  )");
  EXPECT_EQ(Ops(), (std::vector<uint32_t>{kOpEncoder, kOpBeginComputePass, kOpDispatch, kOpEndPass,
                                          kOpFinish, kOpSubmit}));
  EXPECT_EQ(Payloads(kOpDispatch)[0], (std::vector<uint32_t>{3, 2, 1}));
  // One scheduled flush carried them all.
  EXPECT_EQ(page_->Flushes().size(), 1u);
  EXPECT_EQ(page_->wire().consumed(), static_cast<uint32_t>(page_->Flushes()[0]));
}

}  // namespace
}  // namespace zantrel_host::wire::testing
