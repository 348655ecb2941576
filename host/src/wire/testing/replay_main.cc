// wire_replay <file>...: runs fuzz inputs (seeds, saved findings) through the wire and prints
// what the page would receive.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "host/src/wire/testing/replay.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wire_replay <file>...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "wire_replay: cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    zantrel_host::wire::testing::ReplayInput(
        input, [](std::string_view line) { std::cout << line << '\n'; });
  }
  std::cout.flush();
  return 0;
}
