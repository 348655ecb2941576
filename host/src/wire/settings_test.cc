/*
 * Checks how a ring size in MiB, a processor count and an environment lookup become wire settings
 * and a shared buffer layout. Values reach ReadWireSettings through Env, a lookup over a plain
 * map, so a test states its variables without setting them in the process. The first test fixes
 * the results with no variables set; the others vary one input at a time over tables of rows,
 * naming the row when a check fails.
 */
#include "host/src/wire/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/src/wire/testing/recording_page.h"

namespace zantrel_host::wire {
namespace {

// The lambda owns the map, so the lookup stays valid after the argument is gone. A name that is
// absent gives nullopt, which is distinct from a variable that is set. The key is copied to a
// std::string because this map's find does not take a string_view.
EnvLookup Env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(WireSettingsTest, Defaults) {
  const WireSettings s = ReadWireSettings(Env({}), 64, 12);
  EXPECT_EQ(s.layout.ring_bytes, 64 * kMiB);
  EXPECT_EQ(s.layout.snapshot_bytes, 16 * kMiB);
  // 256 bytes before the ring, 64 MiB of ring, then 16 MiB each for the reply and snapshot areas:
  // 256 + 96 × 1048576 = 100663552. The reply area starts right after the ring, at 256 + 67108864
  // = 67109120.
  EXPECT_EQ(s.layout.total_bytes(), 100663552u);
  EXPECT_EQ(s.layout.reply_offset(), 67109120u);
  EXPECT_EQ(s.pipe_workers, 6u);
  EXPECT_TRUE(s.fix_vb);
  EXPECT_EQ(s.write_batch_bytes, 262144u);
  EXPECT_EQ(s.hitch_ms, 0.0f);
  EXPECT_FALSE(s.gpu_timing);
  EXPECT_EQ(s.uncaptured_log_limit, 5u);
  EXPECT_FALSE(s.ring_clamped);
}

TEST(WireSettingsTest, RingSizes) {
  struct Row {
    uint64_t mib;
    uint64_t ring_bytes;
    bool clamped;
  };
  // Zero is raised to 1 MiB without setting ring_clamped; the flag reports only a cut at the top.
  // The cap is 16383 MiB because 16384 MiB is exactly 2^32 four-byte words, while 16383 MiB is
  // 4294705152.
  const Row rows[] = {
      {0, kMiB, false},
      {1, kMiB, false},
      {16383, 16383 * kMiB, false},
      {16384, 16383 * kMiB, true},
      {~0ull, 16383 * kMiB, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mib);
    const WireSettings s = ReadWireSettings(Env({}), row.mib, 4);
    EXPECT_EQ(s.layout.ring_bytes, row.ring_bytes);
    EXPECT_EQ(s.ring_clamped, row.clamped);
    // The ring's words never reach 2^32, which the running totals could not tell from zero.
    EXPECT_LT(s.layout.ring_words(), 1ull << 32);
  }
  const WireSettings one = ReadWireSettings(Env({}), 0, 4);
  // ring_end counts four-byte words, not bytes: (256 + 1048576) / 4 = 262208. The JSON below gives
  // the same position in bytes, 1048832, as the start of the reply area.
  EXPECT_EQ(one.layout.ring_end(), 262208u);
  EXPECT_EQ(SharedBufferJson(one.layout),
            R"({"wire":1,"ring":256,"ringBytes":1048576,"reply":1048832,"replyBytes":16777216})");
}

TEST(WireSettingsTest, EnvironmentRows) {
  struct Row {
    const char* name;
    const char* value;
    std::function<bool(const WireSettings&)> check;
  };
  // A number out of range is clamped (300 gives 256 MiB), but text that does not parse gives the
  // default: a minus sign, a leading space, a trailing byte or a value past 64 bits. For
  // ZANTREL_HITCH, 0.5 and 1 act as a switch and give 30 ms, while 2 and 16.5 are taken as
  // milliseconds. ZANTREL_WIRE_FIXVB is turned off by "0" but not by "00". An error limit of
  // 4294967296 falls back to 5 instead of wrapping to 0.
  const Row rows[] = {
      {"ZANTREL_WIRE_SNAP_MB", "0", [](auto& s) { return s.layout.snapshot_bytes == kMiB; }},
      {"ZANTREL_WIRE_SNAP_MB", "300", [](auto& s) { return s.layout.snapshot_bytes == 256 * kMiB; }},
      {"ZANTREL_WIRE_SNAP_MB", "+8", [](auto& s) { return s.layout.snapshot_bytes == 8 * kMiB; }},
      {"ZANTREL_WIRE_SNAP_MB", "-1", [](auto& s) { return s.layout.snapshot_bytes == 16 * kMiB; }},
      {"ZANTREL_WIRE_SNAP_MB", "abc", [](auto& s) { return s.layout.snapshot_bytes == 16 * kMiB; }},
      {"ZANTREL_WIRE_SNAP_MB", "", [](auto& s) { return s.layout.snapshot_bytes == 16 * kMiB; }},
      {"ZANTREL_WIRE_SNAP_MB", " 8", [](auto& s) { return s.layout.snapshot_bytes == 16 * kMiB; }},
      {"ZANTREL_WIRE_SNAP_MB", "99999999999999999999",
       [](auto& s) { return s.layout.snapshot_bytes == 16 * kMiB; }},
      {"ZANTREL_WIRE_SNAP_MB", "8\xff", [](auto& s) { return s.layout.snapshot_bytes == 16 * kMiB; }},
      {"ZANTREL_HITCH", "1", [](auto& s) { return s.hitch_ms == 30.0f; }},
      {"ZANTREL_HITCH", "2", [](auto& s) { return s.hitch_ms == 2.0f; }},
      {"ZANTREL_HITCH", "0.5", [](auto& s) { return s.hitch_ms == 30.0f; }},
      {"ZANTREL_HITCH", "16.5", [](auto& s) { return s.hitch_ms == 16.5f; }},
      {"ZANTREL_HITCH", "0", [](auto& s) { return s.hitch_ms == 0.0f; }},
      {"ZANTREL_HITCH", "-5", [](auto& s) { return s.hitch_ms == 0.0f; }},
      {"ZANTREL_HITCH", "ms", [](auto& s) { return s.hitch_ms == 0.0f; }},
      {"ZANTREL_WIRE_PIPES", "0", [](auto& s) { return s.pipe_workers == 0; }},
      {"ZANTREL_WIRE_PIPES", "3", [](auto& s) { return s.pipe_workers == 3; }},
      {"ZANTREL_WIRE_PIPES", "x", [](auto& s) { return s.pipe_workers == 6; }},
      {"ZANTREL_WIRE_FIXVB", "0", [](auto& s) { return !s.fix_vb; }},
      {"ZANTREL_WIRE_FIXVB", "00", [](auto& s) { return s.fix_vb; }},
      {"ZANTREL_WIRE_WBATCH", "1024", [](auto& s) { return s.write_batch_bytes == 1024; }},
      {"ZANTREL_WIRE_PROF", "0", [](auto& s) { return !s.gpu_timing; }},
      {"ZANTREL_WIRE_PROF", "", [](auto& s) { return s.gpu_timing; }},
      {"ZANTREL_WIRE_ERRORS", "0", [](auto& s) { return s.uncaptured_log_limit == 0; }},
      {"ZANTREL_WIRE_ERRORS", "4294967295",
       [](auto& s) { return s.uncaptured_log_limit == 4294967295u; }},
      {"ZANTREL_WIRE_ERRORS", "4294967296", [](auto& s) { return s.uncaptured_log_limit == 5; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + "=" + row.value);
    // Only the row's own variable is set. With 12 processors the pipe default is 6, which is what
    // the unparsable "x" row expects.
    EXPECT_TRUE(row.check(ReadWireSettings(Env({{row.name, row.value}}), 64, 12)));
  }
}

TEST(WireSettingsTest, DefaultPipeWorkersFollowTheProcessorCount) {
  // Half the processors, held between 2 and 8: 3 gives 1 and is raised to 2, 12 gives 6, and 32
  // gives 16 and is cut to 8.
  const std::pair<uint64_t, uint64_t> rows[] = {{1, 2}, {2, 2}, {3, 2}, {4, 2},
                                                {12, 6}, {16, 8}, {32, 8}};
  for (const auto& [processors, workers] : rows) {
    EXPECT_EQ(ReadWireSettings(Env({}), 64, processors).pipe_workers, workers) << processors;
  }
}

}  // namespace
}  // namespace zantrel_host::wire
