// The opening handshake of the transport's WebSocket, checked before anything of the peer is
// trusted: any local user can reach a loopback port and send any Origin, so the token in the
// request path is the guard. The answer never offers an extension (no compression).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zplatform::browser::shared {

struct HandshakeExpectation {
  std::string path_prefix;  // the path before the token, e.g. "/t/"
  std::string token;        // compared in constant time
  std::string origin;       // the page's origin, compared exactly
};

// How a request failed; kNone is accepted.
enum class HandshakeRefusal { kNone, kMalformed, kToken, kOrigin };

struct HandshakeResult {
  HandshakeRefusal refusal = HandshakeRefusal::kMalformed;
  std::string answer;  // the 101 answer when accepted, else a plain 403/400 answer
};

// `request` is the whole head up to and including the blank line.
HandshakeResult CheckHandshake(std::string_view request, const HandshakeExpectation& expected);

// Sec-WebSocket-Accept for a client key: base64 of SHA-1 of key + the protocol's GUID.
std::string AcceptKey(std::string_view client_key);

// True when both are equal, in time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);

// A fresh 256-bit secret as 64 hex digits from the system's random source.
std::string NewToken();

}  // namespace zplatform::browser::shared
