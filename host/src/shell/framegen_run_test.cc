// zantrel-host-testkeys --fg <variant> on the own swapchain on lavapipe, headless and in a window
// of an Xvfb of the test's own: a script on a device with "timestamp-query" switches frame
// generation on, renders a pattern moving 4 pixels a frame with its motion, prepares and presents. Every real frame gives a generated and a real
// present, the statistics count the prepares, and the exit lines appear. Also the operations'
// refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "platform/window/testing/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Passed as --frames and expected again as the dispatch count. It must be at least 10, because the
// script prints its lines on its tenth frame.
constexpr int kFrames = 12;

// The pattern repeats every 32 pixels and moves right by STEP each frame, so a pixel's content was
// 4 pixels further left one frame before: the motion is -4/64 = -0.0625 in x and 0 in y. WGSL's %
// keeps the sign of the left operand, hence the added 32: at frame 10, x = 0 gives u = -40, then
// -8, then cell 24. The statistics are read after the tenth prepare, so both prepares and frameId
// are 10. The script requests frames without end; --frames ends the run.
constexpr const char* kScript = R"js(
const adapter = await navigator.gpu.requestAdapter();
const device = await adapter.requestDevice({ requiredFeatures: ["timestamp-query"] });
const W = 64, H = 32, STEP = 4;
const context = host.canvas.getContext("webgpu");
const format = navigator.gpu.getPreferredCanvasFormat();
context.configure({ device, format });
const module = device.createShaderModule({ code: `
@group(0) @binding(0) var<uniform> frame : vec4f;
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs(@builtin(position) pos : vec4f) -> @location(0) vec4f {
  let u = floor(pos.x) - ${STEP}.0 * frame.x;
  let cell = ((u % 32.0) + 32.0) % 32.0;
  return vec4f(cell * 8.0 / 255.0, floor(pos.y) * 16.0 / 255.0, (255.0 - cell * 6.0) / 255.0, 1.0);
}` });
const pipeline = device.createRenderPipeline({ layout: "auto",
  vertex: { module, entryPoint: "vs" }, fragment: { module, entryPoint: "fs", targets: [{ format }] } });
