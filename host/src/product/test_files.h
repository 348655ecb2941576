// Temporary folders and whole-file reads for the product tests, which check files byte for byte.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace zantrel_host::testing_files {

// A fresh, empty folder per test process: the pid keeps parallel test runs apart.
inline std::filesystem::path TempFolder(std::string_view area, const std::string& name) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("zantrel_" + std::string(area) + "_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zantrel_host::testing_files
