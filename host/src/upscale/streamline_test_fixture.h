// Tests of the Streamline binding start from the signed stand-in, copied into a folder of the
// test's own (which is then the executable's folder), and read back its call log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/src/upscale/streamline.h"
#include "host/src/upscale/standin_call_log.h"
#include "platform/gpu/null_backend_fixture.h"
#include "platform/signature/trust.h"

namespace zantrel_host {

class StreamlineTest : public zplatform::gpu::NullBackendTest {
 protected:
  void SetUp() override {
    zplatform::gpu::NullBackendTest::SetUp();
    static int counter = 0;
    // The process id separates test binaries running at once, and the counter separates tests
    // within one process.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("sl-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A process id can come round again, so leftovers under the same name are removed first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "exe");
    for (const char* file : {"libsl.interposer.so", "libsl.interposer.so.sig"}) {
      std::filesystem::copy_file(std::filesystem::path(ZANTREL_TESTKEYS_DIR) / file,
                                 dir_ / "exe" / file);
    }
    ::setenv("ZANTREL_STANDIN_LOG", (dir_ / "calls.log").c_str(), 1);
    ::unsetenv("ZANTREL_SL_LOG");
    ::unsetenv("ZANTREL_REFLEX_JS_MARKERS");
  }
  void TearDown() override {
    ::unsetenv("ZANTREL_STANDIN_LOG");
    ::unsetenv("ZANTREL_STANDIN_SL");
    ::unsetenv("ZANTREL_SL_LOG");
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path ExeDir() const { return dir_ / "exe"; }

  // Starts Streamline over the stand-in with `behaviour` (JSON).
  zb::Result<SharedStreamline> Init(const std::string& behaviour = "{}") {
    // A second Init in one test writes behaviour-1.json and leaves behaviour-0.json as it was.
    const std::filesystem::path file = dir_ / ("behaviour-" + std::to_string(loads_++) + ".json");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Init runs.
    std::ofstream(file) << behaviour;
    ::setenv("ZANTREL_STANDIN_SL", file.c_str(), 1);
    return Streamline::Init(ExeDir(), zsig::BuiltInTrust());
  }
  // Returns null when Init fails, with the failure already recorded, so a caller must check before
  // using the result. A failed SetDevice is recorded too, but the instance is still returned.
  SharedStreamline Bound(const std::string& behaviour = "{}") {
    auto sl = Init(behaviour);
    EXPECT_TRUE(sl.ok()) << sl.error().Text();
    if (!sl.ok()) return nullptr;
    device_ = MakeDevice();
    ::testing::internal::CaptureStderr();
    const zb::Status bound = (*sl)->SetDevice(device_.get());
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(bound.ok()) << bound.error().Text();
    // Skips what starting and binding logged, so the test's next look sees its own calls first.
    Calls();
    return *sl;
  }

  // The calls logged since the last look, without the thread names.
  std::vector<std::string> Calls() {
    return standin::TakeNewCalls(dir_ / "calls.log", seen_);
  }
  // Uses up all new calls, including those it filters out; a second name asked for afterwards
  // finds just what was logged in between. The added space stops a name from matching a longer one
  // that begins with it.
  std::vector<std::string> CallsNamed(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& call : Calls()) {
      if (call.starts_with(std::string(name) + " ")) out.push_back(call);
    }
    return out;
  }

  // An rgba8unorm texture for the stand-in's upscale.
  zplatform::gpu::TextureHandle Texture(uint32_t size, WGPUTextureUsage usage) {
    WGPUTextureDescriptor desc{};
    desc.usage = usage;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {size, size, 1};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    // Needs `device_`, which Bound fills in and Init does not.
    return zplatform::gpu::TextureHandle(wgpuDeviceCreateTexture(device_.get(), &desc));
  }

  std::filesystem::path dir_;
  int loads_ = 0;
  size_t seen_ = 0;
  zplatform::gpu::Device device_;
};

}  // namespace zantrel_host
