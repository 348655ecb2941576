// A script run of the test-keys host with --sl on the own swapchain, headless on the software
// Vulkan driver, against the signed Streamline stand-in: its call log shows what each frame sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zantrel_host {
namespace {

namespace fs = std::filesystem;

struct Marker {
  int number = 0;
  std::string token;
  std::string thread;
};

// "slPCLSetMarker marker=<n> token=<t> thread=<name>" lines of the call log, in order.
std::vector<Marker> MarkersIn(const fs::path& log) {
  std::vector<Marker> markers;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("slPCLSetMarker ")) continue;
    std::istringstream words(line.substr(15));
    std::map<std::string, std::string> fields;
    for (std::string word; words >> word;) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    markers.push_back({std::stoi(fields["marker"]), fields["token"], fields["thread"]});
  }
  return markers;
}

TEST(StreamlineScriptRun, EachFrameSendsMarkersZeroToFiveInOrderWithOneToken) {
  const struct {
    const char* name;
    const char* js_markers;  // ZANTREL_REFLEX_JS_MARKERS
  } cases[] = {{"markers 1 and 2 from the first submit", "0"},
               {"markers 1 and 2 from the script frame", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(::testing::TempDir()) /
                         ("sl-run-" + std::to_string(::getpid()) + "-" + c.js_markers);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path log = dir / "calls.log";
    const std::string command =
        "cd '" + dir.string() + "' && env -u DISPLAY ZANTREL_STANDIN_LOG='" + log.string() +
        "' ZANTREL_REFLEX_JS_MARKERS=" + c.js_markers + " '" + ZANTREL_TESTKEYS_HOST_EXE +
        "' '" + ZANTREL_SOURCE_DIR + "/examples/triangle.js' --sl --swapchain own --frames 6 " +
        "2> stderr.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir / "stderr.txt").rdbuf();

    // Per token, in the order the frames began.
    std::vector<std::string> tokens;
    std::map<std::string, std::vector<Marker>> by_token;
    for (const Marker& m : MarkersIn(log)) {
      if (!by_token.contains(m.token)) tokens.push_back(m.token);
      by_token[m.token].push_back(m);
    }
    int complete = 0;
    for (const std::string& token : tokens) {
      const std::vector<Marker>& sent = by_token[token];
      std::vector<int> numbers;
      for (const Marker& m : sent) numbers.push_back(m.number);
      // A frame before the canvas existed presents nothing: it stops after marker 2.
      if (numbers == std::vector<int>{0, 1, 2}) continue;
      EXPECT_THAT(numbers, ::testing::ElementsAre(0, 1, 2, 3, 4, 5)) << "token " << token;
      if (numbers.size() != 6) continue;
      ++complete;
      if (std::string(c.js_markers) == "1") {
        EXPECT_EQ(sent[1].thread, sent[0].thread) << "the script frame sends 1 on its thread";
        EXPECT_EQ(sent[2].thread, sent[0].thread);
      }
    }
    EXPECT_GE(complete, 6) << "every counted frame presented with its markers";
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace zantrel_host
