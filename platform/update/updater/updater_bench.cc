// Applying a 256 MiB package (the updater's check, extraction, syncs and switch, as the host
// starts it) against `tar -xJf` of the same package into a temporary folder. The package holds
// what a game release holds: mostly already-compressed assets, some text. Target: at most 1.2x.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/update/updater/testing/updater_fixture.h"

namespace {
namespace fs = std::filesystem;
using zupdater::kit::PackageEntry;
using zupdater::kit::UpdaterFixture;

constexpr size_t kFileBytes = 4 << 20;
constexpr int kFiles = 64;  // 256 MiB
constexpr int kRepeats = 3;
constexpr double kTarget = 1.2;

std::vector<PackageEntry> Release() {
  auto entries = UpdaterFixture::ReleaseEntries("1.1.0");
  entries.push_back(zupdater::kit::Folder("assets"));
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < kFiles; ++i) {
    std::string data(kFileBytes, '\0');
    if (i % 4 == 3) {
      // Text-like: scripts, shaders, JSON.
      for (size_t j = 0; j < data.size(); ++j) data[j] = "  {}:,\"abcdefghijklmnopqrstuv\n"[(j * 7 + j / 13) % 31];
    } else {
      // Compressed textures and audio: no redundancy left for xz to find.
      for (size_t j = 0; j + 8 <= data.size(); j += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&data[j], &state, 8);
      }
    }
    entries.push_back(zupdater::kit::File("assets/pack" + std::to_string(i), std::move(data)));
  }
  return entries;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  UpdaterFixture source;
  std::printf("making the package...\n");
  std::fflush(stdout);
  const fs::path package = source.AddPackage("1.1.0", Release(), {}, /*xz_level=*/1);
  std::printf("package: %.1f MiB compressed\n",
              static_cast<double>(fs::file_size(package)) / (1 << 20));

  std::vector<double> apply, tar;
  for (int r = 0; r < kRepeats; ++r) {
    {
      UpdaterFixture fx;
      const fs::path copy = fx.packages() / package.filename();
      fs::create_hard_link(package, copy);  // the updater removes it; the source stays
      fs::copy_file(package.string() + ".json", copy.string() + ".json");
      std::system("sync");
      const auto start = std::chrono::steady_clock::now();
      const auto run = fx.Run(copy, false);
      apply.push_back(Seconds(std::chrono::steady_clock::now() - start));
      if (run.exit_code != 0) {
        std::fprintf(stderr, "the apply failed:\n%s", run.err.c_str());
        return 1;
      }
    }
    {
      const fs::path out = source.base() / "tar-out";
      fs::create_directories(out);
      std::system("sync");
      const std::string command = "tar -xJf '" + package.string() + "' -C '" + out.string() + "'";
      const auto start = std::chrono::steady_clock::now();
      const int status = std::system(command.c_str());
      tar.push_back(Seconds(std::chrono::steady_clock::now() - start));
      fs::remove_all(out);
      if (status != 0) {
        std::fprintf(stderr, "tar failed\n");
        return 1;
      }
    }
  }
  const double a = Median(apply);
  const double t = Median(tar);
  const double ratio = a / t;
  std::printf("apply a 256 MiB package (check, extract, sync, switch): %.3f s (median of %d)\n", a,
              kRepeats);
  std::printf("tar -xJf of the same package:                           %.3f s (median of %d)\n", t,
              kRepeats);
  std::printf("ratio %.2f (target <= %.1f): %s\n", ratio, kTarget, ratio <= kTarget ? "met" : "MISSED");
  return 0;
}
