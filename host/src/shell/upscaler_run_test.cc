// zantrel-host-testkeys with --fsr, headless on lavapipe: a script's upscaler query reaches the
// registry the shell built, a second device is refused, and the bootstrap says FidelityFX is
// there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kScript = R"(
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
console.log(lines.join("\n"));
function frame() { requestAnimationFrame(frame); }
requestAnimationFrame(frame);
)";

std::string Read(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UpscalerRunTest, AScriptQueriesTheRegistryForItsDeviceOnly) {
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("upscaler-run-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "game.js") << kScript;
  const std::string command = "env -u DISPLAY ZANTREL_STANDIN_LOG='" +
                              (dir / "calls.log").string() + "' '" ZANTREL_TESTKEYS_HOST_EXE
                              "' '" + (dir / "game.js").string() + "' --fsr --frames 2 >'" +
                              (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() +
                              "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << Read(dir / "err.txt");
  const std::string out = Read(dir / "out.txt");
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
            "42: Error: query(device): not a GPUDevice\n");
  // Nothing was created, so exit reports no upscaler.
  EXPECT_THAT(Read(dir / "err.txt"), Not(HasSubstr("[host] upscaler ")));
  fs::remove_all(dir);
}

}  // namespace
