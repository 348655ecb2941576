/*
 * Checks the handshake without any socket: whole request heads go in as strings, and the refusal
 * and the answer text are compared. One table-driven test covers acceptance and each kind of
 * refusal; a second covers token generation and comparison.
 */
#include "platform/browser/shared/ws_handshake.h"

#include <gtest/gtest.h>

#include <set>

namespace zplatform::browser::shared {
namespace {

constexpr char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// `origin_lines` and `extra` must bring their own line ends, since they are pasted in just before
// the closing blank line. Passing no origin line, or two, is how the origin count is tested. The
// Connection header lists two entries so that the list search is exercised.
std::string Request(std::string path, std::string extra, std::string origin_lines) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\nUpgrade: websocket\r\n"
         "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n" + origin_lines + extra + "\r\n";
}

TEST(HandshakeTest, OnlyTheTokenAndTheOriginOpenTheSocket) {
  const HandshakeExpectation expected{"/t/", kToken, "https://game.example"};
  const std::string good_path = std::string("/t/") + kToken;
  const std::string origin = "Origin: https://game.example\r\n";
  struct Case {
    const char* name;
    std::string request;
    HandshakeRefusal refusal;
  };
  std::string wrong_last = good_path;
  // The token ends in 'f', so this differs in the last digit only and catches a comparison that
  // stops early.
  wrong_last.back() = '0';
  // Each refused case alters one thing in a request that would otherwise pass. The POST case cuts
  // off the three letters of "GET" and keeps the rest. In the two-origins case the right one comes
  // first, so neither taking the first nor ignoring extras would go unnoticed.
  const Case cases[] = {
      {"accepted", Request(good_path, "", origin), HandshakeRefusal::kNone},
      {"compression asked, not granted",
       Request(good_path, "Sec-WebSocket-Extensions: permessage-deflate\r\n", origin),
       HandshakeRefusal::kNone},
      {"no token", Request("/t/", "", origin), HandshakeRefusal::kToken},
      {"token's last digit", Request(wrong_last, "", origin), HandshakeRefusal::kToken},
      {"token's prefix", Request(good_path.substr(0, good_path.size() - 1), "", origin),
       HandshakeRefusal::kToken},
      {"token with more", Request(good_path + "0", "", origin), HandshakeRefusal::kToken},
      {"other path", Request(std::string("/x/") + kToken, "", origin), HandshakeRefusal::kToken},
      {"foreign origin", Request(good_path, "", "Origin: https://evil.example\r\n"),
       HandshakeRefusal::kOrigin},
      {"origin with a port", Request(good_path, "", "Origin: https://game.example:443\r\n"),
       HandshakeRefusal::kOrigin},
      {"no origin", Request(good_path, "", ""), HandshakeRefusal::kOrigin},
      {"two origins", Request(good_path, "", origin + "Origin: https://evil.example\r\n"),
       HandshakeRefusal::kOrigin},
      {"not an upgrade", "GET " + good_path + " HTTP/1.1\r\n" + origin + "\r\n",
       HandshakeRefusal::kMalformed},
      {"POST", "POST" + Request(good_path, "", origin).substr(3), HandshakeRefusal::kMalformed},
      {"garbage", "\x01\x02\r\n\r\n", HandshakeRefusal::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HandshakeResult result = CheckHandshake(c.request, expected);
    EXPECT_EQ(result.refusal, c.refusal);
    if (c.refusal == HandshakeRefusal::kNone) {
      EXPECT_TRUE(result.answer.starts_with("HTTP/1.1 101 "));
      // The answer depends only on the client key, which Request keeps fixed, so the expected
      // value can be written out.
      EXPECT_NE(result.answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
                std::string::npos);
      // An extension named in the answer would count as agreed, and the frame reader rejects the
      // reserved bits that compressed frames set.
      EXPECT_EQ(result.answer.find("Extensions"), std::string::npos);
    } else {
      EXPECT_FALSE(result.answer.starts_with("HTTP/1.1 101 "));
      // A refused peer must not learn the token from the answer.
      EXPECT_EQ(result.answer.find(kToken), std::string::npos);
    }
  }
}

TEST(HandshakeTest, TokensAreFreshAndFullLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string t = NewToken();
    EXPECT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(t);
  }
  // A set drops duplicates, so 64 entries mean that no two tokens were equal.
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_TRUE(SameSecret(kToken, kToken));
  // The shorter string has 63 digits, so this is settled by length alone, as is the empty one
  // below.
  EXPECT_FALSE(SameSecret(kToken, std::string(kToken).substr(1)));
  EXPECT_FALSE(SameSecret("", "a"));
}

}  // namespace
}  // namespace zplatform::browser::shared
