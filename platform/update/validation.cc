/*
 * Strings are checked against strict character sets and lengths, and valid versions are put in
 * order. Version checking and comparison both cut the text at the first '+', then at the first
 * '-', and split what is left at the dots. Comparison works on views into the arguments without
 * repeating the checks, so IsValidVersion() has to pass first for its order to mean anything.
 * Signature text goes through decoding, a size check and a parse before its bytes are returned.
 */
#include "platform/update/validation.h"

#include <algorithm>
#include <vector>

#include "base/base64.h"

namespace zupdate {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsIdentifierChar(char c) { return IsAlnum(c) || c == '-'; }

bool AllDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), IsDigit); }

// A numeric identifier of the version core or the pre-release: digits, no leading zero.
bool IsNumeric(std::string_view s) {
  return !s.empty() && AllDigits(s) && (s.size() == 1 || s[0] != '0');
}

// Keeps empty parts, so n separators give n + 1 parts: "a..b" becomes "a", "" and "b". Callers
// rely on this to reject doubled or trailing separators. The parts point into `s` and must not
// outlive its text.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; pre-release ones that are all digits
// may not have leading zeros (build metadata ones may).
bool AreIdentifiers(std::string_view s, bool numeric_without_leading_zero) {
  for (std::string_view part : Split(s, '.')) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), IsIdentifierChar)) return false;
    if (numeric_without_leading_zero && AllDigits(part) && !IsNumeric(part)) return false;
  }
  return true;
}

struct Parts {
  std::string_view core;
  std::string_view pre;  // empty: none
};

// The '+' is cut first because build metadata may contain hyphens: in "1.0.0+a-b" the '-' starts
// no pre-release. Later hyphens stay in the pre-release, so "1.0.0-x-y" gives "x-y".
Parts SplitVersion(std::string_view v) {
  v = v.substr(0, v.find('+'));
  const size_t dash = v.find('-');
  if (dash == std::string_view::npos) return {v, {}};
  return {v.substr(0, dash), v.substr(dash + 1)};
}

// Numbers without leading zeros compare by length first, so no width limit applies.
int CompareNumeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // At equal length the order of the characters is the order of the numbers. The length test has
  // already put "2" below "11", which a plain text comparison would reverse.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int CompareIdentifier(std::string_view a, std::string_view b) {
  const bool an = AllDigits(a), bn = AllDigits(b);
  if (an && bn) return CompareNumeric(a, b);
  if (an != bn) return an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  const int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

bool IsIdOrChannel(std::string_view s) {
  return !s.empty() && s.size() <= 32 && std::all_of(s.begin(), s.end(), [](char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || c == '-';
  });
}

}  // namespace

// Peels off the build metadata, then the pre-release, and checks each before the core. For
// "-1.0.0" the pre-release "1.0.0" passes, but the core left over is empty, so the count of three
// fails.
bool IsValidVersion(std::string_view version) {
  if (version.empty() || version.size() > kMaxVersionLength) return false;
  std::string_view rest = version;
  const size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    if (!AreIdentifiers(rest.substr(plus + 1), false)) return false;
    rest = rest.substr(0, plus);
  }
  const size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    if (!AreIdentifiers(rest.substr(dash + 1), true)) return false;
    rest = rest.substr(0, dash);
  }
  const auto core = Split(rest, '.');
  return core.size() == 3 && std::all_of(core.begin(), core.end(), IsNumeric);
}

int CompareVersions(std::string_view a, std::string_view b) {
  const Parts pa = SplitVersion(a), pb = SplitVersion(b);
  const auto ca = Split(pa.core, '.'), cb = Split(pb.core, '.');
  // The size bounds keep the loop inside both lists even if a core has fewer than three parts.
  for (size_t i = 0; i < 3 && i < ca.size() && i < cb.size(); ++i) {
    if (int c = CompareNumeric(ca[i], cb[i]); c != 0) return c;
  }
  // A pre-release ranks below its release.
  if (pa.pre.empty() || pb.pre.empty()) {
    if (pa.pre.empty() == pb.pre.empty()) return 0;
    return pa.pre.empty() ? 1 : -1;
  }
  const auto ia = Split(pa.pre, '.'), ib = Split(pb.pre, '.');
  for (size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    if (int c = CompareIdentifier(ia[i], ib[i]); c != 0) return c;
  }
  if (ia.size() == ib.size()) return 0;
  // With all shared identifiers equal, the longer list ranks higher: "alpha" is below "alpha.1".
  return ia.size() < ib.size() ? -1 : 1;
}

bool IsValidPackageFileName(std::string_view file) {
  constexpr std::string_view kSuffix = ".tar.xz";
  // Requiring a letter or digit first rules out hidden names, ".." and names that a command could
  // take for an option.
  if (file.empty() || file.size() > 128 || !IsAlnum(file[0])) return false;
  if (!std::all_of(file.begin(), file.end(),
                   [](char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '-'; })) {
    return false;
  }
  return file.size() > kSuffix.size() && file.ends_with(kSuffix);
}

bool IsValidId(std::string_view id) { return IsIdOrChannel(id); }
bool IsValidChannel(std::string_view channel) { return IsIdOrChannel(channel); }

bool IsValidSha256(std::string_view hex) {
  return hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
           return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::optional<SignatureRecordBytes> DecodeSignatureRecord(std::string_view base64) {
  const auto bytes = zb::Base64DecodeCanonical(base64);
  // The exact size matters for the copy below, which writes into a fixed array of that many bytes.
  if (!bytes || bytes->size() != zsig::kSignatureRecordSize) return std::nullopt;
  if (!zsig::ParseSignatureRecord(*bytes).ok()) return std::nullopt;
  SignatureRecordBytes out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace zupdate
