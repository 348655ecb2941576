// The page script in headless Chromium against a real `Wire` on Null: the page reaches the host
// through the browser layer's shared buffer (its transport worker and loopback socket) and its
// web messages, routed as page hosting routes them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/src/wire/layout.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/page_link.h"
#include "host/src/wire/page_script.h"
#include "host/src/wire/testing/page_router.h"
#include "host/src/wire/wire.h"
#include "platform/browser/testing/browser_fixture.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {
namespace {

namespace zbr = zplatform::browser;
using zplatform::shared_region::SharedRegion;

// The page as page hosting reaches it: the view's messages, regions and posts.
class ViewLink final : public PageLink {
 public:
  ViewLink(zbr::WebView& view, const zbr::Pump& pump) : view_(view), pump_(pump) {}

  bool PostJson(std::string_view json) override { return view_.PostJson(json, std::nullopt); }
  bool OnAllowedOrigin() override { return true; }
  zb::Result<std::shared_ptr<SharedRegion>> CreateRegion(uint64_t bytes) override {
    return view_.CreateSharedRegion(bytes);
  }
  zb::Status PostRegion(SharedRegion& region, std::string_view json) override {
    return view_.PostSharedRegion(region, rules, json, &pump_);
  }

  zplatform::shared_region::RegionRules rules;

 private:
  zbr::WebView& view_;
  const zbr::Pump& pump_;
};

TEST(BrowserPageTest, ThePageScriptGetsItsDeviceAndItsRecordsDecodeInOrder) {
  zbr::testing::BrowserFixture fixture;
  ASSERT_TRUE(fixture.Start("--disable-features=WebGPUService").ok());
  auto made = fixture.browser().CreateView(&fixture.pump(), zbr::ViewOptions{.shared_buffer = true});
  ASSERT_TRUE(made.ok()) << made.error().Text();
  zbr::WebView& view = **made;

  auto link = std::make_shared<ViewLink>(view, fixture.pump());
  WireArgs args;
  args.page = link;
  args.wake = [&fixture] { fixture.Wake(); };
  args.ring_mib = 1;
  args.backend = zplatform::gpu::Backend::kNull;
  args.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "ZANTREL_WIRE_PIPES") return "0";
    // Null runs no copies, so batched bytes would never reach the buffer the page reads back.
    if (name == "ZANTREL_WIRE_WBATCH") return "0";
    return std::nullopt;
  };
  args.processors = 4;
  auto wire = Wire::New(std::move(args));
  const WireLayout& layout = wire->layout();
  link->rules = {layout.ring_start(), layout.ring_end(), {kHSnapAck, kHReplyAck}};
  std::vector<uint32_t> ops;
  wire->SetDispatchObserver([&](uint32_t op, std::span<const uint32_t>) { ops.push_back(op); });

  std::vector<std::string> lines;
  testing::PageRouter router(*wire);
  view.SetEvents({.message = [&](const zbr::WebMessage& m) { router.Route(m.json); },
                  .log = [&](const std::string& line) { lines.push_back(line); }});
  ASSERT_TRUE(view.AddScriptOnDocumentCreated(PageScript(R"({"raf":"page"})"), &fixture.pump()).ok());
  zbr::testing::TempFolder folder;
  folder.Write("index.html", R"(<title>wire</title><script>
    (async () => {
      const adapter = await navigator.gpu.requestAdapter();
      const device = await adapter.requestDevice();
      device.pushErrorScope('validation');
      for (const size of [4, 8, 12]) device.createBuffer({size, usage: GPUBufferUsage.COPY_DST});
      device.createBuffer({size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.MAP_WRITE});
      const error = await device.popErrorScope();
      // 3 MiB through the 1 MiB ring, read back from the buffer it landed in.
      const big = new Uint8Array(3 << 20);
      for (let i = 0; i < big.length; i++) big[i] = (i * 31 + (i >>> 11)) & 255;
      const b = device.createBuffer({size: big.length,
                                     usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST});
      device.queue.writeBuffer(b, 0, big);
      await b.mapAsync(GPUMapMode.READ);
      const landed = new Uint8Array(b.getMappedRange());
      let wrong = 0;
      for (let i = 0; i < big.length; i++) wrong += landed[i] !== big[i];
      b.unmap();
      window.result = {adapter: adapter.limits.maxBindGroups > 0, lost: false, wrong,
                       error: error ? error.constructor.name : null, message: error ? error.message : ''};
    })().catch(e => { window.result = {failed: String(e && e.stack || e)}; });
  </script>)");
  ASSERT_TRUE(view.SetVirtualHostMapping("game.example", folder.path(), &fixture.pump()).ok());
  view.Navigate("https://game.example/index.html");

  zbr::Json result;
  ASSERT_TRUE(fixture.RunUntil([&] {
    wire->Pump();
    if (!view.CurrentDocument()) return false;
    auto value = fixture.Eval(view, "window.result === undefined ? null : window.result");
    if (value.ok() && !value->is_null()) result = *value;
    return !result.is_null();
  }));
  ASSERT_FALSE(result.contains("failed")) << result.dump();
  EXPECT_EQ(result["adapter"], true);
  EXPECT_EQ(result["error"], "GPUValidationErrorW");  // the page wire's own class
  EXPECT_FALSE(result["message"].get<std::string>().empty());
  EXPECT_EQ(result["wrong"], 0);
  // The records in the order the page wrote them.
  std::vector<uint32_t> scoped;
  bool inside = false;
  for (uint32_t op : ops) {
    if (op == kOpPushScope) inside = true;
    if (inside) scoped.push_back(op);
    if (op == kOpPopScope) break;
  }
  EXPECT_EQ(scoped, (std::vector<uint32_t>{kOpPushScope, kOpCreate, kOpCreate, kOpCreate, kOpCreate, kOpPopScope}));
  EXPECT_TRUE(lines.empty()) << lines.front();
}

}  // namespace
}  // namespace zantrel_host::wire
