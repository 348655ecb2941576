// The HUD overlay of a script run on an Xvfb of the test's own, with real input injected through
// XTEST by xdotool on the game window: keys and focus moving between the page and the script,
// Alt+Enter, clicks inside and outside the page's rectangles, and mouse points at a desktop scale.
// The page tells what its DOM saw through page messages, which reach the script as "ui" events;
// the script prints them on stderr. Xvfb has no window manager, so the test gives the window the
// focus itself. Every wait is on a condition with a generous bound; nothing asserts on timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/src/hosting/testing/host_xvfb_fixture.h"
#include "platform/window/testing/x11_probe.h"
#include "platform/window/testing/xvfb_server.h"

namespace zantrel_host {
namespace {

using Json = nlohmann::json;
using zplatform::window::testing::RunTool;
using zplatform::window::testing::SetXftDpi;

// Prints what the overlay reports and what reaches the script; G and F are the script's keys
// (F hands the keyboard back to the page through it).
constexpr const char* kScript = R"JS(
host.ui.onmessage = (e) => console.error("ui " + JSON.stringify(e.data));
host.onkeydown = (e) => {
  console.error("game keydown " + e.code);
  if (e.code === "KeyF") host.ui.post({ cmd: "focus" });
};
host.onpointerdown = (e) => console.error("game pointerdown " + e.x + "," + e.y);
function frame() { requestAnimationFrame(frame); }
requestAnimationFrame(frame);
)JS";

// The overlay: an input in its one rectangle (client pixels from the query), reporting focus,
// keys, the input's value and presses; it wants the keyboard from the start and again when the
// script asks. Escape ends the run through the host bridge's own message.
constexpr const char* kPage = R"HTML(<!doctype html>
<body style="margin:0">
<input id="i" style="position:absolute;left:0;top:0;width:100px;height:30px;margin:0;border:0;padding:0">
<script>
const post = (m) => chrome.webview.postMessage(m);
const q = new URLSearchParams(location.search);
addEventListener("focus", () => post({ f: "focus", has: document.hasFocus() }));
addEventListener("blur", () => post({ f: "blur", has: document.hasFocus() }));
addEventListener("keydown", (e) => {
  post({ k: e.key, code: e.code, repeat: e.repeat });
  if (e.key === "Escape") post({ type: "host", op: "quit" });
});
document.getElementById("i").addEventListener("input", (e) => post({ v: e.target.value }));
addEventListener("mousedown", (e) => post({ down: [e.clientX, e.clientY] }));
chrome.webview.addEventListener("message", (e) => {
  if (e.data.cmd === "focus") post({ type: "focus", on: true });
});
post({ type: "rects", rects: [[0, 0, Number(q.get("w")), Number(q.get("h"))]] });
post({ type: "focus", on: true });
post({ ready: true, dpr: devicePixelRatio, w: innerWidth, h: innerHeight });
</script>
</body>)HTML";

class PageInputXvfbTest : public testing::HostXvfbTest {
 protected:
  void SetUp() override {
    HostXvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteFile("input.js", kScript);
    WriteFile("hud.html", kPage);
  }

  // A script run with the overlay, its rectangle `rect_w` x `rect_h` client pixels at the origin.
  void Launch(const std::string& size, int rect_w, int rect_h) {
    HostXvfbTest::Launch(ZANTREL_HOST_EXE,
                         {(dir_ / "input.js").string(), "--size", size, "--swapchain", "own",
                          "--hud",
                          "hud.html?w=" + std::to_string(rect_w) + "&h=" + std::to_string(rect_h)});
  }

  // The overlay's reports so far, in order.
  std::vector<Json> Reports() const {
    std::vector<Json> out;
    for (const std::string& line : Lines()) {
      if (line.starts_with("ui ")) out.push_back(Json::parse(line.substr(3), nullptr, false));
    }
    return out;
  }
  bool Reported(const Json& wanted) const {
    const auto all = Reports();
    return std::find(all.begin(), all.end(), wanted) != all.end();
  }
  bool WaitReport(const Json& wanted) { return Until([&] { return Reported(wanted); }); }

  // The game window, once the overlay is ready, with the input focus.
  std::string ReadyWindow() {
    EXPECT_TRUE(Until([&] {
      for (const Json& r : Reports()) {
        if (r.contains("ready")) return true;
      }
      return false;
    })) << Stderr();
    return GameWindow();
  }
};

