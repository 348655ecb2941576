// SIGKILL at any moment of an apply must leave `current` naming a whole version folder, old or
// new; the next exit of the host (which starts the updater again while the package is still
// there) must then finish the job and leave no staging folder behind.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/update/updater/testing/updater_fixture.h"

namespace zupdater {
namespace {
namespace fs = std::filesystem;
using kit::PackageEntry;
using kit::UpdaterFixture;

constexpr int kMaxRounds = 30;
constexpr auto kTimeBudget = std::chrono::seconds(40);

std::vector<PackageEntry> Normalised(std::vector<PackageEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  for (auto& e : entries) {
    if (e.kind == PackageEntry::Kind::kSymlink) e.perm = 0;
  }
  return entries;
}

// Enough files for the extraction and the syncs to take a while, so the kills land in every
// step.
std::vector<PackageEntry> BigRelease() {
  auto entries = UpdaterFixture::ReleaseEntries("1.1.0");
  std::mt19937 random(37);
  entries.push_back(kit::Folder("assets"));
  for (int i = 0; i < 150; ++i) {
    std::string data(16 * 1024 + i * 64, '\0');
    for (auto& c : data) c = static_cast<char>(random() % 64 + 32);
    entries.push_back(kit::File("assets/a" + std::to_string(i), std::move(data)));
  }
  return entries;
}

// The step of the last line the updater wrote ("[updater] <step> ...").
std::string LastStep(const std::string& err) {
  const auto at = err.rfind("[updater] ");
  if (at == std::string::npos) return "before 1";
  return err.substr(at + 10, err.find(' ', at + 10) - at - 10);
}

TEST(UpdaterKillTest, EveryMomentLeavesAWholeCurrentAndTheNextExitFinishes) {
  const auto release = BigRelease();
  const auto expected_new = Normalised(release);
  const auto expected_old = Normalised(UpdaterFixture::ReleaseEntries("1.0.0"));

  // One signed package, copied into each round's installation.
  UpdaterFixture source;
  const fs::path package = source.AddPackage("1.1.0", release);
  const auto timed_start = std::chrono::steady_clock::now();
  {
    UpdaterFixture fx;
    fs::copy_file(package, fx.packages() / package.filename());
    fs::copy_file(package.string() + ".json", (fx.packages() / package.filename()).string() + ".json");
    const auto run = fx.Run(fx.packages() / package.filename(), true);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  const auto whole_run = std::chrono::steady_clock::now() - timed_start;
  const auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(whole_run).count();

  std::mt19937 random(static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  std::map<std::string, int> killed_in;
  const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
  int rounds = 0;
  for (; rounds < kMaxRounds && std::chrono::steady_clock::now() < deadline; ++rounds) {
    const auto delay_us = std::uniform_int_distribution<int64_t>(0, span_us)(random);
    SCOPED_TRACE("round " + std::to_string(rounds) + ", kill after " +
                 std::to_string(delay_us) + " us");
    UpdaterFixture fx;
    const fs::path copy = fx.packages() / package.filename();
    fs::copy_file(package, copy);
    fs::copy_file(package.string() + ".json", copy.string() + ".json");

    const pid_t updater = fx.Start(copy, true);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(updater, SIGKILL);
    const auto killed = fx.Finish(updater);
    killed_in[killed.exit_code == 0 ? "done" : LastStep(killed.err)]++;

    const auto current = fx.Current();
    ASSERT_TRUE(current == "1.0.0" || current == "1.1.0") << killed.err;
    EXPECT_EQ(Normalised(kit::EntriesOf(fx.root() / *current)),
              *current == "1.0.0" ? expected_old : expected_new)
        << killed.err;

    // The next exit: the host starts the updater again only for a package still downloaded (at
    // its start it deletes a package without record, or a record without package).
    if (fs::exists(copy) && fs::exists(copy.string() + ".json")) {
      const auto again = fx.Run(copy, false);
      EXPECT_EQ(again.exit_code, 0) << killed.err << "\n--- again:\n" << again.err;
    }
    EXPECT_EQ(fx.Current(), "1.1.0") << killed.err;
    EXPECT_EQ(Normalised(kit::EntriesOf(fx.root() / "1.1.0")), expected_new);
    for (const auto& name : fx.RootNames()) {
      EXPECT_FALSE(name.starts_with(".staging-")) << name;
    }
  }
  std::string summary;
  for (const auto& [step, count] : killed_in) summary += " " + step + ":" + std::to_string(count);
  std::printf("%d rounds over a %lld us apply; last line's step at the kill:%s\n", rounds,
              static_cast<long long>(span_us), summary.c_str());
}

}  // namespace
}  // namespace zupdater
