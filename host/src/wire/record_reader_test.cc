/*
 * Checks that reads of a record stop at its length and at the buffer's end, that copied bytes
 * match at both 8-byte alignments, and that JSON records are parsed or refused with the expected
 * text. The JSON tests lay out a record with JsonRecordWords, put a RecordReader over it and pass
 * that to ReadJsonRecord.
 */
#include "host/src/wire/record_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/src/wire/json_record.h"

namespace zantrel_host::wire {
namespace {

// A JSON record (op 50) with `text` at word 4, in a buffer with one spare word behind it.
std::vector<uint32_t> JsonRecordWords(std::string_view text, uint32_t claimed_bytes,
                                      uint32_t len_words = 0) {
  std::vector<uint32_t> words(4 + (text.size() + 3) / 4, 0);
  std::memcpy(reinterpret_cast<char*>(words.data() + 4), text.data(), text.size());
  const uint32_t len = len_words != 0 ? len_words : static_cast<uint32_t>(words.size());
  // The low 8 bits hold the op, the rest the length in words: a 7-byte text takes 2 words after
  // the first 4, so len is 6 and the header 0x632.
  words[0] = 50 | (len << 8);
  words[3] = claimed_bytes;
  // Inside the buffer but outside the record, so a read one word too far is refused by the
  // record's length, not by the buffer's end.
  words.push_back(0xdeadbeef);
  return words;
}

TEST(RecordReaderTest, ReadsAreCheckedAgainstTheRecordLength) {
  const std::vector<uint32_t> buffer{0x305, 7, 8, 9, 10};  // op 5, 3 words, then 2 more words
  RecordReader record(buffer, 5, 0, 3);
  EXPECT_EQ(record.Word(0).value(), 7u);
  EXPECT_EQ(record.Word(1).value(), 8u);
  ASSERT_FALSE(record.Word(2).ok());
  EXPECT_EQ(record.Word(2).error().message, "wire: record 5 overruns its length 3");
  EXPECT_EQ((record.Fixed<2>().value()), (std::array<uint32_t, 2>{7, 8}));
  EXPECT_FALSE(record.Fixed<3>().ok());
  EXPECT_FALSE(record.Fixed<1>(2).ok());
  // Here first + count would wrap to 0; HasPayload compares first alone and only then subtracts.
  EXPECT_FALSE(record.Fixed<1>(SIZE_MAX).ok());
  EXPECT_EQ(record.Bytes(0, 8).value(), std::string("\x07\0\0\0\x08\0\0\0", 8));
  EXPECT_FALSE(record.Bytes(0, 9).ok());
  // The rounding up to words needs 64 bits: in 32, 0xffffffff + 3 wraps to 2, which makes 0 words
  // and would pass.
  EXPECT_FALSE(record.Bytes(0, 0xffffffffull).ok());
}

TEST(RecordReaderTest, ARecordReachingPastTheBufferReadsNothing) {
  // The header claims 16 words over a buffer of 3. Payload word 0 exists, yet it is refused, since
  // the whole record has to fit.
  const std::vector<uint32_t> buffer{0x1005, 1, 2};
  RecordReader record(buffer, 5, 0, 16);
  EXPECT_FALSE(record.InBuffer());
  EXPECT_FALSE(record.Word(0).ok());
  RecordReader beyond(buffer, 5, 5, 1);
  EXPECT_FALSE(beyond.Word(0).ok());
}

TEST(RecordReaderTest, CopiedBytesAreThePagesAtEveryAlignmentAndLength) {
  // Bytes counting from 1 after a header, in a buffer whose words sit at both alignments of 8.
  std::vector<uint32_t> buffer(40, 0);
  for (size_t i = 0; i < 39 * 4; ++i) reinterpret_cast<uint8_t*>(buffer.data() + 1)[i] = i + 1;
  for (uint64_t pos : {0, 1}) {
    for (size_t first : {0, 1, 2}) {
      // For 17 bytes starting off an 8-byte boundary, CopyBytes takes one word, a pair, one word
      // and a last byte; on the boundary, two pairs and the byte. Lengths 1 and 3 reach the tail
      // step alone.
      for (size_t n : {0, 1, 3, 4, 5, 8, 9, 12, 15, 16, 17, 100}) {
        SCOPED_TRACE(testing::Message() << "pos " << pos << " first " << first << " n " << n);
        RecordReader record(buffer, 5, pos, 38);
        // No expected byte exceeds 112, so one left unwritten shows up as 0xee.
        std::vector<uint8_t> out(n, 0xee);
        ASSERT_TRUE(record.CopyBytes(first, out).ok());
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(out[i], static_cast<uint8_t>((pos + first) * 4 + i + 1)) << i;
        }
      }
    }
  }
  // Three payload words hold 12 bytes; a 13th byte needs a fourth word.
  RecordReader record(buffer, 5, 0, 4);
  std::vector<uint8_t> past(13);
  EXPECT_FALSE(record.CopyBytes(0, past).ok());
  past.resize(12);
  EXPECT_TRUE(record.CopyBytes(0, past).ok());
  EXPECT_FALSE(record.SharedBytes(0, 13).ok());
  EXPECT_FALSE(record.SharedBytes(3, 1).ok());
  const auto shared = record.SharedBytes(1, 8);
  ASSERT_TRUE(shared.ok());
  EXPECT_EQ(std::vector<uint8_t>(shared.value().begin(), shared.value().end()),
            (std::vector<uint8_t>{5, 6, 7, 8, 9, 10, 11, 12}));
}

struct JsonCase {
  std::string text;
  uint32_t claimed;  // byte count written in word 3
  std::string error_start;  // empty: parses
};

TEST(JsonRecordTest, Cases) {
  const std::string deep65 = std::string(65, '[') + std::string(65, ']');
  const std::string deep64 = std::string(64, '[') + std::string(64, ']');
  // Brackets inside a string are not nesting: the depth here is 1, despite the 100 of them.
  const std::string braces_in_string = "[\"" + std::string(100, '[') + "\\\"\"]";
  const JsonCase cases[] = {
      {R"({"b":1,"a":[2,3]})", 17, ""},
      {"{", 1, "wire json: [json.exception.parse_error.101] parse error at line 1, column 2"},
      {R"({"a":1} trailing)", 16, "wire json: "},
      {R"({"a":1})", 7 + 4, "wire: record 50 overruns its length 6"},
      {R"({"a":1})", 0xffffffff, "wire: record 50 overruns its length 6"},
      {deep65, static_cast<uint32_t>(deep65.size()),
       "wire json: nesting deeper than 64 (depth 65 at byte 64)"},
      {deep64, static_cast<uint32_t>(deep64.size()), ""},
      {braces_in_string, static_cast<uint32_t>(braces_in_string.size()), ""},
      {"\"\xff\"", 3, "wire json: "},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<uint32_t> words = JsonRecordWords(c.text, c.claimed);
    // The length leaves out the spare word. For {"a":1} that gives 2 words of text, while a claim
    // of 11 bytes needs 3.
    RecordReader record(words, 50, 0, static_cast<uint32_t>(words.size() - 1));
    auto json = ReadJsonRecord(record);
    if (c.error_start.empty()) {
      ASSERT_TRUE(json.ok()) << json.error().message;
      EXPECT_EQ(json->dump(), Json::parse(c.text).dump());
    } else {
      ASSERT_FALSE(json.ok());
      EXPECT_EQ(json.error().message.rfind(c.error_start, 0), 0u) << json.error().message;
    }
  }
}

TEST(JsonRecordTest, KeyOrderIsKept) {
  const std::vector<uint32_t> words = JsonRecordWords(R"({"z":1,"a":2})", 13);
  RecordReader record(words, 50, 0, static_cast<uint32_t>(words.size() - 1));
  EXPECT_EQ(ReadJsonRecord(record)->dump(), R"({"z":1,"a":2})");
}

TEST(JsonRecordTest, TwoMegabytesOfNestingAreRefusedNotParsed) {
  const std::string text = std::string(1 << 20, '[') + std::string(1 << 20, ']');
  const std::vector<uint32_t> words =
      JsonRecordWords(text, static_cast<uint32_t>(text.size()));
  RecordReader record(words, 50, 0, static_cast<uint32_t>(words.size() - 1));
  auto json = ReadJsonRecord(record);
  ASSERT_FALSE(json.ok());
  // The same text as for 65 brackets: the limit answers at the first bracket beyond it, however
  // many follow.
  EXPECT_EQ(json.error().message, "wire json: nesting deeper than 64 (depth 65 at byte 64)");
}

}  // namespace
}  // namespace zantrel_host::wire
