// The vendor stand-ins' call log as the tests read it: the lines logged since the last look,
// without the thread each call came from unless asked for.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zantrel_host::standin {

inline std::vector<std::string> TakeNewCalls(const std::filesystem::path& log, size_t& seen,
                                             bool threads = false) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  std::string line;
  size_t index = 0;
  while (std::getline(in, line)) {
    if (index++ < seen) continue;
    lines.push_back(threads ? line : line.substr(0, line.rfind(" thread=")));
  }
  seen = index;
  return lines;
}

}  // namespace zantrel_host::standin
