/*
 * Checks library loading against the C library, which the test process already uses, and against a
 * soname that should not exist. The first tests call OpenSystemLibrary directly for its errors and
 * the order of its results. The last one builds function tables with the list macros and lets
 * several threads race for them through LazyTable. Counters in the two loaders show how often each
 * really ran.
 */
#include "platform/dynlib/system_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dynlib/messages.h"

namespace zplatform::dynlib {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SystemLibraryTest, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
  struct Case {
    const char* library;
    std::vector<const char*> functions;
    std::string starts;     // the whole text, or its fixed start when the loader adds its reason
    std::string contains;
  };
  const Case cases[] = {
      {"libzantrel-none.so.7", {"strlen"},
       "the library libzantrel-none.so.7 cannot be loaded (", "cannot open shared object file"},
      // The first missing function is named, not the ones after it.
      {"libc.so.6", {"strlen", "zantrel_no_such_function", "zantrel_neither"},
       messages::FunctionMissing("libc.so.6", "zantrel_no_such_function"), ""},
      // A name is looked up whole: a prefix of a real function is not that function.
      {"libc.so.6", {"strle"}, messages::FunctionMissing("libc.so.6", "strle"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    auto loaded = OpenSystemLibrary(c.library, c.functions);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().kind, zb::ErrorKind::kUnavailable);
    EXPECT_THAT(loaded.error().message, StartsWith(c.starts));
    EXPECT_THAT(loaded.error().message, HasSubstr(c.contains));
    // Where no loader text is involved the message is fully known, so a matching start is not
    // enough.
    if (c.contains.empty()) {
      EXPECT_EQ(loaded.error().message, c.starts);
    }
  }
}

TEST(SystemLibraryTest, FunctionsComeBackInTheOrderAsked) {
  // The repeated name shows that results match the request by position and that duplicates are not
  // merged.
  const char* const functions[] = {"getpid", "strlen", "getpid"};
  auto loaded = OpenSystemLibrary("libc.so.6", functions);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  ASSERT_EQ(loaded.value().size(), 3u);
  EXPECT_EQ(loaded.value()[0], ::dlsym(RTLD_DEFAULT, "getpid"));
  EXPECT_EQ(loaded.value()[1], ::dlsym(RTLD_DEFAULT, "strlen"));
  EXPECT_EQ(loaded.value()[2], loaded.value()[0]);
}

// One list drives members, names and filling, so the order of names and addresses cannot drift
// apart: strlen is entry 0 and getpid entry 1 in both.
#define TEST_LIBC_FUNCTIONS(X) X(strlen) X(getpid)

struct LibcFunctions {
  TEST_LIBC_FUNCTIONS(ZDYN_MEMBER)
};

// These are globals because a Loader is a plain function pointer and cannot capture a counter.
// Nothing resets them, so another test that ran these loaders would change the counts expected
// below.
std::atomic<int> g_libc_loads{0};
std::atomic<int> g_missing_loads{0};

zb::Result<LibcFunctions> LoadLibc() {
  ++g_libc_loads;
  static constexpr const char* kNames[] = {TEST_LIBC_FUNCTIONS(ZDYN_NAME)};
  TRY_ASSIGN(std::vector<void*> addresses, OpenSystemLibrary("libc.so.6", kNames));
  LibcFunctions table;
  size_t index = 0;
  // ZDYN_FILL refers to `table`, `addresses` and `index` by name, so the locals above must keep
  // those names.
  TEST_LIBC_FUNCTIONS(ZDYN_FILL)
  return table;
}

zb::Result<LibcFunctions> LoadMissing() {
  ++g_missing_loads;
  const char* const names[] = {"strlen"};
  TRY(OpenSystemLibrary("libzantrel-none.so.7", names));
  return LibcFunctions{};
}

TEST(SystemLibraryTest, ATableLoadsOnceForAllThreadsAndKeepsItsOutcome) {
  LazyTable<LibcFunctions> libc(LoadLibc);
  LazyTable<LibcFunctions> missing(LoadMissing);
  constexpr int kThreads = 8;
  std::vector<const LibcFunctions*> seen(kThreads, nullptr);
  std::vector<std::string> errors(kThreads);
  {
    // Declared before the threads, so it is destroyed after they have been joined.
    std::atomic<bool> go{false};
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Holds each thread until all have been created, so that their first Get() calls overlap
        // as much as possible.
        while (!go.load()) {
        }
        auto table = libc.Get();
        if (table.ok()) seen[i] = table.value();
        auto none = missing.Get();
        if (!none.ok()) errors[i] = none.error().message;
      });
    }
    // The block's end joins the jthreads, so `seen` and `errors` are complete before they are read
    // below.
    go = true;
  }
  EXPECT_EQ(g_libc_loads.load(), 1);
  EXPECT_EQ(g_missing_loads.load(), 1);
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(seen[i], nullptr);
    // Equal pointers show that the callers share one stored table rather than getting copies.
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_THAT(errors[i], StartsWith("the library libzantrel-none.so.7 cannot be loaded ("));
  }
  EXPECT_EQ(seen[0]->strlen("four"), 4u);
  EXPECT_EQ(seen[0]->getpid(), ::getpid());
  // Asking again neither loads again nor forgets.
  EXPECT_EQ(libc.Get().value(), seen[0]);
  EXPECT_FALSE(missing.Get().ok());
  EXPECT_EQ(g_libc_loads.load(), 1);
  EXPECT_EQ(g_missing_loads.load(), 1);
}

}  // namespace
}  // namespace zplatform::dynlib