TEST_F(PageInputXvfbTest, KeysFocusAndClicksFollowTheOverlaysRectangleAndItsFocusMessage) {
  Launch("640x480", 100, 30);
  const std::string xid = ReadyWindow();
  ASSERT_FALSE(xid.empty()) << Stderr();
  // The page asked for the keyboard at its start: with the window in front its document has the
  // focus.
  ASSERT_TRUE(WaitReport({{"f", "focus"}, {"has", true}})) << Stderr();

  // A click inside the rectangle reaches the page at that point and focuses the input; typing
  // and Backspace edit it; none of it reaches the script.
  Click(xid, 20, 10);
  ASSERT_TRUE(WaitReport({{"down", {20, 10}}})) << Stderr();
  Keys({"a", "b", "BackSpace", "c"});
  ASSERT_TRUE(WaitReport({{"v", "ac"}})) << Stderr();
  EXPECT_TRUE(Reported({{"v", "ab"}}));
  EXPECT_TRUE(Reported({{"v", "a"}}));
  EXPECT_FALSE(HasLine("game pointerdown 20,10"));

  // Alt+Enter held: one toggle to borderless, and the page sees the Alt but never the Enter.
  // Enter alone and Alt with another key are the page's.
  ASSERT_EQ(RunTool({"xdotool", "keydown", "alt", "keydown", "Return", "keydown", "Return",
                     "keydown", "Return", "keyup", "Return", "keyup", "alt"}),
            0);
  EXPECT_TRUE(Until([&] { return Geometry(xid).find("Geometry: 1280x720") != std::string::npos; }))
      << Geometry(xid);
  ASSERT_EQ(RunTool({"xdotool", "windowfocus", "--sync", xid}), 0);
  Keys({"alt+x", "Return"});
  ASSERT_TRUE(WaitReport({{"k", "Enter"}, {"code", "Enter"}, {"repeat", false}})) << Stderr();
  EXPECT_TRUE(Reported({{"k", "Alt"}, {"code", "AltLeft"}, {"repeat", false}}));
  EXPECT_TRUE(Reported({{"k", "x"}, {"code", "KeyX"}, {"repeat", false}}));
  EXPECT_EQ(CountLines("[host] window borderless"), 1u) << Stderr();
  EXPECT_EQ(CountLines("[host] window windowed"), 0u) << Stderr();
  size_t enters = 0;
  for (const Json& r : Reports()) enters += r.value("code", "") == "Enter";
  EXPECT_EQ(enters, 1u) << Stderr();
  ASSERT_EQ(RunTool({"xdotool", "key", "alt+Return"}), 0);
  EXPECT_TRUE(Until([&] { return Geometry(xid).find("Geometry: 640x480") != std::string::npos; }))
      << Geometry(xid);
  ASSERT_EQ(RunTool({"xdotool", "windowfocus", "--sync", xid}), 0);

  // A click outside the rectangle is the script's, and so is the keyboard: the page's document
  // loses the focus and its keys stop.
  Click(xid, 300, 200);
  ASSERT_TRUE(Until([&] { return HasLine("game pointerdown 300,200"); })) << Stderr();
  ASSERT_TRUE(WaitReport({{"f", "blur"}, {"has", false}})) << Stderr();
  Keys({"g"});
  ASSERT_TRUE(Until([&] { return HasLine("game keydown KeyG"); })) << Stderr();

  // The page's "focus" message (sent when the script asks) takes the keyboard back.
  Keys({"f"});
  ASSERT_TRUE(Until([&] { return HasLine("game keydown KeyF"); })) << Stderr();
  ASSERT_TRUE(Until([&] {
    size_t focus = 0;
    for (const Json& r : Reports()) focus += r == Json{{"f", "focus"}, {"has", true}};
    return focus == 2;
  })) << Stderr();
  Keys({"y", "Escape"});
  EXPECT_EQ(WaitExit(), 0) << Stderr();
  EXPECT_TRUE(Reported({{"k", "y"}, {"code", "KeyY"}, {"repeat", false}})) << Stderr();
  for (const char* code : {"KeyA", "KeyB", "Backspace", "Enter", "KeyX", "KeyY", "Escape"}) {
    EXPECT_FALSE(HasLine("game keydown " + std::string(code))) << code;
  }
  for (const Json& r : Reports()) {
    EXPECT_NE(r.value("code", ""), "KeyG") << r.dump();
    EXPECT_NE(r.value("code", ""), "KeyF") << r.dump();
  }
}

TEST_F(PageInputXvfbTest, MousePointsReachThePageInCssPixelsAtTheDesktopsScale) {
  // 192 dpi: a scale factor of 2, so the view is half the client area in CSS pixels.
  ASSERT_TRUE(SetXftDpi(server_->display(), 192));
  Launch("640x480", 640, 480);
  const std::string xid = ReadyWindow();
  ASSERT_FALSE(xid.empty()) << Stderr();
  Json ready;
  for (const Json& r : Reports()) {
    if (r.contains("ready")) ready = r;
  }
  EXPECT_EQ(ready["dpr"], 2) << ready.dump();
  EXPECT_EQ(ready["w"], 320) << ready.dump();
  EXPECT_EQ(ready["h"], 240) << ready.dump();
  Click(xid, 100, 60);
  Click(xid, 300, 200);
  ASSERT_TRUE(WaitReport({{"down", {150, 100}}})) << Stderr();
  EXPECT_TRUE(Reported({{"down", {50, 30}}})) << Stderr();
  // The page ends the run, so that the host ends its browser before the test's folder goes.
  Keys({"Escape"});
  EXPECT_EQ(WaitExit(), 0) << Stderr();
}

}  // namespace
}  // namespace zantrel_host
