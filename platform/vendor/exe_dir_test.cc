/*
 * Feeds ExeDirOf made-up paths and an error, then the result of the real link, which needs a
 * mounted /proc.
 */
#include <gtest/gtest.h>

#include "platform/vendor/exe_dir.h"

namespace zvendor {
namespace {

TEST(ExeDir, ParentOrTheFixedTexts) {
  auto dir = ExeDirOf(std::filesystem::path("/opt/game/zantrel-host"));
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, "/opt/game");

  auto bare = ExeDirOf(std::filesystem::path("zantrel-host"));
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().message, "exe dir");

  // An incoming error has to keep its own text rather than turn into "exe dir".
  auto unreadable = ExeDirOf(zb::MakeError(zb::ErrorKind::kIo, "Permission denied"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message, "Permission denied");

  auto self = ExeDirOf(ReadExecutablePath());
  ASSERT_TRUE(self.ok());
  EXPECT_TRUE(std::filesystem::is_directory(*self));
}

}  // namespace
}  // namespace zvendor
