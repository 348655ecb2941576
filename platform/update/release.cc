/*
 * Turns feed and record JSON into Release values and back, and picks the newest release above an
 * installed version. Both parsers run Parse and then ReleaseFrom, which checks members in a fixed
 * order and stops at the first failure, so a caller gets a complete result or one error naming the
 * member's path. The two writers share FullToJson, so "full" has the same form in a record and on
 * its own. Selection works on parsed values alone.
 */
#include "platform/update/release.h"

#include <algorithm>
#include <cctype>

#include "base/json_helpers.h"
#include "platform/update/messages.h"
#include "platform/update/validation.h"

namespace zupdate {
namespace {

using zb::Json;

zb::Error FeedError(std::string detail) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, msg::Feed(detail));
}

// The pointer leads into `object`, which must outlive it. find() on a Json that is not an object
// also gives end(), so callers test is_object() first to report the wrong type rather than a
// missing member.
zb::Result<const Json*> Member(const Json& object, const std::string& where,
                               std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return FeedError(msg::Missing(where + "." + std::string(key)));
  return &*it;
}

// A string member that passes `check` (none: any string).
zb::Result<std::string> StringMember(const Json& object, const std::string& where,
                                     std::string_view key, bool (*check)(std::string_view),
                                     std::string_view what) {
  const Json* value = nullptr;
  TRY_ASSIGN(value, Member(object, where, key));
  const std::string path = where + "." + std::string(key);
  if (!value->is_string()) return FeedError(msg::NotAn(path, msg::kString));
  std::string text = value->get<std::string>();
  if (check != nullptr && !check(text)) return FeedError(msg::NotAn(path, what));
  return text;
}

// Checks the form only: the text decodes to a signature record. Whether the signature fits the
// package is not decided here.
bool IsSig(std::string_view text) { return DecodeSignatureRecord(text).has_value(); }

zb::Result<Release> ReleaseFrom(const Json& entry, const std::string& where) {
  if (!entry.is_object()) return FeedError(msg::NotAn(where, msg::kObject));
  Release release;
  TRY_ASSIGN(release.version,
             StringMember(entry, where, "version", IsValidVersion, msg::kVersion));
  TRY_ASSIGN(release.notes, StringMember(entry, where, "notes", nullptr, msg::kString));
  const Json* full = nullptr;
  TRY_ASSIGN(full, Member(entry, where, "full"));
  const std::string full_where = where + ".full";
  if (!full->is_object()) return FeedError(msg::NotAn(full_where, msg::kObject));
  TRY_ASSIGN(release.full.file,
             StringMember(*full, full_where, "file", IsValidPackageFileName, msg::kFileName));
  const Json* size = nullptr;
  TRY_ASSIGN(size, Member(*full, full_where, "size"));
  // The parser stores 1234 as unsigned and -1 as signed; the second test admits a non-negative
  // value held as signed. 10.0 is a float and fails, although it is whole.
  if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<int64_t>() >= 0)) {
    return FeedError(msg::NotAn(full_where + ".size", msg::kSize));
  }
  release.full.size = size->get<uint64_t>();
  TRY_ASSIGN(release.full.sha256,
             StringMember(*full, full_where, "sha256", IsValidSha256, msg::kSha256));
  // The check lets upper-case digits through, so they are folded here; Release compares its
  // strings byte for byte. The lambda takes unsigned char because tolower is undefined for
  // negative values.
  std::transform(release.full.sha256.begin(), release.full.sha256.end(),
                 release.full.sha256.begin(), [](unsigned char c) { return std::tolower(c); });
  TRY_ASSIGN(release.full.sig, StringMember(*full, full_where, "sig", IsSig, msg::kSig));
  return release;
}

zb::Result<Json> Parse(std::string_view text) {
  // With exceptions off, bad syntax gives a discarded value. Text after the closing brace counts
  // as bad syntax too.
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return FeedError(std::string(msg::kNotJson));
  return doc;
}

Json FullToJson(const FullPackage& full) {
  Json out = Json::object();
  out["file"] = full.file;
  out["size"] = full.size;
  out["sha256"] = full.sha256;
  out["sig"] = full.sig;
  return out;
}

}  // namespace

zb::Result<std::vector<Release>> ParseFeed(std::string_view json_text) {
  Json doc;
  TRY_ASSIGN(doc, Parse(json_text));
  if (!doc.is_object()) return FeedError(msg::NotAn("feed", msg::kObject));
  const Json* list = nullptr;
  TRY_ASSIGN(list, Member(doc, "feed", "releases"));
  if (!list->is_array()) return FeedError(msg::NotAn("feed.releases", msg::kArray));
  std::vector<Release> releases;
  releases.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    Release release;
    // One bad entry fails the whole feed, and the entries read before it are dropped. The index
    // counts from 0, so the second entry reports as "feed.releases[1]".
    TRY_ASSIGN(release, ReleaseFrom((*list)[i], "feed.releases[" + std::to_string(i) + "]"));
    releases.push_back(std::move(release));
  }
  return releases;
}

zb::Result<Release> ParseRecord(std::string_view json_text) {
  Json doc;
  TRY_ASSIGN(doc, Parse(json_text));
  return ReleaseFrom(doc, "record");
}

namespace {

// Strings from ParseFeed are valid UTF-8; one set by other code that is not must not throw here.
std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string FullPackageJson(const FullPackage& full) { return Dump(FullToJson(full)); }

std::string RecordJson(const Release& release) {
  Json out = Json::object();
  out["version"] = release.version;
  out["notes"] = release.notes;
  out["full"] = FullToJson(release.full);
  return Dump(out);
}

std::optional<Release> NewestAbove(std::span<const Release> releases, std::string_view installed) {
  const Release* best = nullptr;
  for (const Release& release : releases) {
    if (CompareVersions(release.version, installed) <= 0) continue;
    // The strict comparison keeps the earlier of two equal versions. `best` points into the span,
    // and the result is a copy.
    if (best == nullptr || CompareVersions(release.version, best->version) > 0) best = &release;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace zupdate
