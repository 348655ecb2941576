// The check and download on the "update" thread with the real client, against a loopback HTTPS
// feed (through a relay that slows the download down where a test watches it).
#include "host/src/product/update_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/src/product/testing/throttled_relay.h"
#include "platform/update/client.h"
#include "platform/update/testing/update_fixture.h"

namespace zantrel_host {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A deadline far beyond what the test needs: reaching it means the state never got there.
constexpr auto kPatience = 60s;

std::optional<std::string> NoVariables(std::string_view) { return std::nullopt; }

// Polls `state` until `done` holds, calling `watch` with each look; false at the deadline.
bool WaitFor(UpdateState& state, const std::function<bool(const UpdateRecord&)>& done,
             const std::function<void(const UpdateRecord&)>& watch = {}) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    const UpdateRecord record = *state.Lock();
    if (watch) watch(record);
    if (done(record)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool Idle(const UpdateRecord& record) { return !record.checking; }

class UpdateMainTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("ZANTREL_UPDATE_URL"); }
  void TearDown() override {
    // The "update" thread uses the state and the fixture's folders until it ends.
    EXPECT_TRUE(WaitFor(state_, Idle));
    ::unsetenv("ZANTREL_UPDATE_URL");
  }

  void UseFeed(const std::string& address) { ::setenv("ZANTREL_UPDATE_URL", address.c_str(), 1); }
  void Start() { update_start(state_, fixture_.exe(), NoVariables, options_); }

  zupdate::testing::UpdateFixture fixture_;
  zupdate::ClientOptions options_;
  UpdateState state_;
};

TEST(UpdatePackagesDirTest, TwoFoldersAboveTheExecutable) {
  EXPECT_EQ(update_packages_dir(fs::path("/opt/game/1.0.0/zantrel-host")),
            fs::path("/opt/game/packages"));
  EXPECT_EQ(update_packages_dir(fs::path("/1.0.0/zantrel-host")), fs::path("/packages"));
  EXPECT_EQ(update_packages_dir(fs::path("/zantrel-host")), std::nullopt);
  EXPECT_EQ(update_packages_dir(fs::path("1.0.0/zantrel-host")), std::nullopt);
  EXPECT_EQ(update_packages_dir(fs::path("zantrel-host")), std::nullopt);
  EXPECT_EQ(update_packages_dir(std::nullopt), std::nullopt);
}

TEST_F(UpdateMainTest, OutsideAnInstallationNothingHappens) {
  UseFeed(fixture_.server().address());
  update_start(state_, fixture_.root() / "zantrel-host", NoVariables, options_);
  update_start(state_, std::nullopt, NoVariables, options_);
  const UpdateRecord record = *state_.Lock();
  EXPECT_FALSE(record.installed);
  EXPECT_FALSE(record.checking);
  EXPECT_EQ(record.current, "");
  EXPECT_TRUE(fixture_.server().requests().empty());
}

// The download is slowed to about 1.6 s, so the progress is seen moving: checking with the
// target available, pct between 0 and 100 and a whole rate for the launcher; then downloaded.
TEST_F(UpdateMainTest, ADownloadIsSeenMovingThenWaitsForTheExit) {
  const zupdate::Release release = fixture_.AddRelease("1.1.0", 512 * 1024);
  fixture_.WriteFeed({fixture_.AddRelease("1.0.5", 1'000), release});
  auto relay =
      testing_update::ThrottledRelay::Start(fixture_.server().port(), 16 * 1024, 50ms).value();
  UseFeed(relay->address());

  Start();
  {
    const UpdateRecord first = *state_.Lock();
    EXPECT_TRUE(first.installed);
    EXPECT_EQ(first.current, "1.0.0");
  }
  std::vector<int16_t> pcts;
  bool downloading_seen = false;
  ASSERT_TRUE(WaitFor(state_, Idle, [&](const UpdateRecord& record) {
    if (!record.checking || !record.available) return;
    EXPECT_EQ(*record.available, "1.1.0");
    EXPECT_EQ(record.total, release.full.size);
    if (pcts.empty() || pcts.back() != record.pct) pcts.push_back(record.pct);
    if (record.pct > 0 && record.pct < 100 && record.rate > 0) {
      UpdateState copy;
      *copy.Lock() = record;
      const nlohmann::ordered_json message = launcher_update_message(copy);
      EXPECT_EQ(message["state"], "downloading");
      EXPECT_TRUE(message["rate"].is_number_unsigned()) << message.dump();
      downloading_seen = true;
    }
  }));
  EXPECT_TRUE(downloading_seen) << ::testing::PrintToString(pcts);
  EXPECT_TRUE(std::is_sorted(pcts.begin(), pcts.end())) << ::testing::PrintToString(pcts);

  const UpdateRecord done = *state_.Lock();
  ASSERT_TRUE(done.downloaded.has_value()) << done.error.value_or("");
  EXPECT_EQ(*done.downloaded, release);
  EXPECT_EQ(done.available, "1.1.0");
  EXPECT_EQ(done.error, std::nullopt);
  EXPECT_THAT(fixture_.PackageNames(),
              ::testing::UnorderedElementsAre(release.full.file, release.full.file + ".json"));
  EXPECT_EQ(UpdateDownloadedPackage(), std::nullopt) << "a test's state is not the process's";
}

// A failed check leaves its error until a recheck, which clears it before the new check runs.
TEST_F(UpdateMainTest, AFailedCheckThenARecheckThatFindsTheRelease) {
  UseFeed(fixture_.server().address());  // no feed yet: 404
  Start();
  ASSERT_TRUE(WaitFor(state_, Idle));
  const std::optional<std::string> error = state_.Lock()->error;
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(state_.Lock()->available, std::nullopt);

  const zupdate::Release release = fixture_.AddRelease("1.1.0", 4'000);
  fixture_.WriteFeed({release});
  std::optional<std::string> error_at_start = "not started";
  EXPECT_TRUE(update_recheck(state_, [&] {
    error_at_start = state_.Lock()->error;
    Start();
  }));
  EXPECT_EQ(error_at_start, std::nullopt);
  ASSERT_TRUE(WaitFor(state_, Idle));
  const UpdateRecord done = *state_.Lock();
  EXPECT_EQ(done.error, std::nullopt);
  ASSERT_TRUE(done.downloaded.has_value()) << done.error.value_or("");
  EXPECT_EQ(done.downloaded->version, "1.1.0");
  // Downloaded: nothing more to check for.
  EXPECT_FALSE(update_recheck(state_, [] { ADD_FAILURE() << "started a check"; }));
}

// A download that trickles: a recheck meanwhile starts nothing; the client gives up after its
// low-speed time, and the failure leaves the error and no file behind.
TEST_F(UpdateMainTest, ARecheckWhileDownloadingIsRefused) {
  const zupdate::Release release = fixture_.AddRelease("1.1.0", 64 * 1024);
  fixture_.WriteFeed({release});
  fixture_.server().SetFault(release.full.file, zupdate::testing::Fault::kTrickle);
  options_.low_speed_time = 2s;
  UseFeed(fixture_.server().address());
  Start();
  ASSERT_TRUE(WaitFor(state_, [](const UpdateRecord& r) { return r.available.has_value(); }));
  EXPECT_FALSE(update_recheck(state_, [] { ADD_FAILURE() << "started a second check"; }));
  ASSERT_TRUE(WaitFor(state_, Idle));
  const UpdateRecord done = *state_.Lock();
  EXPECT_EQ(done.downloaded, std::nullopt);
  ASSERT_TRUE(done.error.has_value());
  EXPECT_THAT(fixture_.PackageNames(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace zantrel_host
