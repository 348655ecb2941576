// The crash reports of a test process go to a folder of its own, made once per process with a
// product configuration, so tests can count and read what a failure wrote.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "host/src/product/crash_report.h"
#include "host/src/product/test_files.h"

namespace zantrel_host::testing_files {

inline const std::filesystem::path& TestCrashFolder(std::string_view area) {
  static const std::filesystem::path folder = [area] {
    std::filesystem::path dir = TempFolder(area, "crashes");
    CrashConfig config;
    config.crash_folder = dir;
    config.version = "1.2.3+abc";
    config.product = true;
    SetCrashConfig(std::move(config));
    return dir;
  }();
  return folder;
}

}  // namespace zantrel_host::testing_files
