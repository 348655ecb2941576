// The fuzz target's entry: every input starts alike, whatever ran before it in the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/src/wire/testing/replay.h"

namespace zantrel_host::wire::testing {
namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

std::string Replay(const std::vector<uint8_t>& input) {
  std::string out;
  ReplayInput(input, [&](std::string_view line) {
    out += line;
    out += '\n';
  });
  return out;
}

TEST(WireReplayTest, AnInputReplaysAloneAsAfterAnyOther) {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"seeds", "findings"}) {
    const std::filesystem::path dir = std::filesystem::path(ZANTREL_WIRE_FUZZ_DIR) / folder;
    if (!std::filesystem::is_directory(dir)) continue;  // no findings kept yet
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 2u);
  std::vector<std::string> forward;
  for (const auto& file : files) forward.push_back(Replay(ReadFile(file)));
  for (size_t i = files.size(); i-- > 0;) {
    EXPECT_EQ(Replay(ReadFile(files[i])), forward[i]) << files[i];
  }
  // The same input twice in a row, too: nothing of its first run shows in its second.
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(Replay(ReadFile(files[i])), forward[i]) << files[i];
    EXPECT_EQ(Replay(ReadFile(files[i])), forward[i]) << files[i];
  }
  EXPECT_TRUE(std::any_of(forward.begin(), forward.end(), [](const std::string& out) {
    return out.find("\"t\":\"err\"") != std::string::npos;
  }));
  // Without a poll thread the replay waits for the wire's futures itself: a map is answered
  // with its range within the input that asked for it.
  EXPECT_TRUE(std::any_of(forward.begin(), forward.end(), [](const std::string& out) {
    return out.find("{\"t\":\"map\",\"k\":1,\"o\":0,\"n\":32}") != std::string::npos;
  }));
}

}  // namespace
}  // namespace zantrel_host::wire::testing
