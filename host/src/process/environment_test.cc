#include "host/src/process/environment.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

// A variable set for one lookup answers only there: the process environment, which other threads
// read while it would change, stays as it was.
TEST(EnvironmentTest, WithVariableSetsOneNameForTheLookupOnly) {
  constexpr const char* kName = "ZANTREL_ENVIRONMENT_TEST_SET";
  ASSERT_EQ(std::getenv(kName), nullptr);
  const EnvLookup base = [](std::string_view name) -> std::optional<std::string> {
    if (name == "KEPT") return "kept";
    if (name == kName) return "base";
    return std::nullopt;
  };
  const EnvLookup set = WithVariable(base, kName, "a b");
  EXPECT_EQ(set(kName), "a b");
  EXPECT_EQ(set("KEPT"), "kept");
  EXPECT_EQ(set("MISSING"), std::nullopt);
  EXPECT_EQ(std::getenv(kName), nullptr);
  // An empty value is a value, not an unset variable.
  EXPECT_EQ(WithVariable(ProcessEnv(), kName, "")(kName), "");
  EXPECT_EQ(WithVariable(nullptr, kName, "x")("OTHER"), std::nullopt);
}

}  // namespace
}  // namespace zantrel_host
