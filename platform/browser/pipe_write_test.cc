/*
 * Drives WriteAllNoSigpipe over real pipes with the reader open, gone, and gone while the caller
 * has its own SIGPIPE pending, then checks the result, errno and the pending signals.
 */
#include "platform/browser/pipe_write.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <string>

namespace zplatform::browser {
namespace {

bool SigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST(PipeWriteTest, AGoneReaderFailsTheWriteAndLeavesOnlyTheCallersSignal) {
  // Under the default action a SIGPIPE that got through would end the test process, and an ignored
  // one would never become pending.
  ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  struct Case {
    const char* name;
    bool reader_open;
    bool caller_signal_pending;  // a SIGPIPE of the caller's, blocked and pending before the write
  };
  for (const Case c : {Case{"open", true, false}, Case{"gone", false, false},
                       Case{"gone, caller's signal pending", false, true}}) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    if (!c.reader_open) ::close(fds[0]);
    sigset_t pipe_only, old_mask;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (c.caller_signal_pending) {
      // Blocked first, so the signal sent to this thread stays pending instead of being delivered.
      pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
      ::pthread_kill(::pthread_self(), SIGPIPE);
    }
    const std::string text(100, 'x');
    const bool ok = WriteAllNoSigpipe(fds[1], text.data(), text.size());
    // Saved at once, since later calls may change errno.
    const int error = errno;
    EXPECT_EQ(ok, c.reader_open);
    if (!c.reader_open) EXPECT_EQ(error, EPIPE);
    EXPECT_EQ(SigpipePending(), c.caller_signal_pending);
    if (c.caller_signal_pending) {
      int taken = 0;
      // Takes the pending signal before the old mask returns; unblocking it while pending would
      // end the process.
      ASSERT_EQ(sigwait(&pipe_only, &taken), 0);
      pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    }
    if (c.reader_open) {
      char buf[128];
      EXPECT_EQ(::read(fds[0], buf, sizeof buf), 100);
      ::close(fds[0]);
    }
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace zplatform::browser
