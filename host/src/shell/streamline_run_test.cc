// zantrel-host-testkeys with --sl and the own swapchain, headless on lavapipe: the swapchain binds
// the signed Streamline stand-in, says whether it got a proxy, and every frame reaches the window's
// target through that proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Clears the canvas to red and submits once per frame, then asks for the next one. It has no exit
// of its own, so the run relies on --frames to end.
constexpr const char* kScript = R"(
const adapter = await navigator.gpu.requestAdapter();
const device = await adapter.requestDevice();
const context = host.canvas.getContext("webgpu");
const format = navigator.gpu.getPreferredCanvasFormat();
context.configure({ device, format });
function frame() {
  const encoder = device.createCommandEncoder();
  encoder.beginRenderPass({ colorAttachments: [{
    view: context.getCurrentTexture().createView(), clearValue: { r: 1, g: 0, b: 0, a: 1 },
    loadOp: "clear", storeOp: "store" }] }).end();
  device.queue.submit([encoder.finish()]);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
)";

// A file that can't be opened reads as an empty string, so a missing log shows up as a failed
// match or a count of zero.
std::string Read(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(StreamlineRunTest, TheOwnSwapchainPresentsThroughStreamlinesProxy) {
  const struct {
    const char* behaviour;
    const char* proxy_line;
    bool through_proxy;
  } cases[] = {
      {"{}", "[host] own swapchain: Streamline proxy yes", true},
      {R"({"proxy": false})", "[host] own swapchain: Streamline proxy no (same object)", false},
  };
  const fs::path dir = fs::path(::testing::TempDir()) / ("sl-run-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "game.js") << kScript;
  for (const auto& c : cases) {
    std::ofstream(dir / "sl.json") << c.behaviour;
    // Lines left from the first case would otherwise be able to count towards the second one's
    // totals.
    fs::remove(dir / "calls.log");
    // The single quotes keep paths with spaces whole in the shell. The executable's macro must be
    // a string literal, as it is joined to its neighbours at compile time.
    const std::string command = "env -u DISPLAY ZANTREL_STANDIN_LOG='" +
                                (dir / "calls.log").string() + "' ZANTREL_STANDIN_SL='" +
                                (dir / "sl.json").string() + "' '" ZANTREL_TESTKEYS_HOST_EXE "' '" +
                                (dir / "game.js").string() +
                                "' --sl --swapchain own --frames 4 2>'" +
                                (dir / "err.txt").string() + "'";
    // A failed assertion returns from the test here, before the folder is removed, so its files
    // stay for inspection.
    ASSERT_EQ(std::system(command.c_str()), 0) << Read(dir / "err.txt");
    const std::string err = Read(dir / "err.txt");
    EXPECT_THAT(err, HasSubstr("[host] streamline: device set; dlss true dlss-rr true"));
    EXPECT_THAT(err, HasSubstr(std::string(c.proxy_line) + "\n")) << err;
    std::smatch presents;
    ASSERT_TRUE(std::regex_search(err, presents, std::regex(R"(own swapchain: presents (\d+) )")))
        << err;
    // Four frames were asked for, but the host may present more often, so this is a lower bound.
    EXPECT_GE(std::stoul(presents[1]), 4u);
    const std::string calls = Read(dir / "calls.log");
    EXPECT_EQ(Count(calls, "slSetD3DDevice "), 1u) << calls;
    EXPECT_EQ(Count(calls, "proxy.Present "), c.through_proxy ? std::stoul(presents[1]) : 0u)
        << c.behaviour;
  }
  fs::remove_all(dir);
}

}  // namespace
