/*
 * Runs each kind of fatal end in a child process and checks its exit code and stderr text.
 */
#include "host/src/process/panic.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace zantrel_host {
namespace {

// An exception that escapes a thread reaches std::terminate with the exception still current.
void ThrowOnAThread(auto thrower) {
  // Called inside the death-test statement, so only the child's terminate handler changes.
  InstallPanicHandler();
  std::thread(thrower).join();
}

TEST(PanicDeathTest, UncaughtExceptionPrintsItsMessageAndExits101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchors also prove that nothing else reaches stderr.
  EXPECT_EXIT(ThrowOnAThread([] { throw std::runtime_error("boom"); }),
              testing::ExitedWithCode(101), "^\\[host\\] panic: boom\n$");
  // An int is not a std::exception, so it takes the handler's catch-all branch.
  EXPECT_EXIT(ThrowOnAThread([] { throw 42; }), testing::ExitedWithCode(101),
              "\\[host\\] panic: an exception of unknown type");
}

TEST(PanicDeathTest, TerminateWithoutAnException) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallPanicHandler();
        std::terminate();
      },
      testing::ExitedWithCode(101), "\\[host\\] panic: terminate called without an exception");
}

}  // namespace
}  // namespace zantrel_host
