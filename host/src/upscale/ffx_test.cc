// The FidelityFX binding's common part: return-code names, the flags it adds, the message
// callback and destruction over the signed stand-in loader.
#include "host/src/upscale/ffx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/src/upscale/ffx_context.h"
#include "host/src/upscale/vendor_sdk.h"
#include "platform/signature/trust.h"

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

// An absent value and an empty one are different inputs: nullopt removes the variable, while ""
// leaves it set but empty. The switch cases below depend on that difference.
void SetOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Codes 1 to 7 come back by name. 9 and -1 have no name, so the number itself follows the prefix,
// printed signed. The caller's text goes in front unchanged.
TEST(FfxCheck, NamesEveryCode) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {1, "ffxDispatch(upscale): FFX_API_RETURN_ERROR"},
      {2, "ffxDispatch(upscale): FFX_API_RETURN_ERROR_UNKNOWN_DESCTYPE"},
      {3, "ffxDispatch(upscale): FFX_API_RETURN_ERROR_RUNTIME_ERROR"},
      {4, "ffxDispatch(upscale): FFX_API_RETURN_NO_PROVIDER"},
      {5, "ffxDispatch(upscale): FFX_API_RETURN_ERROR_MEMORY"},
      {6, "ffxDispatch(upscale): FFX_API_RETURN_ERROR_PARAMETER"},
      {7, "ffxDispatch(upscale): FFX_API_RETURN_PROVIDER_NO_SUPPORT_NEW_DESCTYPE"},
      {9, "ffxDispatch(upscale): FFX_API_RETURN_9"},
      {-1, "ffxDispatch(upscale): FFX_API_RETURN_-1"},
  };
  EXPECT_TRUE(FfxCheck("ffxDispatch(upscale)", 0).ok());
  for (const auto& c : cases) {
    const zb::Status status = FfxCheck("ffxDispatch(upscale)", c.code);
    // An assertion, not an expectation, because the next line reads the error, which an ok status
    // does not have.
    ASSERT_FALSE(status.ok()) << c.code;
    EXPECT_EQ(status.error().message, c.text);
  }
}

// The log variable counts as on when it is merely present, even as "" or "0"; async needs exactly
// "1", so "1 " and "yes" leave it off. From a base of 0x10, logging adds 0x80 for upscaling (0x90)
// and 0x40 for frame generation (0x50). Async adds 0x01 to frame generation alone, giving 0x51
// with both.
TEST(FfxFlags, LogAndAsyncSwitches) {
  const struct {
    std::optional<std::string> log;
    std::optional<std::string> async;
    uint32_t upscale;
    uint32_t framegen;
  } cases[] = {
      {std::nullopt, std::nullopt, 0x10, 0x10},
      {"", std::nullopt, 0x90, 0x50},
      {"0", std::nullopt, 0x90, 0x50},
      {"1", "1", 0x90, 0x51},
      {std::nullopt, "1", 0x10, 0x11},
      {std::nullopt, "1 ", 0x10, 0x10},
      {std::nullopt, "yes", 0x10, 0x10},
      {std::nullopt, "", 0x10, 0x10},
  };
  for (const auto& c : cases) {
    SetOrUnset("ZANTREL_FFX_LOG", c.log);
    SetOrUnset("ZANTREL_FFX_ASYNC", c.async);
    SetFfxLogFromEnvironment();
    EXPECT_EQ(FfxUpscaleFlags(0x10), c.upscale) << c.log.value_or("unset");
    EXPECT_EQ(FfxFramegenFlags(0x10), c.framegen)
        << c.log.value_or("unset") << " / " << c.async.value_or("unset");
  }
  ::unsetenv("ZANTREL_FFX_LOG");
  ::unsetenv("ZANTREL_FFX_ASYNC");
  // The switch is shared by the whole process, so it is read again with the variables gone;
  // otherwise the last case would leak into later tests.
  SetFfxLogFromEnvironment();
}

TEST(FfxLoad, SetsTheMessageSwitchBeforeAnythingCanFail) {
  ::setenv("ZANTREL_FFX_LOG", "0", 1);
  // The load fails on the missing directory, yet the switch is on afterwards, so it was read
  // before the failure. The second load, with the variable gone, turns it off again.
  auto missing = LoadFfx(fs::path(::testing::TempDir()) / "no-such-dir", zsig::BuiltInTrust());
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(FfxLogEnabled());
  ::unsetenv("ZANTREL_FFX_LOG");
  auto loaded = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  EXPECT_FALSE(FfxLogEnabled());
  EXPECT_NE((*loaded)->api.dispatch, nullptr);
}

