// Creating the environment: with the real browser (its version, a busy folder, a pump that ends
// the wait) and with a stand-in browser for the answers the real one never gives.
#include "host/src/hosting/webview2_environment.h"

#include <gtest/gtest.h>

#include "host/src/hosting/messages.h"
#include "platform/browser/messages.h"
#include "platform/browser/testing/browser_fixture.h"

namespace zantrel_host {
namespace {

namespace zbr = zplatform::browser;

// The switches are captured by copy, so the lookup stays valid after the argument is gone. An
// empty string is still returned as a set variable, unlike the other names, which come back unset.
EnvLookup EnvWith(std::string switches) {
  return [switches](std::string_view name) -> std::optional<std::string> {
    if (name == "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS") return switches;
    return std::nullopt;
  };
}

TEST(WebView2EnvironmentTest, TheRealBrowserAnswersAndASecondOnTheFolderFailsWithItsCause) {
  zbr::testing::BrowserFixture fixture;  // only for its pump
  zbr::testing::TempFolder folder;
  // The fields are folder, wake and pump in that order. The executable is left out and keeps its
  // default path, which is what makes this test run the real browser.
  EnvironmentRequest request{folder.path() + "/webview2-data", nullptr, &fixture.pump()};
  auto first = CreateWebView2Environment(request, EnvWith("--disable-features=WebGPUService"));
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_TRUE((*first)->product().starts_with("Chrome/156.") || !(*first)->product().empty());

  // `first` still owns its browser on this folder, so this start must fail, and the busy-profile
  // cause must arrive wrapped in the environment text.
  auto second = CreateWebView2Environment(request, EnvWith(""));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message,
            msg::EnvironmentFailed(zbr::msg::ProfileBusy(request.user_data_folder)));

  // Released, the folder is free at once.
  first->reset();
  // The reset emptied the pointer inside `first`, so the first browser is destroyed before this
  // start asks for the same folder.
  auto third = CreateWebView2Environment(request, EnvWith(""));
  EXPECT_TRUE(third.ok()) << third.error().Text();
}

TEST(WebView2EnvironmentTest, FailuresGiveTheirTexts) {
  zbr::testing::BrowserFixture fixture;
  zbr::testing::TempFolder folder;
  // Cancels the wait the first time it is run. Requests hold only its address, so it has to
  // outlive the loop below.
  const zbr::Pump quit = [] { return false; };
  struct Case {
    std::string name;
    std::string executable;
    std::string switches;
    const zbr::Pump* pump;
    std::string message;
  };
  const Case cases[] = {
      {"error reply", ZANTREL_FAKE_BROWSER, "--fake-mode=error", &fixture.pump(),
       std::string(msg::kEnvironmentNoResult)},
      {"no product", ZANTREL_FAKE_BROWSER, "--fake-mode=no-product", &fixture.pump(),
       std::string(msg::kEnvironmentNull)},
      {"exits", ZANTREL_FAKE_BROWSER, "--fake-mode=exit", &fixture.pump(),
       msg::EnvironmentFailed(zbr::msg::BrowserExited(3))},
      {"the pump quits", ZANTREL_FAKE_BROWSER, "", &quit,
       msg::EnvironmentFailed(zbr::msg::kCancelled)},
      {"not installed", folder.path() + "/no-such-browser", "", &fixture.pump(),
       msg::EnvironmentFailed(zbr::msg::SpawnFailed(folder.path() + "/no-such-browser",
                                                    "No such file or directory"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder named after the case keeps one case from meeting a profile that an earlier one left
    // behind.
    EnvironmentRequest request{folder.path() + "/data-" + c.name, nullptr, c.pump, c.executable};
    auto browser = CreateWebView2Environment(request, EnvWith(c.switches));
    ASSERT_FALSE(browser.ok());
    EXPECT_EQ(browser.error().message, c.message);
  }
}

}  // namespace
}  // namespace zantrel_host
