/*
 * Checks the order in which the data folder's sources win, one table row for each situation. Every
 * row carries its own environment as a map, which a lookup function hands to DataFolder, so the
 * variables of the machine running the test have no influence.
 */
#include "host/src/product/data_folder.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

TEST(DataFolderTest, FirstMatchWins) {
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> data;
    std::map<std::string, std::string> env;
    std::filesystem::path want;
  };
  // With every source set, a row's result shows which one takes precedence.
  const std::map<std::string, std::string> all = {{"ZANTREL_DATA", "/z"},
                                                   {"XDG_DATA_HOME", "/xdg"},
                                                   {"HOME", "/home/p"},
                                                   {"TMPDIR", "/t"}};
  const Case cases[] = {
      {"--data unchanged, over everything", "rel/data", all, "rel/data"},
      {"ZANTREL_DATA", std::nullopt, all, "/z"},
      {"ZANTREL_DATA empty", std::nullopt,
       {{"ZANTREL_DATA", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/p"}}, "/xdg/Zantrel"},
      {"XDG_DATA_HOME absolute", std::nullopt, {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/p"}},
       "/xdg/Zantrel"},
      {"XDG_DATA_HOME relative is ignored", std::nullopt,
       {{"XDG_DATA_HOME", "xdg"}, {"HOME", "/home/p"}}, "/home/p/.local/share/Zantrel"},
      {"no XDG_DATA_HOME", std::nullopt, {{"HOME", "/home/p"}}, "/home/p/.local/share/Zantrel"},
      {"no HOME: TMPDIR", std::nullopt, {{"TMPDIR", "/t"}}, "/t/Zantrel"},
      {"nothing at all", std::nullopt, {}, "/tmp/Zantrel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A name missing from the row's map reads as unset, while one mapped to an empty text reads as
    // set but empty; the rows need both.
    const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(DataFolder(c.data, env), c.want);
  }
}

}  // namespace
}  // namespace zantrel_host