const uniform = device.createBuffer({ size: 16, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
const bind = device.createBindGroup({ layout: pipeline.getBindGroupLayout(0),
                                      entries: [{ binding: 0, resource: { buffer: uniform } }] });
// Motion: the uv offset from this frame to the previous one.
const motion = device.createTexture({ size: [W, H], format: "rg32float",
  usage: GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.COPY_DST });
const offsets = new Float32Array(W * H * 2);
for (let i = 0; i < offsets.length; i += 2) offsets[i] = -STEP / W;
device.queue.writeTexture({ texture: motion }, offsets, { bytesPerRow: W * 8 }, [W, H]);
const depth = device.createTexture({ size: [W, H], format: "r32float",
                                     usage: GPUTextureUsage.TEXTURE_BINDING });
const lines = ["fg " + host.frameGenerationSwapchain];
const on = host.framegen.set({ device });
lines.push("set " + JSON.stringify([on.enabled, on.provider, on.variant]));
let n = 0;
function frame() {
  n += 1;
  device.queue.writeBuffer(uniform, 0, new Float32Array([n, 0, 0, 0]));
  const encoder = device.createCommandEncoder();
  const pass = encoder.beginRenderPass({ colorAttachments: [{
    view: context.getCurrentTexture().createView(), loadOp: "clear", storeOp: "store",
    clearValue: [0, 0, 0, 1] }] });
  pass.setPipeline(pipeline);
  pass.setBindGroup(0, bind);
  pass.draw(3);
  pass.end();
  device.queue.submit([encoder.finish()]);
  host.framegen.prepare({ device, depth, motion });
  if (n === 10) {
    const fg = host.present.stats().frameGeneration;
    lines.push("stats " + JSON.stringify([fg.enabled, fg.prepares, fg.skipped, fg.frameId]));
    console.log(lines.join("\n"));
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
)js";

// A file that cannot be opened reads as "", so a run that wrote nothing shows up as a failed
// comparison.
std::string Read(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `display`: the DISPLAY to give it, or none (headless).
int RunScript(const fs::path& dir, const char* script, const std::string& flags,
              const std::string& display = "") {
  fs::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the script is completely written
  // before the host starts.
  std::ofstream(dir / "game.js") << script;
  // Unsetting DISPLAY keeps the run headless even when the test itself was started from a desktop
  // session.
  const std::string env = display.empty() ? "env -u DISPLAY" : "env DISPLAY=" + display;
  // Paths are quoted so that spaces survive the shell; flags stay unquoted so that they split into
  // separate arguments. Output and errors go to separate files because the tests compare the
  // output exactly but only search the errors.
  const std::string command = env + " '" ZANTREL_TESTKEYS_HOST_EXE "' '" +
                              (dir / "game.js").string() + "' " + flags + " >'" +
                              (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() +
                              "'";
  // This is the wait status, not the exit code: 0 means the command ran and exited with 0, while
  // an exit code of 1 shows as 256.
  return std::system(command.c_str());
}

// One run per variant: each real frame gives a generated and a real present, and the exit lines
// appear.
void ExpectFrameGeneration(const std::string& display) {
  struct Case {
    const char* variant;
    const char* name;  // as the log lines print it
  };
  const Case cases[] = {{"wrap", "Wrap"}, {"new", "New"}, {"hwnd", "Hwnd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    // The variant and the process id keep the folders of different variants and of test processes
    // running side by side apart.
    const fs::path dir = fs::path(::testing::TempDir()) /
                         ("framegen-run-" + std::string(c.variant) + "-" + std::to_string(::getpid()));
    const int status =
        RunScript(dir, kScript,
                  std::string("--fg ") + c.variant +
                      " --swapchain own --size 64x32 --frames " + std::to_string(kFrames),
                  display);
    const std::string err = Read(dir / "err.txt");
    // A failed ASSERT returns from this function, so the remaining variants do not run and the
    // folder with the output stays behind.
    ASSERT_EQ(status, 0) << err;
    // The three lines are the swapchain variant, the answer of framegen.set, and the statistics as
    // enabled, prepares, skipped and frameId.
    EXPECT_EQ(Read(dir / "out.txt"),
              "fg " + std::string(c.variant) + "\n"
              R"(set [true,"stand-in framegeneration 1.0.0",")" + std::string(c.variant) + "\"]\n"
              "stats [true,10,0,10]\n")
        << err;
    EXPECT_THAT(err, HasSubstr(std::string("[host] fsr fg: swapchain '") + c.name + "' ok (64x32)"));
    EXPECT_THAT(err, HasSubstr("[host] fsr fg: context stand-in framegeneration 1.0.0 (64x32)"));
    std::smatch callbacks;
    // The callback counts are captured as numbers so that they can be compared with each other as
    // well as with kFrames.
    ASSERT_TRUE(std::regex_search(
        err, callbacks,
        std::regex(R"(\[host\] fsr fg: callbacks frame generation (\d+) present (\d+)\n)")))
        << err;
    const int dispatches = std::stoi(callbacks[1].str());
    // Each generated frame is presented together with its real one, so 12 dispatches go with 24
    // present callbacks.
    EXPECT_EQ(std::stoi(callbacks[2].str()), 2 * dispatches);
    EXPECT_EQ(dispatches, kFrames);
    // Timed on the device's timestamps: both series have samples by the exit.
    EXPECT_THAT(err, ::testing::ContainsRegex(
                         R"(\[host\] fsr fg: [0-9]+ dispatches, FG dispatch GPU ms median )"));
    // Only the presence of the line is checked, since GPU times differ from run to run. The
    // pattern spells out [0-9] because gtest uses POSIX extended syntax here, which has no \d,
    // unlike the std::regex above.
    EXPECT_THAT(err, ::testing::ContainsRegex(
                         R"(\[host\] fsr fg: [0-9]+ prepares, prepare GPU ms median )"));
    fs::remove_all(dir);
  }
}

TEST(FramegenRunTest, EveryRealFrameGivesAGeneratedAndARealPresent) { ExpectFrameGeneration(""); }

TEST(FramegenRunTest, InAWindowOfAnXvfb) {
  // A machine without Xvfb skips the window run; the headless test above still covers the three
  // variants there.
  if (!zplatform::window::testing::XvfbServer::Available()) GTEST_SKIP() << "no Xvfb";
  auto server = zplatform::window::testing::XvfbServer::Start(640, 480);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  // The server object stays in scope until all three runs, which draw on its display, have ended.
  ExpectFrameGeneration((*server)->display());
}

// Both calls pass an empty object as the device. The expected messages speak of the run's flags
// instead, which shows that the flags are checked first. The frame loop does nothing but keep
// frames coming until --frames ends the run.
constexpr const char* kRefusals = R"js(
const adapter = await navigator.gpu.requestAdapter();
const device = await adapter.requestDevice();
const shown = (f) => { try { f(); return "no throw"; } catch (e) { return `${e.name}: ${e.message}`; } };
console.log([
  shown(() => host.framegen.set({ device: {} })),
  shown(() => host.framegen.prepare({ device: {} })),
].join("\n"));
function frame() { requestAnimationFrame(frame); }
requestAnimationFrame(frame);
)js";

TEST(FramegenRunTest, WithoutFrameGenerationTheOperationsRefuseBeforeAnyDeviceCheck) {
  struct Case {
    const char* flags;
    const char* refusal;
  };
  // The first case has no upscaler backend at all; the second has one but no --fg, so the refusal
  // moves on to frame generation.
  const Case cases[] = {
      {"", "NotSupportedError: no upscaler backend (run with --sl and / or --fsr and / or --xess)"},
      {"--fsr", "NotSupportedError: frame generation: run with --fg hwnd|new|wrap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Both cases share this folder, which works because they run one after the other and the
    // folder is removed in between.
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("framegen-refusals-" + std::to_string(::getpid()));
    // The script catches both errors itself, so a refused operation still leaves a run that exits
    // with 0.
    ASSERT_EQ(RunScript(dir, kRefusals, std::string(c.flags) + " --frames 2"), 0)
        << Read(dir / "err.txt");
    // The refusal appears twice, once for set and once for prepare, as both must fail with the
    // same text.
    EXPECT_EQ(Read(dir / "out.txt"), std::string(c.refusal) + "\n" + c.refusal + "\n");
    fs::remove_all(dir);
  }
}

}  // namespace
