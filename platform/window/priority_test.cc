/*
 * Sets priorities on live threads and a spawned child and reads them back from the kernel. The
 * expected values depend on a probe for the right to raise priority, since a refused raise leaves
 * 0. The front flag is shared by the whole process, so tests that clear it set it again before
 * they end.
 */
#include "platform/window/priority.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/window/front.h"

extern char** environ;

namespace zplatform::window {
namespace {

// Sets or clears one variable and restores it at the end of the scope. The name is kept as a
// pointer, so it must outlive the object, as a literal does.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

int ThreadNice(pid_t tid) {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Raising priority needs CAP_SYS_NICE (root here); without it the calls must fail quietly.
bool CanRaisePriority() {
  bool ok = false;
  // The probe changes a thread that ends at once, so the calling thread keeps its nice value.
  std::thread([&] {
    ok = setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentTid()), -1) == 0;
  }).join();
  return ok;
}

// Runs `body` on a fresh thread (nice 0) so the test thread keeps its own value.
void OnFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(PriorityTest, PrioEnabledUnlessExactlyZero) {
  struct Case {
    const char* value;
    bool enabled;
  };
  // Only the exact text "0" switches priorities off; "00" and "0 " leave them on.
  const Case cases[] = {{nullptr, true}, {"0", false}, {"1", true},
                        {"", true},      {"00", true}, {"0 ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    ScopedEnv env("ZANTREL_PRIO", c.value);
    EXPECT_EQ(PrioEnabled(), c.enabled);
  }
}

TEST(PriorityTest, FrontFlagStartsInFront) {
  EXPECT_TRUE(WindowInFront());
  SetWindowInFront(false);
  EXPECT_FALSE(WindowInFront());
  SetWindowInFront(true);
  EXPECT_TRUE(WindowInFront());
}

TEST(PriorityTest, OwnPriorityFollowsTheFrontFlag) {
  ScopedEnv env("ZANTREL_PRIO", nullptr);
  const bool can_raise = CanRaisePriority();
  OnFreshThread([&] {
    const pid_t me = CurrentTid();
    // A helper thread that chose its own priority keeps it through class changes.
    std::atomic<bool> done{false};
    // Thread ids are positive, so 0 means the helper has not published its id yet.
    std::atomic<pid_t> helper_tid{0};
    std::thread helper([&] {
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentTid()), -15);
      helper_tid = CurrentTid();  // published once its priority is set
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (helper_tid == 0) std::this_thread::yield();
    // Read back rather than taken as -15, because the helper's own raise may have been refused.
    const int helper_nice = ThreadNice(helper_tid);

    SetWindowInFront(true);
    ApplyOwnPriority();
    // With the right to raise, the base of -5 plus the offset of -5 gives -10.
    EXPECT_EQ(ThreadNice(me), can_raise ? kAboveNormalNice + kHighestOffset : 0);
    EXPECT_EQ(ThreadNice(helper_tid), helper_nice);

    SetWindowInFront(false);
    ApplyOwnPriority();
    // The thread level, not the class change, takes this thread from -10 to 0.
    EXPECT_EQ(ThreadNice(me), kNormalNice);
    EXPECT_EQ(ThreadNice(helper_tid), helper_nice);

    done = true;
    helper.join();
  });
  SetWindowInFront(true);
}

TEST(PriorityTest, DisabledPrioTouchesNothing) {
  ScopedEnv env("ZANTREL_PRIO", "0");
  OnFreshThread([&] {
    SetWindowInFront(true);
    ApplyOwnPriority();
    EXPECT_EQ(ThreadNice(CurrentTid()), 0);
  });
}

TEST(PriorityTest, OtherProcessGetsTheClassOfTheFront) {
  ScopedEnv env("ZANTREL_PRIO", nullptr);
  const bool can_raise = CanRaisePriority();
  // The argument vector takes pointers to non-const char, so the strings are writable arrays.
  char sleep_name[] = "sleep";
  char seconds[] = "60";
  char* argv[] = {sleep_name, seconds, nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);

  SetWindowInFront(true);
  ApplyProcessPriority(child);
  // Another process gets the class base of -5 alone, without the offset for the highest thread
  // level.
  EXPECT_EQ(ThreadNice(child), can_raise ? kAboveNormalNice : 0);
  SetWindowInFront(false);
  ApplyProcessPriority(child);
  EXPECT_EQ(ThreadNice(child), kNormalNice);
  // A process that is gone is ignored.
  kill(child, SIGKILL);
  // Reaping the child removes its /proc entry, so the next call finds no threads.
  waitpid(child, nullptr, 0);
  ApplyProcessPriority(child);
  SetWindowInFront(true);
}

}  // namespace
}  // namespace zplatform::window
