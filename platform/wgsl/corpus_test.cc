// Every WGSL text of the examples and of the binding's tests parses. The texts are taken from
// the sources themselves (template literals, quoted and raw strings that hold an entry point),
// so a shader added there is covered without copying it here. A "${...}" substitution becomes
// the name "x" where it stands for a type, else nothing.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wgsl/parser.h"

namespace zplatform::wgsl {
namespace {

namespace fs = std::filesystem;

bool HoldsEntryPoint(std::string_view text) {
  return text.find("@vertex") != std::string_view::npos ||
         text.find("@fragment") != std::string_view::npos ||
         text.find("@compute") != std::string_view::npos;
}

std::string Substituted(std::string_view literal) {
  std::string out;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal.substr(i, 2) == "${") {
      int depth = 0;
      for (; i < literal.size(); ++i) {
        if (literal[i] == '{') ++depth;
        if (literal[i] == '}' && --depth == 0) break;
      }
      // A type after ":" needs a name; elsewhere (declarations, parameter lists, bodies) the
      // empty text fits.
      const size_t last = out.find_last_not_of(" \t\n");
      if (last != std::string::npos && out[last] == ':') out += 'x';
    } else {
      out += literal[i];
    }
  }
  return out;
}

// In script text: template literals and single-line quoted strings that hold an entry point.
void ScriptShaders(std::string_view script, std::vector<std::string>& texts) {
  auto take = [&](std::string_view literal) {
    if (HoldsEntryPoint(literal)) texts.push_back(Substituted(literal));
  };
  for (size_t open = script.find('`'); open != std::string_view::npos;) {
    const size_t close = script.find('`', open + 1);
    if (close == std::string_view::npos) break;
    take(script.substr(open + 1, close - open - 1));
    open = script.find('`', close + 1);
  }
  // Outside template literals, a quote pairs with the next one on its line.
  for (size_t start = 0; start < script.size();) {
    size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    const std::string_view line = script.substr(start, end - start);
    for (const char quote : {'"', '\''}) {
      for (size_t open = line.find(quote); open != std::string_view::npos;) {
        const size_t close = line.find(quote, open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view literal = line.substr(open + 1, close - open - 1);
        if (literal.find('`') == std::string_view::npos) take(literal);
        open = line.find(quote, close + 1);
      }
    }
    start = end + 1;
  }
}

// The script of a .js file; in C++ sources, the scripts in R"js(...)js" and the shaders in
// R"(...)".
std::vector<std::string> ShaderTexts(std::string_view source, bool script) {
  std::vector<std::string> texts;
  if (script) {
    ScriptShaders(source, texts);
    return texts;
  }
  for (size_t open = source.find("R\"js("); open != std::string_view::npos;) {
    const size_t close = source.find(")js\"", open);
    if (close == std::string_view::npos) break;
    ScriptShaders(source.substr(open + 5, close - open - 5), texts);
    open = source.find("R\"js(", close);
  }
  for (size_t open = source.find("R\"("); open != std::string_view::npos;) {
    const size_t close = source.find(")\"", open + 3);
    if (close == std::string_view::npos) break;
    const std::string_view raw = source.substr(open + 3, close - open - 3);
    // A raw string with template literals is script that holds shaders.
    if (raw.find('`') != std::string_view::npos) {
      ScriptShaders(raw, texts);
    } else if (HoldsEntryPoint(raw)) {
      texts.emplace_back(raw);
    }
    open = source.find("R\"(", close);
  }
  return texts;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

TEST(WgslCorpusTest, ShadersOfTheExamplesAndBindingTestsParse) {
  const fs::path root = ZANTREL_SOURCE_DIR;
  size_t parsed = 0;
  for (const char* folder : {"examples", "kestrine", "webgpu", "host/src/wire/testing"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string name = entry.path().filename().string();
      const bool example = std::string_view(folder) == "examples" && name.ends_with(".js");
      const bool test = name.ends_with("_test.cc") || name.ends_with("_test_support.h") ||
                        name.ends_with("_script.h") || name.ends_with("_bench.cc") ||
                        entry.path().parent_path().filename() == "testing";
      if (!entry.is_regular_file() || !(example || test)) continue;
      for (const std::string& text : ShaderTexts(ReadFile(entry.path()), example)) {
        auto result = Parse(text);
        if (auto* error = std::get_if<SyntaxError>(&result)) {
          ADD_FAILURE() << entry.path() << ": " << error->message << " at byte "
                        << error->span.offset << " in:\n"
                        << text;
        } else {
          ++parsed;
        }
      }
    }
  }
  // The three examples alone hold more; a broken extraction would find none.
  EXPECT_GE(parsed, 20u);
}

}  // namespace
}  // namespace zplatform::wgsl
