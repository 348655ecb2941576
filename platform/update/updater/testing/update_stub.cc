// A stand-in for the game executable inside test packages. `--update-hook <hook> <version>`
// does what the file "stub-hook" beside it says ("fail": exit 1; "hang": never end; "drop-exec":
// remove its own execute bits, so the updater's later start fails; otherwise exit 0). Any other
// start appends "<its folder name>:<arguments>" to "stub-started" in the installation root (two
// levels up from the executable's own path).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  if (argc == 4 && std::string(argv[1]) == "--update-hook") {
    std::ifstream mode_file(self.parent_path() / "stub-hook");
    const std::string mode(std::istreambuf_iterator<char>(mode_file), {});
    if (mode.starts_with("fail")) return 1;
    if (mode.starts_with("hang")) {
      for (;;) pause();
    }
    if (mode.starts_with("drop-exec")) ::chmod(self.c_str(), 0644);
    return 0;
  }
  std::string line = self.parent_path().filename().string() + ":";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  std::ofstream(self.parent_path().parent_path() / "stub-started", std::ios::app) << line << "\n";
  return 0;
}
