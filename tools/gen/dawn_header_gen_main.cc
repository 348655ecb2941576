// dawn_header_gen <dawn.json> <webgpu_gen.h>: writes the C declarations of the WebGPU library's
// API. Run through the webgpu_header build target, which writes the committed header.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/gen/dawn_header_gen.h"
#include "tools/gen/messages.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs(zgen::msg::kHeaderGenUsage.data(), stderr);
    return 2;
  }
  auto header = zgen::GenerateWebgpuHeaderFromFile(argv[1]);
  if (!header.ok()) {
    std::fprintf(stderr, "dawn_header_gen: %s\n", header.error().Text().c_str());
    return 1;
  }
  // Write beside the target and rename, so that an interrupted run never leaves half a header.
  const std::string out_path = argv[2];
  const std::string temp_path = out_path + ".tmp";
  {
    std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
    out << *header;
    out.close();
    if (!out) {
      std::fprintf(stderr, "dawn_header_gen: %s\n", zgen::msg::CannotWrite(temp_path).c_str());
      return 1;
    }
  }
  if (std::rename(temp_path.c_str(), out_path.c_str()) != 0) {
    std::fprintf(stderr, "dawn_header_gen: %s\n", zgen::msg::CannotWrite(out_path).c_str());
    std::remove(temp_path.c_str());
    return 1;
  }
  return 0;
}
