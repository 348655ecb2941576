/*
 * Turns the "versions" setting into a list of ids and names, which is read afresh on each call and
 * serves both the versions query and the choice made at creation. Names are interned in a
 * process-wide set, so the pointers given to callers outlive the temporary list. A kind without an
 * entry in the setting gets one default version.
 */
#include "platform/vendor/testing/standin_ffx_versions.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zstandin {
namespace {

struct Entry {
  uint64_t id = 0;
  const char* name = nullptr;
};

// Names handed out stay valid: the API owns what it returns.
const char* Keep(std::string text) {
  static std::mutex mutex;
  // Set nodes do not move when others are inserted, so earlier pointers stay valid. An equal name
  // returns the string already kept, so repeated queries do not grow the set.
  static std::set<std::string> kept;
  std::lock_guard lock(mutex);
  return kept.insert(std::move(text)).first->c_str();
}

std::vector<Entry> EntriesOf(Standin& standin, const std::string& kind) {
  const nlohmann::json& all = standin.Setting("versions");
  if (!all.is_object() || !all.contains(kind)) {
    const uint64_t id = kind == "upscale" ? 1 : kind == "framegeneration" ? 2 : 3;
    return {{id, Keep("stand-in " + kind + " 1.0.0")}};
  }
  std::vector<Entry> entries;
  // The key is known to exist here, as const indexing requires. An empty array gives no entries,
  // not the default one.
  for (const nlohmann::json& item : all[kind]) {
    Entry entry;
    entry.id = item.value("id", uint64_t{0});
    const nlohmann::json& name = item.contains("name") ? item["name"] : nlohmann::json();
    if (name.is_string()) {
      entry.name = Keep(name.get<std::string>());
    } else if (name.is_array()) {
      std::string bytes;
      for (const nlohmann::json& b : name) bytes.push_back(static_cast<char>(b.get<int>()));
      entry.name = Keep(bytes);
    }
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

int32_t AnswerVersions(Standin& standin, const char* kind, ZvFfxVersionsDesc* desc) {
  if (desc->count == nullptr) return ZV_FFX_ERROR_PARAMETER;
  const std::vector<Entry> entries = EntriesOf(standin, kind);
  // Logged before `count` is overwritten, so the log shows the capacity the caller passed in.
  standin.Log("versions", {{"kind", kind},
                           {"arrays", desc->ids == nullptr && desc->names == nullptr ? "none"
                                                                                     : "given"},
                           {"count", std::to_string(*desc->count)}});
  if (desc->ids == nullptr && desc->names == nullptr) {
    *desc->count = entries.size();
    return ZV_FFX_OK;
  }
  // `count` comes in as the capacity of the arrays and goes out as the total. With three entries
  // and room for two, two are written and 3 is reported.
  const size_t filled = std::min<size_t>(*desc->count, entries.size());
  for (size_t i = 0; i < filled; ++i) {
    if (desc->ids != nullptr) desc->ids[i] = entries[i].id;
    if (desc->names != nullptr) desc->names[i] = entries[i].name;
  }
  // Applies only when arrays are given. A negative result is raised to 0: two entries adjusted by
  // -5 report 0.
  const nlohmann::json& adjust = standin.Setting("version_count_adjust");
  const int64_t reported =
      static_cast<int64_t>(entries.size()) + (adjust.is_number_integer() ? adjust.get<int64_t>() : 0);
  *desc->count = static_cast<uint64_t>(std::max<int64_t>(reported, 0));
  return ZV_FFX_OK;
}

ChosenVersion ChooseVersion(Standin& standin, const char* kind, const uint64_t* override_id) {
  const std::vector<Entry> entries = EntriesOf(standin, kind);
  // With no versions listed, the choice is id 0 with a null name.
  if (entries.empty()) return {};
  if (override_id != nullptr) {
    for (const Entry& e : entries) {
      if (e.id == *override_id) return {e.id, e.name};
    }
  }
  return {entries.front().id, entries.front().name};
}

}  // namespace zstandin
