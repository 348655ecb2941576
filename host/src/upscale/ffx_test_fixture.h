// The FidelityFX binding over the signed stand-ins (build/testkeys, beside the test executable),
// on the Null back end: a behaviour file per load, and the stand-ins' call log read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/src/upscale/vendor_sdk.h"
#include "host/src/upscale/standin_call_log.h"
#include "platform/gpu/null_backend_fixture.h"
#include "platform/signature/trust.h"

namespace zantrel_host {

class FfxFixture : public zplatform::gpu::NullBackendTest {
 protected:
  void SetUp() override {
    NullBackendTest::SetUp();
    if (HasFatalFailure()) return;
    static int counter = 0;
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("ffx-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("ZANTREL_STANDIN_LOG", (dir_ / "calls.log").c_str(), 1);
    device_ = MakeDevice();
  }

  void TearDown() override {
    ::unsetenv("ZANTREL_STANDIN_LOG");
    ::unsetenv("ZANTREL_STANDIN_FFX");
    ::unsetenv("ZANTREL_FFX_LOG");
    ::unsetenv("ZANTREL_FFX_ASYNC");
    SetFfxLogFromEnvironment();
    std::filesystem::remove_all(dir_);
  }

  // Loads the signed stand-ins with `behaviour` (JSON); the call log starts after loading.
  const FfxApi& Load(const std::string& behaviour = "{}") {
    const std::filesystem::path file = dir_ / ("behaviour-" + std::to_string(loads_++) + ".json");
    std::ofstream(file) << behaviour;
    ::setenv("ZANTREL_STANDIN_FFX", file.c_str(), 1);
    auto ffx = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
    EXPECT_TRUE(ffx.ok()) << ffx.error().Text();
    if (ffx.ok()) ffx_ = std::move(ffx).value();
    Calls();
    return ffx_->api;
  }

  // The calls logged since the last look; without the thread names unless `threads`.
  std::vector<std::string> Calls(bool threads = false) {
    return standin::TakeNewCalls(dir_ / "calls.log", seen_, threads);
  }

  std::filesystem::path dir_;
  int loads_ = 0;
  size_t seen_ = 0;
  zplatform::gpu::Device device_;
  SharedFfx ffx_;
};

}  // namespace zantrel_host
