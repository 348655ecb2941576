/*
 * Decides whether a request for the transport's WebSocket is let in and writes the answer to send
 * back. CheckHandshake takes the request line apart, gathers the headers it needs, then tests
 * form, token and origin in that order, and the first failure sets the refusal. A 400 answer
 * stands for a malformed request, a 403 for a wrong token or origin alike. The functions keep no
 * state between calls.
 */
#include "platform/browser/shared/ws_handshake.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace zplatform::browser::shared {
namespace {

constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Looks for a whole entry in a comma-separated list, so "keep-alive, Upgrade" holds "upgrade" but
// "upgraded" does not. Only the list is lowered; `token` must be passed in lower case.
bool HasToken(std::string_view list, std::string_view token) {
  const std::string lower = Lower(list);
  size_t start = 0;
  while (start <= lower.size()) {
    size_t end = lower.find(',', start);
    if (end == std::string::npos) end = lower.size();
    if (Trim(std::string_view(lower).substr(start, end - start)) == token) return true;
    start = end + 1;
  }
  return false;
}

HandshakeResult Refuse(HandshakeRefusal why) {
  const bool bad = why == HandshakeRefusal::kMalformed;
  return {why, bad ? "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                   : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
}

}  // namespace

bool SameSecret(std::string_view a, std::string_view b) {
  // The length is compared openly, so timing can reveal it; the contents are compared in constant
  // time.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string NewToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no secure randomness: no guard
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  // Wipes the raw bytes in a way the compiler may not drop, as it could a plain memset before the
  // return.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

std::string AcceptKey(std::string_view client_key) {
  std::string input(client_key);
  input += kWebSocketGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // Base64 makes 4 characters of every 3 bytes begun: 20 digest bytes give 28, plus one for the
  // zero that EVP_EncodeBlock adds. The returned length leaves that zero out.
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

HandshakeResult CheckHandshake(std::string_view request, const HandshakeExpectation& expected) {
  const size_t line_end = request.find("\r\n");
  if (line_end == std::string_view::npos) return Refuse(HandshakeRefusal::kMalformed);
  const std::string_view line = request.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  // Searching from the back leaves any further spaces inside the path, where they fail the token
  // comparison. With just one space in the line both positions are equal, and the request is
  // malformed.
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1 || line.substr(0, sp1) != "GET" ||
      line.substr(sp2 + 1) != "HTTP/1.1") {
    return Refuse(HandshakeRefusal::kMalformed);
  }
  const std::string_view path = line.substr(sp1 + 1, sp2 - sp1 - 1);

  std::string upgrade, connection, key, version, origin;
  int origins = 0;
  size_t pos = line_end + 2;
  while (pos < request.size()) {
    size_t end = request.find("\r\n", pos);
    if (end == std::string_view::npos) end = request.size();
    const std::string_view header = request.substr(pos, end - pos);
    pos = end + 2;
    // The blank line ends the head; nothing after it is looked at.
    if (header.empty()) break;
    const size_t colon = header.find(':');
    if (colon == std::string_view::npos) return Refuse(HandshakeRefusal::kMalformed);
    const std::string name = Lower(Trim(header.substr(0, colon)));
    const std::string value(Trim(header.substr(colon + 1)));
    if (name == "upgrade") upgrade = value;
    else if (name == "connection") connection = value;
    else if (name == "sec-websocket-key") key = value;
    else if (name == "sec-websocket-version") version = value;
    else if (name == "origin") {
      origin = value;
      // A repeated header overwrites the earlier value, so without the count a second Origin line
      // could replace the first unnoticed.
      ++origins;
    }
  }
  // Browsers may send several entries in these lists, hence HasToken instead of a plain
  // comparison. A key is 16 bytes in base64, which is always 24 characters; only its length is
  // checked, not its alphabet.
  if (!HasToken(upgrade, "websocket") || !HasToken(connection, "upgrade") || version != "13" ||
      key.size() != 24) {
    return Refuse(HandshakeRefusal::kMalformed);
  }
  // The token first, so a stranger learns nothing of what else is expected.
  if (!path.starts_with(expected.path_prefix) ||
      !SameSecret(path.substr(expected.path_prefix.size()), expected.token)) {
    return Refuse(HandshakeRefusal::kToken);
  }
  // The same origin sent twice is refused too, as is a request without one.
  if (origins != 1 || origin != expected.origin) return Refuse(HandshakeRefusal::kOrigin);
  return {HandshakeRefusal::kNone,
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " + AcceptKey(key) + "\r\n\r\n"};
}

}  // namespace zplatform::browser::shared
