// Maps and texel copies decoded from records move real bytes on the Vulkan back end (lavapipe):
// a read map hands the page what the buffer holds, the ranges of a write map land in the buffer,
// and a texture written by WRITE_TEX comes back through COPY_JSON.
#include <gtest/gtest.h>

#include <string>

#include "host/src/wire/testing/data_records.h"
#include "host/src/wire/testing/wire_fixture.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

constexpr uint32_t kReadback = 40;  // 1024 bytes, MAP_READ | COPY_DST
constexpr uint32_t kUpload = 41;    // 1024 bytes, MAP_WRITE | COPY_SRC
constexpr uint32_t kTexture = 42;   // 4 x 4 rgba8unorm, COPY_SRC | COPY_DST
constexpr uint32_t kEncoder = 50;
constexpr uint32_t kCommands = 51;
constexpr uint32_t kSize = 1024;

class MapLavapipeTest : public WireFixture {
 protected:
  zplatform::gpu::Backend backend() const override { return zplatform::gpu::Backend::kVulkan; }

  void SetUp() override {
    WireFixture::SetUp();
    MakeObjects();
  }

  void MakeObjects() {
    Put(JsonRecord(kOpCreate, 1, kReadback, R"({"size": 1024, "usage": 9})"));
    Put(JsonRecord(kOpCreate, 1, kUpload, R"({"size": 1024, "usage": 6})"));
    Put(JsonRecord(kOpCreate, 2, kTexture,
                   R"({"size": [4, 4], "format": "rgba8unorm", "usage": 3})"));
    Flush();
    ASSERT_EQ(page_->Take(), std::vector<std::string>{});
  }

  void Run(std::vector<std::vector<uint32_t>> records) {
    for (const auto& record : records) Put(record);
    Flush();
  }

  // Maps the read-back buffer through a MAP record and returns the bytes of the reply, then
  // unmaps it.
  std::vector<uint8_t> MapRead(uint32_t token, uint32_t offset, uint32_t size) {
    Run({Record(kOpMap, {kReadback, 1, offset, size, token})});
    const std::vector<std::string> posts = AwaitPosts(1);
    EXPECT_EQ(posts.size(), 1u);
    const Json reply = Json::parse(posts.at(0));
    EXPECT_EQ(reply["k"], token) << posts[0];
    std::vector<uint8_t> out;
    if (reply.contains("n")) {
      const auto bytes = page_->region->PageBytes().subspan(
          wire_->layout().reply_offset() + reply["o"].get<uint64_t>(), reply["n"].get<size_t>());
      const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
      out.assign(data, data + bytes.size());
    }
    Run({Record(kOpUnmap, {kReadback, 0})});
    return out;
  }

  // Records a copy into the read-back buffer and submits it.
  void CopyToReadback(std::vector<uint32_t> copy) {
    Run({Record(kOpEncoder, {kEncoder}), std::move(copy), Record(kOpFinish, {kEncoder, kCommands}),
         Submit({kCommands})});
  }
};

TEST_F(MapLavapipeTest, AReadMapHandsThePageTheBuffersBytes) {
  const std::vector<uint8_t> bytes = Counting(kSize, 3);
  Run({WriteBuf(kReadback, 0, bytes)});
  // The batched write reaches the queue before the map starts.
  EXPECT_EQ(MapRead(1, 0, kSize), bytes);
  EXPECT_EQ(MapRead(2, 512, 64), std::vector<uint8_t>(bytes.begin() + 512, bytes.begin() + 576));
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

struct WriteMapRow {
  const char* name;
  uint32_t mode;
  const char* reply;
};

TEST_F(MapLavapipeTest, TheRangesOfAWriteMapLandInTheBuffer) {
  const WriteMapRow rows[] = {
      {"with the page's shadow", 6, R"({"t":"map","k":5,"o":0,"n":0})"},
      {"with the buffer's bytes", 2, R"({"t":"map","k":5,"o":0,"n":1024})"},
  };
  for (const WriteMapRow& row : rows) {
    SCOPED_TRACE(row.name);
    Build({{"ZANTREL_WIRE_PIPES", "0"}});
    MakeObjects();
    Run({Record(kOpMap, {kUpload, row.mode, 0, kSize, 5})});
    EXPECT_EQ(AwaitPosts(1), std::vector<std::string>{row.reply});
    const std::vector<uint8_t> head = Counting(64, 1);
    const std::vector<uint8_t> tail = Counting(8, 200);
    Run({UnmapRange(kUpload, 0, head), UnmapRange(kUpload, kSize - 8, tail),
         Record(kOpUnmap, {kUpload, 1, 128, 4, 0x04030201})});
    CopyToReadback(Record(kOpCopyBufferToBuffer, {kEncoder, kUpload, 0, kReadback, 0, kSize}));
    std::vector<uint8_t> expected(kSize, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    std::copy(tail.begin(), tail.end(), expected.end() - 8);
    for (uint8_t i = 0; i < 4; ++i) expected[128 + i] = i + 1;
    EXPECT_EQ(MapRead(6, 0, kSize), expected);
    EXPECT_EQ(Errors(), std::vector<std::string>{});
  }
}

TEST_F(MapLavapipeTest, ATextureWrittenByRecordsComesBackThroughAJsonCopy) {
  const std::vector<uint8_t> texels = Counting(64, 10);
  // Rows 0-2 in one write, row 3 with its own origin.
  Run({WriteTex(R"({"dst": {"texture": 42}, "layout": {"bytesPerRow": 16}, "size": [4, 3]})",
                std::vector<uint8_t>(texels.begin(), texels.begin() + 48)),
       WriteTex(R"({"dst": {"texture": 42, "origin": {"y": 3}}, "layout": {"bytesPerRow": 16},
                    "size": {"width": 4}})",
                std::vector<uint8_t>(texels.begin() + 48, texels.end()))});
  CopyToReadback(JsonRecord(kOpCopyJson, kEncoder, 2,
                            R"({"s": {"texture": 42}, "d": {"buffer": 40, "offset": 128,
                                "bytesPerRow": 256, "rowsPerImage": 4}, "size": [4, 4]})"));
  const std::vector<uint8_t> bytes = MapRead(7, 0, kSize);
  ASSERT_EQ(bytes.size(), kSize);
  for (size_t row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128 + row * 256,
                                   bytes.begin() + 128 + row * 256 + 16),
              std::vector<uint8_t>(texels.begin() + row * 16, texels.begin() + row * 16 + 16));
  }
  EXPECT_EQ(Errors(), std::vector<std::string>{});
  EXPECT_EQ(wire_->data_stats().tex_bytes, 64u);
}

}  // namespace
}  // namespace zantrel_host::wire
