// A map reply too large for the reply area: the page pulls the range through the snapshot area
// inside the reply's handler, against a real wire on Null.
#include <gtest/gtest.h>

#include <string>

#include "host/src/wire/layout.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/frozen_host_clock.h"
#include "host/src/wire/testing/page_test_fixture.h"

namespace zantrel_host::wire::testing {
namespace {

constexpr uint64_t kBig = 20'000'000;

class PageMapPullTest : public PageTest {
 protected:
  // The host gives the page 5 s of host time per part; a loaded machine can starve the page's
  // thread for longer, so host time stands still and the acknowledgements alone decide.
  FrozenHostClock host_clock_;

  // A pending map promise of the page's; its token.
  uint32_t AwaitMap() {
    Run("{ const [k, p] = __t.promise(); globalThis.k = k;"
        "  p.then((b) => { globalThis.got = b; }, (e) => { globalThis.err = e.name + ': ' + e.message; }); }");
    return static_cast<uint32_t>(std::stoul(Eval("k")));
  }

  // The wire maps `size` bytes counting up from `first` for `token` and answers the page.
  void Answer(uint32_t token, uint64_t size, uint8_t first) {
    WGPUBufferDescriptor desc{};
    desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    desc.size = size;
    desc.mappedAtCreation = true;
    zplatform::gpu::BufferHandle buffer(wgpuDeviceCreateBuffer(page_->attached_device(), &desc));
    auto* bytes = static_cast<uint8_t*>(wgpuBufferGetMappedRange(buffer.get(), 0, size));
    ASSERT_NE(bytes, nullptr);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    page_->wire().TrackMap(token, std::move(buffer), 0, size, false);
    page_->wire().callback_queue()->Push(MapDone{token, std::nullopt});
    page_->wire().Pump();
    page_->RunUntilIdle();
  }
};

TEST_F(PageMapPullTest, ARangeLargerThanTheReplyAreaComesThroughTheSnapshotArea) {
  Start(WithDevice());
  const uint32_t k = AwaitMap();
  Answer(k, kBig, 3);
  ASSERT_EQ(Eval("String(globalThis.err)"), "undefined");
  EXPECT_EQ(Eval("got.byteLength"), std::to_string(kBig));
  EXPECT_EQ(Eval("(() => { const u = new Uint8Array(got); let bad = 0;"
                 "  for (let i = 0; i < u.length; i++) if (u[i] !== ((3 + i) & 255)) bad++;"
                 "  return bad; })()"),
            "0");
  const std::vector<SeenRecord> pulls = page_->RecordsOf(kOpMapPull);
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].words, (std::vector<uint32_t>{kOpMapPull | (3 << 8), k, 1}));
  EXPECT_EQ(page_->region()->PageLoadWord(kHSnapAck), kBig);
  EXPECT_EQ(Eval("__zwire.stats.mapPulls"), "1");
  EXPECT_EQ(page_->wire().snap_state().map_pull_count, 1u);

  // A pull the host cannot serve rejects the map at once, without a warning, and is not counted.
  const uint32_t again = AwaitMap();
  page_->Post({{"t", "map"}, {"k", again}, {"big", 100}});
  page_->RunUntilIdle();
  EXPECT_EQ(Eval("err"), "OperationError: gpu-wire: map readback of 100 B failed");
  ASSERT_EQ(page_->RecordsOf(kOpMapPull).size(), 2u);
  EXPECT_EQ(page_->RecordsOf(kOpMapPull)[1].words[2], 2u);  // the next sequence number
  EXPECT_EQ(Eval("__zwire.stats.mapPulls"), "1");
  EXPECT_TRUE(page_->console().empty());
  EXPECT_TRUE(page_->uncaught().empty());
}

// The page's own buffer API end to end: bytes written while mapped at creation come back through
// mapAsync as a pull in two parts. The ring holds the unmap's 4 MiB pieces.
TEST_F(PageMapPullTest, MapAsyncOfABufferLargerThanTheReplyAreaReadsItsBytes) {
  WirePageOptions options;
  options.ring_mib = 16;
  Start(std::move(options));
  GetDevice();
  page_->Run(R"(
    globalThis.n = 20000000;
    globalThis.b = device.createBuffer({ size: n, usage: GPUBufferUsage.MAP_READ,
                                         mappedAtCreation: true });
    { const u = new Uint8Array(b.getMappedRange()); for (let i = 0; i < n; i++) u[i] = (i * 7) & 255; }
    b.unmap();
    b.mapAsync(GPUMapMode.READ).then(() => {
      const u = new Uint8Array(b.getMappedRange());
      let bad = 0;
      for (let i = 0; i < n; i++) if (u[i] !== ((i * 7) & 255)) bad++;
      chrome.webview.postMessage({ t: "out", v: u.length + " " + bad });
    }, (e) => { chrome.webview.postMessage({ t: "out", v: e.name + ": " + e.message }); });
  )");
  // Done when the page says so: asking the page while it spins on a part would wait for it on
  // the thread that has to decode that part.
  ASSERT_TRUE(page_->RunUntil([&] { return !page_->MessagesOf("out").empty(); }));
  EXPECT_EQ(page_->MessagesOf("out")[0]["v"], "20000000 0");
  ASSERT_EQ(page_->RecordsOf(kOpMapPull).size(), 1u);
  EXPECT_EQ(page_->region()->PageLoadWord(kHSnapPart), 2u);
  page_->RunUntilIdle();
  EXPECT_EQ(Eval("__zwire.stats.mapPulls"), "1");
  EXPECT_TRUE(page_->uncaught().empty());
}

}  // namespace
}  // namespace zantrel_host::wire::testing
