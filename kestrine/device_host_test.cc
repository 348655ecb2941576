// The road from navigator.gpu to a device through the executables a user runs: zantrel-host on
// the software Vulkan driver without a display, and the test host on the validating back end.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace kestrine {
namespace {

constexpr std::string_view kScript = R"js(
const adapter = await navigator.gpu.requestAdapter();
const info = adapter.info;
const raised = Math.min(8, adapter.limits.maxBindGroups);
const device = await adapter.requestDevice({requiredLimits: {maxBindGroups: raised}});
device.pushErrorScope("validation");
device.createShaderModule({code: "fn main( {"});
const error = await device.popErrorScope();
console.log(JSON.stringify({
  fallback: info.isFallbackAdapter,
  sameInfo: device.adapterInfo === info,
  granted: device.limits.maxBindGroups === raised,
  defaults: [device.limits.maxBufferSize, device.limits.minUniformBufferOffsetAlignment],
  scoped: error?.constructor.name,
}));
)js";

// Runs `exe` on the script; its standard output.
std::string RunScript(const std::string& exe, const std::string& args) {
  const auto script = std::filesystem::temp_directory_path() /
                      ("zantrel_device_host_" + std::to_string(::getpid()) + ".js");
  std::ofstream(script) << kScript;
  const std::string command = "env -u DISPLAY " + exe + " " + args + " " + script.string() +
                              " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  std::string out;
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
  std::filesystem::remove(script);
  return out;
}

constexpr std::string_view kExpected =
    R"({"fallback":true,"sameInfo":true,"granted":true,"defaults":[268435456,256],)"
    R"("scoped":"GPUValidationError"})"
    "\n";

TEST(DeviceHostTest, ScriptsGetADeviceOnTheSoftwareVulkanDriver) {
  EXPECT_EQ(RunScript(ZANTREL_HOST_EXE, "--backend vulkan"), kExpected);
}

TEST(DeviceHostTest, TheTestHostRunsScriptsOnTheValidatingBackEnd) {
  EXPECT_EQ(RunScript(ZANTREL_TEST_HOST_EXE, ""), kExpected);
}

}  // namespace
}  // namespace kestrine
