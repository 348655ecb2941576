// zantrel-host-testkeys headless on lavapipe. With --fsr: a script's upscaler query reaches the
// registry the shell built, a second device is refused, the bootstrap says FidelityFX is there,
// and Reflex, which needs Streamline, has no statistics and refuses its options. With --sl --fsr
// --xess: a script upscales a checkerboard with each kind through host.upscaler and checks the
// read-back output against the stand-ins' bilinear mapping; at exit each evaluated upscaler
// prints its line and one never evaluated prints none, its context released all the same. With
// --sl on the own swapchain: a script sets Reflex's mode and limit and reads the statistics of
// the reports the Streamline stand-in is configured with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Prints one line per answer, in a fixed order, because the test compares the whole output. The
// first device is queried again after the second was refused, to show that the refusal leaves the
// binding as it was. The script never calls host.exit; it keeps asking for frames, and the test
// runs it with --frames 2.
constexpr const char* kQueryScript = R"(
const adapter = await navigator.gpu.requestAdapter();
const device = await adapter.requestDevice({ requiredFeatures: ["timestamp-query"] });
const other = await adapter.requestDevice();
const lines = ["fidelityfx " + host.fidelityfx];
lines.push("query " + JSON.stringify(host.upscaler.query(device)));
lines.push("other " + JSON.stringify(host.upscaler.query(other)));
lines.push("again " + host.upscaler.query(device).available);
try {
  host.upscaler.query(42);
  lines.push("42: no throw");
} catch (e) {
  lines.push(`42: ${e.name}: ${e.message}`);
}
lines.push("reflex " + JSON.stringify(host.reflex.stats()));
try {
  host.reflex.set({ mode: "boost" });
  lines.push("reflex set: no throw");
} catch (e) {
  lines.push(`reflex set: ${e.name}: ${e.message}`);
}
console.log(lines.join("\n"));
function frame() { requestAnimationFrame(frame); }
requestAnimationFrame(frame);
)";

// Cells are 4 texels wide, and the scale is 2 across but 1.5 down, so swapped axes would show.
// Output texel (9, 1) reads x = 9.5 * 0.5 - 1 = 3.75, a quarter of texel 3 (A) and three quarters
// of texel 4 (B): red is 230 * 0.25 + 20 * 0.75 = 72.5. Each channel may be off by 2 of 255. W * 4
// is 512, and the copy to the buffer needs a multiple of 256 there. Mismatches are collected, so
// one run lists them all. Ids follow the order of creation, which the test relies on.
constexpr const char* kPixelsScript = R"js(
const adapter = await navigator.gpu.requestAdapter();
const device = await adapter.requestDevice({ requiredFeatures: ["timestamp-query"] });
const IN = 64, W = 128, H = 96, JX = 0.5, JY = 0;
const A = [230, 40, 120, 255], B = [20, 200, 60, 255];
const pixels = new Uint8Array(IN * IN * 4);
for (let y = 0; y < IN; ++y) {
  for (let x = 0; x < IN; ++x) pixels.set(((x >> 2) + (y >> 2)) % 2 === 0 ? A : B, (y * IN + x) * 4);
}
const color = device.createTexture({ size: [IN, IN], format: "rgba8unorm",
  usage: GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.COPY_DST });
device.queue.writeTexture({ texture: color }, pixels, { bytesPerRow: IN * 4, rowsPerImage: IN },
                          [IN, IN]);
