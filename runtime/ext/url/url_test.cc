// URL and URLSearchParams on a real isolate: a table of parser cases (special schemes, hosts,
// paths, relative resolution, file URLs), the components and setters, the linked query object
// and the form-urlencoded rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/ext/ext_test_support.h"

namespace zrt::ext {
namespace {

using testing::ExpectShows;
using testing::MakeWebRuntime;
using testing::Show;

std::string JsString(const std::string& text) { return nlohmann::json(text).dump(); }

class UrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = MakeWebRuntime();
    ASSERT_NE(runtime_, nullptr);
    Show(*runtime_, R"js((globalThis.URL = ext.url.URL,
      globalThis.URLSearchParams = ext.url.URLSearchParams,
      globalThis.href = (input, base) => {
        try { return new URL(input, base).href; } catch (e) {
          if (!(e instanceof TypeError)) throw e;
          return "failure";
        }
      }))js");
  }
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(UrlTest, ParsesAndSerializesTheStandardsCases) {
  struct Case {
    std::string input;
    std::string base;  // empty: none
    std::string href;  // "failure" when parsing fails
  };
  const Case cases[] = {
      // Special schemes: case, default ports, dot segments.
      {"http://example.com/a/b/../c/./d?x#y", "", "http://example.com/a/c/d?x#y"},
      {"HTTP://EXAMPLE.COM:80/", "", "http://example.com/"},
      {"https://example.com:443/", "", "https://example.com/"},
      {"wss://example.com:443/", "", "wss://example.com/"},
      {"ftp://example.com:21/x", "", "ftp://example.com/x"},
      {"http://example.com:8080", "", "http://example.com:8080/"},
      {"http://example.com:/", "", "http://example.com/"},
      {"http://example.com:65535/", "", "http://example.com:65535/"},
      {"http://example.com:65536/", "", "failure"},
      {"http://example.com:8a/", "", "failure"},
      {"http://f:00000000000000000000080/c", "", "http://f/c"},
      {"http://f:-80/", "", "failure"},
      {"http:/:@/www.example.com", "", "failure"},
      {"http:/foo", "", "http://foo/"},
      {"http:\\\\foo\\bar", "", "http://foo/bar"},
      {"  http://example.com/\t\n ", "", "http://example.com/"},
      {"http://ex\tam\nple.com/", "", "http://example.com/"},
      {"http://example.com/foo/%2e%2E/bar", "", "http://example.com/bar"},
      {"http://example.com/foo/.%2e", "", "http://example.com/"},
      // Credentials.
      {"http://user:pa ss@host/", "", "http://user:pa%20ss@host/"},
      {"http://a@b@c/", "", "http://a%40b@c/"},
      {"http://@host/", "", "http://host/"},
      {"http://user@/", "", "failure"},
      {"http://:@host/", "", "http://host/"},
      {"http://%25DOMAIN:foobar@foodomain.com/", "", "http://%25DOMAIN:foobar@foodomain.com/"},
      // Hosts: IPv6.
      {"http://[::1]:8080/", "", "http://[::1]:8080/"},
      {"http://[2001:DB8:0:0:0:0:2:1]/", "", "http://[2001:db8::2:1]/"},
      {"http://[1:0:0:2::3:0]/", "", "http://[1::2:0:0:3:0]/"},
      {"http://[::ffff:192.168.0.1]/", "", "http://[::ffff:c0a8:1]/"},
      {"http://[::127.0.0.1]", "", "http://[::7f00:1]/"},
      {"http://[::]/", "", "http://[::]/"},
      {"http://[0:0:0:0:0:0:0:1]/", "", "http://[::1]/"},
      {"http://[1:2:3:4:5:6:7:0]/", "", "http://[1:2:3:4:5:6:7:0]/"},
      {"http://[1::2::3]/", "", "failure"},
      {"http://[::1.2.3.4x]/", "", "failure"},
      {"http://[::1.2.3.]/", "", "failure"},
      {"http://[v8::1]/", "", "failure"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", "failure"},
      {"http://[::1/", "", "failure"},
      // Hosts: IPv4 in all its forms.
      {"http://0x7f.1/", "", "http://127.0.0.1/"},
      {"http://3232235777/", "", "http://192.168.1.1/"},
      {"http://0300.0250.0.01/", "", "http://192.168.0.1/"},
      {"http://1.2.3.0x10/", "", "http://1.2.3.16/"},
      {"http://192.168.0.257/", "", "failure"},
      {"http://256.0.0.1/", "", "failure"},
      {"http://0x100000000/", "", "failure"},
      {"http://1.2.3.4.5/", "", "failure"},
      {"http://foo.09/", "", "failure"},
      {"http://1.2.3.4./", "", "http://1.2.3.4/"},
      {"http://09.com/", "", "http://09.com/"},
      // Hosts: domains.
      {"http://example.com./", "", "http://example.com./"},
      {"http://ex%41mple.com/", "", "http://example.com/"},
      {"http://exa mple.com/", "", "failure"},
      {"http://exa%25mple.com/", "", "failure"},
      {"http://a<b/", "", "failure"},
      {"http://münchen.de/", "", "http://xn--mnchen-3ya.de/"},
      {"http://BÜCHER.de/", "", "http://xn--bcher-kva.de/"},
      {"http://xn--bcher-kva.de/", "", "http://xn--bcher-kva.de/"},
      {"http://例え.テスト/", "", "http://xn--r8jz45g.xn--zckzah/"},
      {"http://ｅｘａｍｐｌｅ.com/", "", "http://example.com/"},
      {"http://a。b/", "", "http://a.b/"},
      {"http://xn--/", "", "failure"},
      {"http://a.b.c.xn--pokxncvks", "", "failure"},  // decodes to code points the mapping changes
      {"https://faß.ExAmPlE/", "", "https://xn--fa-hia.example/"},
      {"http://\u00ad/", "", "failure"},
      {"http://％４１.com", "", "failure"},
      {"http:///", "", "failure"},
      // Percent-encoding of paths, queries and fragments.
      {"http://example.com/a b<>\"`{}", "", "http://example.com/a%20b%3C%3E%22%60%7B%7D"},
      {"http://example.com/%zz%41", "", "http://example.com/%zz%41"},
      {"http://example.com/é", "", "http://example.com/%C3%A9"},
      {"http://example.com/?a b'\"#c d`", "", "http://example.com/?a%20b%27%22#c%20d%60"},
      {"foo://example.com/?a'b", "", "foo://example.com/?a'b"},
      {"https://example.com/#é", "", "https://example.com/#%C3%A9"},
      // Non-special schemes: opaque hosts and paths.
      {"mailto:someone@example.com", "", "mailto:someone@example.com"},
      {"data:text/plain,hi there", "", "data:text/plain,hi there"},
      {"javascript:alert(1)", "", "javascript:alert(1)"},
      {"a:\t foo.com", "", "a: foo.com"},
      {"foo://host/p%20a th", "", "foo://host/p%20a%20th"},
      {"sc://ñ/", "", "sc://%C3%B1/"},
      {"sc://a b/", "", "failure"},
      {"sc://[::1]/", "", "sc://[::1]/"},
      {"sc:", "", "sc:"},
      {"sc://", "", "sc://"},
      {"non-spec:/.//p", "", "non-spec:/.//p"},
      {"non-spec:/a/../..//p", "", "non-spec:/.//p"},
      {"abc", "", "failure"},
      // Relative references.
      {"../x", "http://h/a/b/c", "http://h/a/x"},
      {"../../../../x", "http://h/a/b", "http://h/x"},
      {"?q", "http://h/a/b?old#f", "http://h/a/b?q"},
      {"#frag", "http://h/a?q", "http://h/a?q#frag"},
      {"", "http://h/a?q#f", "http://h/a?q"},
      {"//other/p", "https://h/a", "https://other/p"},
      {"/abs", "http://u@h:81/a/b", "http://u@h:81/abs"},
      {"\\x\\y", "http://h/a", "http://h/x/y"},
      {"http:foo", "http://h/a/b", "http://h/a/foo"},
      {"https:foo", "http://h/a/b", "https://foo/"},
      {"x", "sc://h/a/b", "sc://h/a/x"},
      {"#x", "about:blank", "about:blank#x"},
      {"x", "about:blank", "failure"},
      {"x", "not a url", "failure"},
      // file: URLs and drive letters.
      {"file:///C:/x/../y", "", "file:///C:/y"},
      {"file://localhost/etc/passwd", "", "file:///etc/passwd"},
      {"file:c:\\foo\\bar", "", "file:///c:/foo/bar"},
      {"file:///C|/x", "", "file:///C:/x"},
      {"/C|/x", "file:///D:/y", "file:///C:/x"},
      {"..", "file:///C:/", "file:///C:/"},
      {"/y", "file:///C:/x", "file:///C:/y"},
      {"file://host/share/x", "", "file://host/share/x"},
      {"file://HOST/x", "", "file://host/x"},
      {"x", "file:///a/b", "file:///a/x"},
      {"file:", "", "file:///"},
      {"file://[1::8]/", "", "file://[1::8]/"},
      {"file://localhost////foo", "", "file://////foo"},
      {"\\//pig", "file://lion/", "file:///pig"},
      {"/..//localhost//pig", "file://lion/", "file://lion//localhost//pig"},
      {"file:..", "http://www.example.com/test", "file:///"},
      {"file://a b/", "", "failure"},
  };
  for (const Case& c : cases) {
    std::string expression = "href(" + JsString(c.input) +
                             (c.base.empty() ? "" : ", " + JsString(c.base)) + ")";
    EXPECT_EQ(Show(*runtime_, expression), c.href) << "input: " << c.input << " base: " << c.base;
  }
}

TEST_F(UrlTest, ComponentsOriginsAndErrors) {
  Show(*runtime_, "globalThis.u = new URL('https://user:pw@example.com:8080/p/a?q=1#h')");
  ExpectShows(*runtime_, {
      {"[u.protocol, u.username, u.password, u.host, u.hostname, u.port].join('|')",
       "https:|user|pw|example.com:8080|example.com|8080"},
      {"[u.pathname, u.search, u.hash, u.origin].join('|')",
       "/p/a|?q=1|#h|https://example.com:8080"},
      {"String(u) === u.href && JSON.stringify({ u }) === '{\"u\":\"' + u.href + '\"}'", "true"},
      {"new URL('ws://x').origin + ' ' + new URL('file:///x').origin + ' ' +"
       " new URL('sc://x').origin + ' ' + new URL('blob:https://a.com:1/uuid').origin",
       "ws://x null null https://a.com:1"},
      {"new URL('http://h/?#').search + '|' + new URL('http://h/?#').hash + '|' +"
       " new URL('http://h/?#').href",
       "||http://h/?#"},
      {"new URL('mailto:x@y').pathname + '|' + new URL('mailto:x@y').host", "x@y|"},
      {"new URL('x')", "TypeError: Invalid URL: 'x'"},
      {"new URL('x', 'y')", "TypeError: Invalid URL: 'x' with base 'y'"},
      {"new URL()",
       "TypeError: Failed to construct 'URL': 1 argument required, but only 0 present."},
      {"new URL('http://h/' + '\\ud800').pathname", "/%EF%BF%BD"},
      {"URL.canParse('http://x') + ' ' + URL.canParse('x') + ' ' + URL.canParse('x', 'http://h')",
       "true false true"},
      {"URL.parse('x') + ' ' + URL.parse('/p', 'http://h').href", "null http://h/p"},
      {"URL.parse('http://h/?a=1').searchParams.get('a')", "1"},
      {"Object.getOwnPropertyDescriptor(URL.prototype, 'href').get.call({})",
       "TypeError: Illegal invocation"},
      {"Object.prototype.toString.call(u)", "[object URL]"},
      {"ext.console.inspect(new URL('http://h/')).startsWith("
       "'URL {\\n  href: \"http://h/\",\\n  origin: \"http://h\",')",
       "true"},
  });
}

TEST_F(UrlTest, SettersFollowTheStandard) {
  struct Case {
    std::string start;
    std::string setter;  // statements on `u`
    std::string href;
  };
  const Case cases[] = {
      {"http://a.com/p?x=1#f", "u.protocol = 'https'", "https://a.com/p?x=1#f"},
      {"http://a.com/p", "u.protocol = 'foo'", "http://a.com/p"},
      {"foo://a.com/p", "u.protocol = 'http'", "foo://a.com/p"},
      {"http://a.com:443/", "u.protocol = 'https:junk'", "https://a.com/"},
      {"http://u@a.com/", "u.protocol = 'file'", "http://u@a.com/"},
      {"https://a.com:8080/", "u.port = '443'; u.port = ''", "https://a.com/"},
      {"https://a.com/", "u.port = '81abc'", "https://a.com:81/"},
      {"https://a.com/", "u.port = '99999'", "https://a.com/"},
      {"file:///x", "u.port = '1'; u.username = 'me'", "file:///x"},
      {"http://a.com/p", "u.host = 'b.com:81'", "http://b.com:81/p"},
      {"http://a.com/p", "u.host = 'c.com:65536'", "http://c.com/p"},
      {"http://a.com/p", "u.host = ''", "http://a.com/p"},
      {"http://a.com/p", "u.hostname = 'c.com:99'", "http://a.com/p"},
      {"http://a.com/p", "u.hostname = 'D.com'", "http://d.com/p"},
      {"mailto:x@y", "u.host = 'h'; u.pathname = 'z'", "mailto:x@y"},
      {"file://h/x", "u.host = 'localhost'", "file:///x"},
      {"http://a.com/p", "u.pathname = 'a b/../c'", "http://a.com/c"},
      {"sc://h/p", "u.pathname = ''", "sc://h"},
      {"http://a.com/", "u.search = 'q=2 3'", "http://a.com/?q=2%203"},
      {"http://a.com/?a#f", "u.search = ''", "http://a.com/#f"},
      {"http://a.com/#f", "u.hash = '#g h'", "http://a.com/#g%20h"},
      {"http://a.com/#f", "u.hash = ''", "http://a.com/"},
      {"http://a.com/", "u.username = 'me@x'; u.password = 'p:w'", "http://me%40x:p%3Aw@a.com/"},
      {"data:space ?q#f", "u.hash = ''; u.search = ''", "data:space"},
      {"http://a.com/", "u.href = 'https://b.com/x?y'", "https://b.com/x?y"},
  };
  for (const Case& c : cases) {
    std::string expression = "(() => { const u = new URL(" + JsString(c.start) + "); " +
                             c.setter + "; return u.href; })()";
    EXPECT_EQ(Show(*runtime_, expression), c.href) << c.start << " / " << c.setter;
  }
  EXPECT_EQ(Show(*runtime_, "(() => { const u = new URL('http://a/'); u.href = 'nope'; })()"),
            "TypeError: Invalid URL: 'nope'");
}

TEST_F(UrlTest, SearchParamsParseSerializeAndStayLinked) {
  ExpectShows(*runtime_, {
      {"new URLSearchParams('?a=1&b=2&a=3').getAll('a').join()", "1,3"},
      {"new URLSearchParams('a=b+c%20d&&=e&f').toString()", "a=b+c+d&=e&f="},
      {"new URLSearchParams('a=b+c%20d').get('a') + '|' + new URLSearchParams('x').get('y')",
       "b c d|null"},
      {"escape(new URLSearchParams('a=%zz%C3%A9%FF').get('a'))", "%25zz%E9%uFFFD"},
      {"new URLSearchParams([['a b', 'c&d=é']]).toString()", "a+b=c%26d%3D%C3%A9"},
      {"new URLSearchParams({ '*-._~': '!\\'()' }).toString()", "*-._%7E=%21%27%28%29"},
      {"new URLSearchParams({ a: '1', b: 2 }).toString()", "a=1&b=2"},
      {"new URLSearchParams([['a']])",
       "TypeError: Each query pair must be an iterable [name, value] tuple of two elements."},
      {"new URLSearchParams([1])",
       "TypeError: Failed to construct 'URLSearchParams': Argument 1, index 0 can not be "
       "converted to a sequence."},
      {"(() => { const p = new URLSearchParams('z=1&a=2&z=0&a=1'); p.sort();"
       " return p.toString(); })()",
       "a=2&a=1&z=1&z=0"},
      {"(() => { const p = new URLSearchParams('a=1&b=2&a=3'); p.set('a', 'x');"
       " return p.toString() + '|' + p.size; })()",
       "a=x&b=2|2"},
      {"(() => { const p = new URLSearchParams('a=1&a=2&b=1'); p.delete('a', '2');"
       " return p.toString() + '|' + p.has('a', '1') + p.has('a', '2') + p.has('b'); })()",
       "a=1&b=1|truefalsetrue"},
      {"[...new URLSearchParams('a=1&b=2')].join(';') + '|' +"
       " [...new URLSearchParams('a=1&b=2').keys()].join()",
       "a,1;b,2|a,b"},
      {"new URLSearchParams().append('a')",
       "TypeError: Failed to execute 'append' on 'URLSearchParams': 2 arguments required, but "
       "only 1 present."},
      {"ext.console.inspect(new URLSearchParams('a=1&b=x'))",
       "URLSearchParams { \"a\" => \"1\", \"b\" => \"x\" }"},
      // The URL's query follows its URLSearchParams and the other way round.
      {"(() => { const u = new URL('http://h/?a=1'); u.searchParams.append('b', 'x y');"
       " return u.href; })()",
       "http://h/?a=1&b=x+y"},
      {"(() => { const u = new URL('http://h/?a=1#f'); u.searchParams.delete('a');"
       " return u.href; })()",
       "http://h/#f"},
      {"(() => { const u = new URL('http://h/?a=1'); const p = u.searchParams;"
       " u.search = '?c=3'; return p.get('c') + p.get('a') + (p === u.searchParams); })()",
       "3nulltrue"},
      {"(() => { const u = new URL('http://h/?a=1'); const p = u.searchParams;"
       " u.href = 'http://g/?z=9'; return p.get('z'); })()",
       "9"},
      {"(() => { const u = new URL('sc:opaque  ?x'); u.searchParams.delete('x');"
       " return u.href; })()",
       "sc:opaque"},
  });
}

}  // namespace
}  // namespace zrt::ext
