// The file path behind a URL object, as the host's file functions take it.
#include <gtest/gtest.h>

#include "runtime/ext/ext_test_support.h"

namespace zrt::ext {
namespace {

using testing::ExpectShows;
using testing::MakeWebRuntime;
using testing::Show;

TEST(PathFromUrlTest, FileUrlsBecomeLocalPaths) {
  auto runtime = MakeWebRuntime();
  ASSERT_NE(runtime, nullptr);
  Show(*runtime, "(globalThis.p = ext.infra.pathFromURL, globalThis.URL = ext.url.URL)");
  ExpectShows(*runtime, {
      {"p('/a/b')", "/a/b"},
      {"p('relative/x.txt')", "relative/x.txt"},
      {"p(new URL('file:///tmp/a%20b/%C3%A9.txt'))", "/tmp/a b/\xc3\xa9.txt"},
      {"p(new URL('file://localhost/etc/x'))", "/etc/x"},
      {"p(new URL('http://host/x'))", "TypeError: Must be a file URL"},
      {"p(new URL('file://server/share/x'))", "TypeError: Host must be empty."},
      {"p(5)", "5"},
  });
}

}  // namespace
}  // namespace zrt::ext
