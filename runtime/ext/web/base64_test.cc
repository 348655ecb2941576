// atob and btoa on a real isolate: forgiving base64 with its padding and whitespace rules and
// the exact DOMException texts.
#include <gtest/gtest.h>

#include "runtime/ext/ext_test_support.h"

namespace zrt::ext {
namespace {

using testing::ExpectShows;
using testing::MakeWebRuntime;
using testing::Show;

TEST(Base64Test, EncodesAndDecodesWithTheStandardsRules) {
  auto runtime = MakeWebRuntime();
  ASSERT_NE(runtime, nullptr);
  Show(*runtime, "Object.assign(globalThis, ext.base64)");
  const std::string kDecodeError =
      "InvalidCharacterError: The string to be decoded is not correctly encoded.";
  ExpectShows(*runtime, {
      {"[btoa(''), btoa('f'), btoa('fo'), btoa('foo'), btoa('\\xff\\xfe'), btoa('\\xe9')].join()",
       ",Zg==,Zm8=,Zm9v,//4=,6Q=="},
      {"btoa(null)", "bnVsbA=="},
      {"btoa('\\u20ac')",
       "InvalidCharacterError: The string to be encoded contains characters outside of the "
       "Latin1 range."},
      {"btoa()",
       "TypeError: Failed to execute 'btoa' on 'Window': 1 argument required, but only 0 "
       "present."},
      {"[atob('Zm9v'), atob(' Zm 9v\\n\\t\\f\\r'), atob('Zg'), atob('Zg=='), atob('Zm8'),"
       " atob('')].join()",
       "foo,foo,f,f,fo,"},
      {"escape(atob('AB==')) + ' ' + escape(atob('//4='))", "%00 %FF%FE"},
      {"atob('Zg=')", kDecodeError},
      {"atob('Z')", kDecodeError},
      {"atob('Zm9v=')", kDecodeError},
      {"atob('Zm9v====')", kDecodeError},
      {"atob('A===')", kDecodeError},
      {"atob('ab-_')", kDecodeError},
      {"atob('Zm\\u00e99v')", kDecodeError},
      {"atob(undefined)", kDecodeError},
      {"(() => { const e = (() => { try { atob('*'); } catch (e) { return e; } })();"
       " return (e instanceof ext.domException.DOMException) + ' ' + e.code; })()",
       "true 5"},
      {"(() => { let s = ''; for (let i = 0; i < 256; ++i) s += String.fromCharCode(i);"
       " return atob(btoa(s)) === s; })()",
       "true"},
  });
}

}  // namespace
}  // namespace zrt::ext