// Output texel x reads input (x + 0.5) * in / out - 0.5 - jitter, bilinear, clamped.
function reference(x, y, c) {
  const px = (x + 0.5) * IN / W - 0.5 - JX, py = (y + 0.5) * IN / H - 0.5 - JY;
  const fx = Math.floor(px), fy = Math.floor(py), wx = px - fx, wy = py - fy;
  const at = (ix, iy) => {
    const cx = Math.min(Math.max(ix, 0), IN - 1), cy = Math.min(Math.max(iy, 0), IN - 1);
    return pixels[(cy * IN + cx) * 4 + c] / 255;
  };
  const top = at(fx, fy) * (1 - wx) + at(fx + 1, fy) * wx;
  const bottom = at(fx, fy + 1) * (1 - wx) + at(fx + 1, fy + 1) * wx;
  return top * (1 - wy) + bottom * wy;
}
const failures = [];
for (const kind of ["dlss", "fsr", "xess"]) {
  const up = host.upscaler.create({ device, kind, outputSize: [W, H] });
  const output = device.createTexture({ size: [W, H], format: "rgba8unorm",
    usage: GPUTextureUsage.STORAGE_BINDING | GPUTextureUsage.RENDER_ATTACHMENT |
           GPUTextureUsage.COPY_SRC });
  for (let i = 0; i < 20; ++i) {
    up.evaluate({ color, depth: color, motion: color, output, jitter: [JX, JY] });
  }
  const buffer = device.createBuffer({ size: W * H * 4,
    usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ });
  const encoder = device.createCommandEncoder();
  encoder.copyTextureToBuffer({ texture: output }, { buffer, bytesPerRow: W * 4 }, [W, H]);
  device.queue.submit([encoder.finish()]);
  await buffer.mapAsync(GPUMapMode.READ);
  const got = new Uint8Array(buffer.getMappedRange());
  let wrong = 0;
  for (let y = 0; y < H; ++y) {
    for (let x = 0; x < W; ++x) {
      for (let c = 0; c < 4; ++c) {
        if (Math.abs(got[(y * W + x) * 4 + c] / 255 - reference(x, y, c)) > 2 / 255) ++wrong;
      }
    }
  }
  buffer.unmap();
  if (wrong !== 0) failures.push(`${kind}: ${wrong} channels off`);
}
host.upscaler.create({ device, kind: "fsr", outputSize: [W, H] });  // never evaluated

// What the operations throw, after the upscalers above took ids 1 to 4.
const shown = (f) => {
  try { f(); return "no throw"; } catch (e) { return `${e.name}: ${e.message}`; }
};
const texture = (w, h, usage) => device.createTexture({ size: [w, h], format: "rgba8unorm", usage });
const sampled = GPUTextureUsage.TEXTURE_BINDING;
const writable = GPUTextureUsage.STORAGE_BINDING | GPUTextureUsage.RENDER_ATTACHMENT;
const fsr = host.upscaler.create({ device, kind: "fsr", outputSize: [W, H] });
const rr = host.upscaler.create({ device, kind: "dlssrr", outputSize: [W, H] });
const gone = texture(IN, IN, sampled);
gone.destroy();
const out = texture(W, H, writable);
const frame = (extra) => ({ color, depth: color, motion: color, output: out, ...extra });
const checks = [
  [() => host.upscaler.create({ device, kind: "DLSS", outputSize: [W, H] }),
   "Error: upscaler kind DLSS: 'dlss' | 'dlssrr' | 'fsr' | 'xess'"],
  [() => host.upscaler.create({ device: {}, kind: "fsr", outputSize: [W, H] }),
   "Error: create: not a GPUDevice"],
  [() => host.upscaler.create({ device, kind: "dlssrr", preset: "K", outputSize: [W, H] }),
   "Error: dlssrr preset K: default|D|E|F"],
  [() => fsr.evaluate(frame({ motion: {} })), "Error: evaluate: motion is not a GPUTexture"],
  [() => fsr.evaluate(frame({ color: gone })), "Error: evaluate: texture destroyed"],
  [() => fsr.evaluate(frame({ output: texture(64, 64, writable) })),
   "Error: evaluate: output 64x64 != outputSize 128x96"],
  [() => fsr.evaluate(frame({ color: texture(W + 1, H, sampled) })),
   "Error: evaluate: color larger than the output"],
  [() => fsr.evaluate(frame({ reactive: gone })), "no throw"],
  [() => rr.evaluate(frame({})),
   "Error: evaluate: dlssrr: the guides (normalRoughness, albedo, specularAlbedo) are missing"],
];
for (const [f, want] of checks) {
  const got = shown(f);
  if (got !== want) failures.push(`got "${got}", want "${want}"`);
}
fsr.destroy();
fsr.destroy();
const next = host.upscaler.create({ device, kind: "xess", outputSize: [W, H] });
if (shown(() => next.evaluate(frame({}))) !== "no throw") failures.push("xess after destroy");
if (next.stats().evaluates !== 1) failures.push(`stats ${JSON.stringify(next.stats())}`);
next.destroy();
console.log(failures.length === 0 ? "ok" : failures.join("\n"));
)js";