// The binding is shared by reference count; the library stays loaded after its last holder.
TEST(FfxLoad, EntryPointsOutliveTheLastHolder) {
  auto loaded = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  SharedFfx first = std::move(loaded).value();
  SharedFfx second = first;  // as the registry and frame generation hold it
  EXPECT_EQ(first.use_count(), 2);
  // Copied by value: a reference would dangle once the last holder below is reset.
  const FfxApi api = first->api;
  std::weak_ptr<const Ffx> watch = first;
  first.reset();
  second.reset();
  // The binding object is gone here, so the create and destroy that follow run on the copied
  // function pointers alone.
  EXPECT_TRUE(watch.expired());
  auto made = FfxCreateUpscale(api, nullptr, 0, {64, 64}, {64, 64}, std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  ZvFfxContext context = *made;
  FfxDestroy(api, context);
  EXPECT_EQ(context, nullptr);
}

TEST(FfxDestroy, PrintsAFailureAndEmptiesTheSlot) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("ffx-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Each destroy takes the next result: 0 prints nothing, 3 prints its name and 12, which has no
  // name, prints as a number. The temporary stream closes at the end of the statement, so the file
  // is complete before the load.
  std::ofstream(dir / "behaviour.json") << R"({"results": {"ffxDestroyContext": [0, 3, 12]}})";
  ::setenv("ZANTREL_STANDIN_FFX", (dir / "behaviour.json").c_str(), 1);
  ::setenv("ZANTREL_STANDIN_LOG", (dir / "calls.log").c_str(), 1);
  auto loaded = LoadFfx(ZANTREL_TESTKEYS_DIR, zsig::BuiltInTrust());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  const FfxApi& api = (*loaded)->api;
  const std::vector<std::string> lines = {"", "[host] ffxDestroyContext: ERROR_RUNTIME_ERROR\n",
                                          "[host] ffxDestroyContext: 12\n"};
  for (const std::string& line : lines) {
    auto made = FfxCreateUpscale(api, nullptr, 0, {64, 64}, {128, 128}, std::nullopt);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    ZvFfxContext slot = *made;
    ASSERT_NE(slot, nullptr);
    ::testing::internal::CaptureStderr();
    FfxDestroy(api, slot);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(slot, nullptr);
  }
  ZvFfxContext empty = nullptr;
  FfxDestroy(api, empty);  // no call: the stand-in would answer 12 again
  std::ifstream log(dir / "calls.log");
  int destroys = 0;
  // rfind with position 0 matches only at the start of the line, so each line that begins with the
  // call's name adds one.
  for (std::string l; std::getline(log, l);) destroys += l.rfind("ffxDestroyContext", 0) == 0;
  EXPECT_EQ(destroys, 3);
  ::unsetenv("ZANTREL_STANDIN_FFX");
  ::unsetenv("ZANTREL_STANDIN_LOG");
  fs::remove_all(dir);
}

// The join comes before the capture is read, so the callback's whole output is in it.
std::string MessageOutput(const std::u16string& message, uint32_t type) {
  ::testing::internal::CaptureStderr();
  // The API calls back from threads of its own.
  std::thread([&] { FfxMessage(type, message.c_str()); }).join();
  return ::testing::internal::GetCapturedStderr();
}

TEST(FfxMessage, PrintsOnlyWhenSwitchedOnCutAndRepaired) {
  ::unsetenv("ZANTREL_FFX_LOG");
  SetFfxLogFromEnvironment();
  EXPECT_EQ(MessageOutput(u"quiet", 0), "");

  ::setenv("ZANTREL_FFX_LOG", "0", 1);
  SetFfxLogFromEnvironment();
  // Trailing blanks, tabs and newlines are trimmed before the one newline is added. Type 0 is an
  // error; 1 and the unknown 7 both print as warnings.
  EXPECT_EQ(MessageOutput(u"bad resource \t \n", 0), "[ffx error] bad resource\n");
  EXPECT_EQ(MessageOutput(u"slow", 1), "[ffx warning] slow\n");
  EXPECT_EQ(MessageOutput(u"slow", 7), "[ffx warning] slow\n");
  std::u16string lone = u"a";
  // A high surrogate with no low one after it is not valid UTF-16, so it comes out as U+FFFD and
  // the text around it survives.
  lone.push_back(char16_t{0xD800});
  lone += u"b";
  EXPECT_EQ(MessageOutput(lone, 0), "[ffx error] a\uFFFDb\n");
  // 5000 characters are cut to 4096; the prefix and the newline are not part of that count.
  const std::u16string long_message(5000, u'x');
  EXPECT_EQ(MessageOutput(long_message, 0), "[ffx error] " + std::string(4096, 'x') + "\n");
  ::testing::internal::CaptureStderr();
  // The switch is still on here, so the silence comes from the null message.
  FfxMessage(0, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::unsetenv("ZANTREL_FFX_LOG");
  SetFfxLogFromEnvironment();
}

}  // namespace
}  // namespace zantrel_host
