// kestrine_webidl_gen <table> <origin> <project folder>: writes the table's generated files
// (webgpu/<stem>_gen.*, kestrine/<stem>_gen.*) under the project folder. `origin` is the table's
// path as the outputs name it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "kestrine/gen/webidl_gen.h"

namespace {

// Turns one table into generated files on disk: main reads it whole, parses it, generates the
// outputs in memory and hands each to WriteIfChanged. Nothing is written until both parsing and
// generating have succeeded. A failed write stops the loop, so files written before it keep their
// new contents.
bool WriteIfChanged(const std::string& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An equal file is never opened for writing, so its modification time stays put and a build
    // does not take it for changed.
    if (old == content) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kestrine_webidl_gen <table> <origin> <project folder>\n");
    // A wrong argument count exits with 2, while the read, table and write failures below exit
    // with 1.
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kestrine_webidl_gen: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto table = kestrine::gen::ParseTable(text.str());
  if (!table.ok()) {
    std::fprintf(stderr, "kestrine_webidl_gen: %s: %s\n", argv[1], table.error().Text().c_str());
    return 1;
  }
  auto output = kestrine::gen::Generate(*table, argv[2]);
  if (!output.ok()) {
    std::fprintf(stderr, "kestrine_webidl_gen: %s: %s\n", argv[1], output.error().Text().c_str());
    return 1;
  }
  const std::string folder = argv[3];
  for (const kestrine::gen::OutputFile& file : *output) {
    const std::string path = folder + "/" + file.path;
    if (!WriteIfChanged(path, file.contents)) {
      std::fprintf(stderr, "kestrine_webidl_gen: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