// Reflex on a script's own swapchain: a mode name it does not know is off, a mode and a frame
// limit it does are applied, and the statistics come from the driver's reports.
constexpr const char* kReflexScript = R"js(
const adapter = await navigator.gpu.requestAdapter();
const device = await adapter.requestDevice();
const context = host.canvas.getContext("webgpu");
context.configure({ device, format: navigator.gpu.getPreferredCanvasFormat() });
const seen = [];
let frames = 0;
function frame() {
  const encoder = device.createCommandEncoder();
  encoder.beginRenderPass({ colorAttachments: [{
    view: context.getCurrentTexture().createView(), loadOp: "clear", storeOp: "store" }] }).end();
  device.queue.submit([encoder.finish()]);
  ++frames;
  if (frames === 2) {
    host.reflex.set({ mode: "boost" });
    host.reflex.set({ mode: "turbo" });
    seen.push(host.reflex.stats().mode);
  } else if (frames === 3) {
    host.reflex.set({ mode: "boost", frameLimitUs: 8000.9 });
    const s = host.reflex.stats();
    seen.push(s.available, s.mode, s.markers, s.frames, s.simMs, s.presentMs);
    console.log(JSON.stringify(seen));
    host.exit(0);
    return;
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
)js";

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// comparison in the test.
std::string Read(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Steps on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs the test-keys host headless on `script` in a folder of its own, the stand-ins logging
// their calls beside it; gives the exit status and the folder (out.txt, err.txt, calls.log).
int RunScript(const fs::path& dir, const char* script, const std::string& flags,
              const std::string& env = "") {
  // An existing folder is fine, which lets a test put its own files there before the run.
  fs::create_directories(dir);
  // The temporary stream is closed when the statement ends, so the host reads a complete file.
  std::ofstream(dir / "game.js") << script;
  // DISPLAY is removed for the host alone, so the run is headless even on a desktop. Paths are put
  // in single quotes so that spaces in them survive the shell; `flags` and `env` go in as they
  // are, so a caller quotes what needs it, as the Reflex test does for its path.
  const std::string command = "env -u DISPLAY " + env + " ZANTREL_STANDIN_LOG='" +
                              (dir / "calls.log").string() + "' '" ZANTREL_TESTKEYS_HOST_EXE
                              "' '" + (dir / "game.js").string() + "' " + flags + " >'" +
                              (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() +
                              "'";
  // On Linux this is a wait status, not the bare exit code: a host that exits with 1 gives 256.
  // The tests therefore compare it with 0 only.
  return std::system(command.c_str());
}

TEST(UpscalerRunTest, AScriptQueriesTheRegistryForItsDeviceOnly) {
  // The process id keeps test processes running side by side from sharing a folder.
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("upscaler-run-" + std::to_string(::getpid()));
  // A failed ASSERT returns from the test before the folder is removed, so the script and its logs
  // stay for inspection; a failed EXPECT does not keep them.
  ASSERT_EQ(RunScript(dir, kQueryScript, "--fsr --frames 2"), 0) << Read(dir / "err.txt");
  const std::string out = Read(dir / "out.txt");
  // Compared as a whole, so an extra line, a missing one or a different order of the JSON keys
  // fails the test. The Reflex lines are those of a run without --sl: no statistics, and an error
  // by name from set.
  EXPECT_EQ(out,
            "fidelityfx true\n"
            R"(query {"available":true,"kinds":{"fsr":{"modes":["dlaa","quality","balanced",)"
            R"("performance","ultra"],"versions":[{"id":"0x1","name":"stand-in upscale 1.0.0"}]}},)"
            R"j("frameGeneration":{"fsr":{"available":false,"reason":"run with --fg hwnd|new|wrap"}},)j"
            R"("reflex":null,"pcl":null})"
            "\n"
            R"(other {"available":false,"reason":"host.upscaler is bound to another device"})"
            "\n"
            "again true\n"
            "42: Error: query(device): not a GPUDevice\n"
            R"(reflex {"available":false})"
            "\n"
            "reflex set: NotSupportedError: Reflex: run with --sl\n");
  // Nothing was created, so exit reports no upscaler.
  EXPECT_THAT(Read(dir / "err.txt"), Not(HasSubstr("[host] upscaler ")));
  fs::remove_all(dir);
}

TEST(UpscalerPixelsRunTest, EveryKindUpscalesAScriptsCheckerboardAndReportsAtExit) {
  // Named apart from the other tests' folders, since tests of one process share the same id.
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("upscaler-pixels-" + std::to_string(::getpid()));
  const int status = RunScript(dir, kPixelsScript, "--sl --fsr --xess --swapchain own");
  // Read before the first check, so that each failure below can show what the host reported.
  const std::string err = Read(dir / "err.txt");
  ASSERT_EQ(status, 0) << err;
  // The script prints "ok" only when its list of failures is empty; otherwise this shows the
  // failures themselves, one per line.
  EXPECT_EQ(Read(dir / "out.txt"), "ok\n") << err;
  // Ids 1 to 3 were evaluated 20 times each; id 4 never.
  for (const char* id : {"1", "2", "3"}) {
    // Holds positions in `err`, not copies, so `err` has to stay unchanged while the match is in
    // use.
    std::smatch line;
    // In this grammar the dot does not match a line break, so the captured object cannot run on
    // into another line. The colon after the id keeps id 1 from matching a line for id 10.
    ASSERT_TRUE(std::regex_search(
        err, line, std::regex(std::string(R"(\[host\] upscaler )") + id + R"(: (\{.*\})\n)")))
        << id << "\n" << err;
    // Only the evaluation count is checked; the line's other fields are left open.
    EXPECT_THAT(line[1].str(), HasSubstr("\"evaluates\":20")) << id;
  }
  // The exit code skips an upscaler without evaluations, and id 4 is the one the script creates
  // and leaves alone.
  EXPECT_THAT(err, ::testing::Not(HasSubstr("[host] upscaler 4:")));
  // Every FSR context was released: the one the script destroyed, and at exit the evaluated one
  // and the never evaluated one.
  EXPECT_EQ(Count(Read(dir / "calls.log"), "upscale destroy"), 3u) << Read(dir / "calls.log");
  fs::remove_all(dir);
}

TEST(ReflexRunTest, AScriptSetsReflexAndReadsTheDriversReports) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("reflex-run-" + std::to_string(::getpid()));
  // The report file has to exist before the host starts, so the folder is made here and not left
  // to RunScript.
  fs::create_directories(dir);
  std::ofstream(dir / "sl.json") << R"({"reflexReports": [{"simStart": 1000, "simEnd": 3000,
      "presentStart": 3000, "presentEnd": 3500, "gpuRenderEnd": 9000}]})";
  // The quotes around the path are added here because RunScript puts the assignment into the
  // command unchanged.
  const int status = RunScript(dir, kReflexScript, "--sl --swapchain own",
                               "ZANTREL_STANDIN_SL='" + (dir / "sl.json").string() + "'");
  const std::string err = Read(dir / "err.txt");
  ASSERT_EQ(status, 0) << err;
  // The first 0 is the mode read in frame 2, after "turbo" followed "boost" and turned it off. The
  // rest is read in frame 3: available, mode 2 for boost, the source of the markers, one frame,
  // then the two timings. With a single report the median and the 95th percentile are the same
  // value.
  EXPECT_EQ(Read(dir / "out.txt"),
            R"([0,true,2,"real submits",1,{"median":2,"p95":2},{"median":0.5,"p95":0.5}])"
            "\n")
      << err;
  // Boost, then off for the unknown name, then boost with the limit truncated.
  const std::string calls = Read(dir / "calls.log");
  // Each search starts at the previous hit, so the calls have to appear in this order and not
  // merely somewhere in the log. If one is missing, the later searches start past the end and fail
  // as well. The space at the end of each pattern closes the number, so limit=80001 would not pass
  // for limit=8000.
  const size_t boost = calls.find("slReflexSetOptions mode=2 limit=0 ");
  const size_t off = calls.find("slReflexSetOptions mode=0 limit=0 ", boost);
  // The script asks for 8000.9, and the fraction is dropped, not rounded: 8001 would not match.
  const size_t limited = calls.find("slReflexSetOptions mode=2 limit=8000 ", off);
  EXPECT_NE(boost, std::string::npos) << calls;
  EXPECT_NE(off, std::string::npos) << calls;
  EXPECT_NE(limited, std::string::npos) << calls;
  fs::remove_all(dir);
}

}  // namespace
