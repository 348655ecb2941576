// Uploads on rings too small for 4 MiB records: buffer writes, texture bands and unmapped ranges
// go in records of at most half the ring and arrive whole (lavapipe reads them back); records
// that can never fit fail at once with their reason instead of waiting for the ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/page_test_fixture.h"

namespace zantrel_host::wire::testing {
namespace {

constexpr uint32_t kMiB = 1u << 20;

// A door to the piece limit's cap, which only a device with a row of texels longer than half a
// 1 MiB ring (32768 x 16 B) would reach otherwise.
const std::string kCapDoor =
    std::string(kFrameDoor) + "globalThis.__cap = (n) => { pieceCap = n; };\n";

// A byte pattern that differs across every piece boundary, and read-backs through MAP_READ copies.
constexpr char kReadBack[] = R"js(
  globalThis.U = GPUBufferUsage;
  globalThis.filled = (n) => {
    const a = new Uint8Array(n);
    for (let i = 0; i < n; i++) a[i] = (i * 31 + (i >>> 11)) & 255;
    return a;
  };
  globalThis.mismatches = (got, want) => {
    if (got.length !== want.length) return `length ${got.length}, not ${want.length}`;
    let bad = 0;
    for (let i = 0; i < got.length; i++) if (got[i] !== want[i]) bad++;
    return bad;
  };
  const mapped = async (copy, size) => {
    const dst = device.createBuffer({ size, usage: U.MAP_READ | U.COPY_DST });
    const e = device.createCommandEncoder();
    copy(e, dst);
    device.queue.submit([e.finish()]);
    await dst.mapAsync(GPUMapMode.READ);
    const bytes = new Uint8Array(dst.getMappedRange().slice(0));
    dst.unmap();
    dst.destroy();
    return bytes;
  };
  globalThis.readBuffer = (buffer, size) =>
      mapped((e, dst) => e.copyBufferToBuffer(buffer, 0, dst, 0, size), size);
  // Rows of `rowBytes` taken every `stride` bytes.
  globalThis.rowsOf = (data, stride, rowBytes, rows) => {
    const out = new Uint8Array(rowBytes * rows);
    for (let r = 0; r < rows; r++) {
      out.set(data.subarray(r * stride, r * stride + rowBytes), r * rowBytes);
    }
    return out;
  };
  // The texture's blocks, rows packed; `rowBytes` a row of blocks, `rows` block rows.
  globalThis.readTexture = async (texture, rowBytes, rows) => {
    const stride = Math.ceil(rowBytes / 256) * 256;
    const size = [texture.width, texture.height];
    const bytes = await mapped((e, dst) => e.copyTextureToBuffer(
        { texture }, { buffer: dst, bytesPerRow: stride }, size), stride * rows);
    return rowsOf(bytes, stride, rowBytes, rows);
  };
)js";

class PageSmallRingTest : public PageTest {
 protected:
  void StartWith(zplatform::gpu::Backend backend, uint64_t ring_mib,
                 const std::string& descriptor = "{}") {
    WirePageOptions options;
    options.backend = backend;
    options.ring_mib = ring_mib;
    options.frame_extra = kCapDoor;
    Start(std::move(options));
    GetDevice(descriptor);
    Run(kReadBack);
  }

  // The JSON text and data byte count of each WRITE_TEX record since the last ClearSeen.
  std::vector<std::pair<Json, uint32_t>> TexRecords() const {
    std::vector<std::pair<Json, uint32_t>> out;
    for (const auto& payload : Payloads(kOpWriteTexture)) {
      std::string text(payload[2], '\0');
      std::memcpy(text.data(), payload.data() + 3, payload[2]);
      out.emplace_back(Json::parse(text), payload[0]);
    }
    return out;
  }

  // The longest record of the uploading kinds, in words.
  size_t LongestUpload() const {
    size_t longest = 0;
    for (const SeenRecord& r : page_->records()) {
      if (r.op == kOpWriteBuffer || r.op == kOpWriteTexture || r.op == kOpUnmapRange) {
        longest = std::max(longest, r.words.size());
      }
    }
    return longest;
  }
};

class PageRingSizeTest : public PageSmallRingTest,
                         public ::testing::WithParamInterface<uint64_t> {
 protected:
  uint64_t HalfRingWords() const { return GetParam() * kMiB / 8; }
};

TEST_P(PageRingSizeTest, UploadsLargerThanHalfTheRingArriveWhole) {
  StartWith(zplatform::gpu::Backend::kVulkan, GetParam());

  // 3 MiB from byte 8 of the source to byte 8 of the buffer.
  page_->ClearSeen();
  EXPECT_EQ(Await(R"(
    const b = device.createBuffer({ size: 3 << 20, usage: U.COPY_SRC | U.COPY_DST });
    const data = filled(3 << 20);
    device.queue.writeBuffer(b, 8, data, 8);
    data.fill(0, 0, 8);
    return mismatches(await readBuffer(b, 3 << 20), data);)"),
            "0");
  EXPECT_GT(Payloads(kOpWriteBuffer).size(), 3u);
  EXPECT_LE(LongestUpload(), HalfRingWords());

  // 1024 x 1024 rgba8unorm: bands of whole rows.
  page_->ClearSeen();
  EXPECT_EQ(Await(R"(
    const t = device.createTexture({ size: [1024, 1024], format: "rgba8unorm",
                                     usage: GPUTextureUsage.COPY_SRC | GPUTextureUsage.COPY_DST });
    const data = filled(4 << 20);
    device.queue.writeTexture({ texture: t }, data, { bytesPerRow: 4096 }, [1024, 1024]);
    return mismatches(await readTexture(t, 4096, 1024), data);)"),
            "0");
  const auto bands = TexRecords();
  EXPECT_GT(bands.size(), 2u);
  uint32_t next_row = 0;
  for (const auto& [text, n] : bands) {
    SCOPED_TRACE(text.dump());
    EXPECT_EQ(text["dst"]["origin"]["y"], next_row);
    EXPECT_EQ(n, text["size"]["height"].get<uint32_t>() * 4096);
    next_row += text["size"]["height"].get<uint32_t>();
  }
  EXPECT_EQ(next_row, 1024u);
  EXPECT_LE(LongestUpload(), HalfRingWords());

  // A stride longer than half the ring: each row goes alone with the 32 KiB it reads.
  page_->ClearSeen();
  EXPECT_EQ(Await(R"(
    const t = device.createTexture({ size: [8192, 3], format: "rgba8unorm",
                                     usage: GPUTextureUsage.COPY_SRC | GPUTextureUsage.COPY_DST });
    const stride = 1310720;
    const data = filled(2 * stride + 32768);
    device.queue.writeTexture({ texture: t }, data, { bytesPerRow: stride }, [8192, 3]);
    return mismatches(await readTexture(t, 32768, 3), rowsOf(data, stride, 32768, 3));)"),
            "0");
  const auto rows = TexRecords();
  ASSERT_EQ(rows.size(), 3u);
  for (uint32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(rows[r].first["size"],
              Json::parse(R"({"width":8192,"height":1,"depthOrArrayLayers":1})"));
    EXPECT_EQ(rows[r].second, 32768u);
  }

  // 3 MiB written through a write map go back in pieces when unmapped.
  page_->ClearSeen();
  EXPECT_EQ(Await(R"(
    const up = device.createBuffer({ size: 3 << 20, usage: U.MAP_WRITE | U.COPY_SRC });
    await up.mapAsync(GPUMapMode.WRITE);
    const data = filled(3 << 20);
    new Uint8Array(up.getMappedRange()).set(data);
    up.unmap();
    return mismatches(await readBuffer(up, 3 << 20), data);)"),
            "0");
  EXPECT_GT(Payloads(kOpUnmapRange).size(), 3u);
  EXPECT_LE(LongestUpload(), HalfRingWords());
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
  EXPECT_TRUE(page_->uncaught().empty());
}

INSTANTIATE_TEST_SUITE_P(RingMiB, PageRingSizeTest, ::testing::Values(1, 2));

// A row of texels longer than a piece goes in pieces of whole blocks, at their columns.
TEST_F(PageSmallRingTest, ARowLongerThanAPieceGoesInPiecesOfWholeBlocks) {
  StartWith(zplatform::gpu::Backend::kVulkan, 1,
            R"({ requiredFeatures: ["texture-compression-bc"] })");
  struct Row {
    const char* name;
    const char* format;
    uint32_t width, height;
    uint32_t row_bytes, block_rows;  // of the texture's blocks
    uint32_t stride;                 // the upload's bytesPerRow
    uint32_t cap;
    std::vector<uint32_t> xs, widths;  // of one row's pieces
  };
  const Row rows[] = {
      {"texels", "rgba8unorm", 300, 5, 1200, 5, 1280, 1000, {0, 250}, {250, 50}},
      {"compressed blocks", "bc1-rgba-unorm", 64, 8, 128, 2, 128, 40, {0, 20, 40, 60},
       {20, 20, 20, 4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    page_->ClearSeen();
    Run("__cap(" + std::to_string(row.cap) + ");");
    const std::string w = std::to_string(row.width), h = std::to_string(row.height);
    const std::string rb = std::to_string(row.row_bytes), br = std::to_string(row.block_rows);
    const std::string stride = std::to_string(row.stride);
    EXPECT_EQ(Await("const t = device.createTexture({ size: [" + w + ", " + h + "], format: '" +
                    row.format + "', usage: GPUTextureUsage.COPY_SRC | GPUTextureUsage.COPY_DST });"
                    "const data = filled(" + stride + " * " + br + ");"
                    "device.queue.writeTexture({ texture: t }, data, { bytesPerRow: " + stride +
                    " }, [" + w + ", " + h + "]);"
                    "return mismatches(await readTexture(t, " + rb + ", " + br + "),"
                    " rowsOf(data, " + stride + ", " + rb + ", " + br + "));"),
              "0");
    Run("__cap(4 << 20);");
    const auto pieces = TexRecords();
    ASSERT_EQ(pieces.size(), row.xs.size() * row.block_rows);
    for (size_t i = 0; i < pieces.size(); ++i) {
      const auto& [text, n] = pieces[i];
      SCOPED_TRACE(text.dump());
      EXPECT_EQ(text["dst"]["origin"]["x"], row.xs[i % row.xs.size()]);
      EXPECT_EQ(text["size"]["width"], row.widths[i % row.xs.size()]);
      EXPECT_LE(n, row.cap);
    }
  }
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
}

struct NoFitRow {
  const char* name;
  const char* call;
  const char* threw;  // the start of the page's error; empty: no error
};

// What can never fit a 1 MiB ring fails at once, with the reason; the ring goes on working.
TEST_F(PageSmallRingTest, WhatCanNeverFitFailsAtOnceAndWhatCanGoes) {
  StartWith(zplatform::gpu::Backend::kVulkan, 1);
  const NoFitRow rows[] = {
      {"a shader text longer than the ring",
       "device.createShaderModule({ code: ' '.repeat(1500000) });",
       "gpu-wire: record of 375007 words does not fit the ring of 262144 words"},
      {"a shader text whose worst-case encoding would not fit, but whose bytes do",
       "device.createShaderModule({ code: ' '.repeat(600000) + '@compute @workgroup_size(1) fn"
       " main() {}' });",
       ""},
      {"rows of a format copies cannot read, with a stride longer than half the ring",
       "const t = device.createTexture({ size: [4, 2], format: 'depth24plus',"
       " usage: GPUTextureUsage.COPY_DST });"
       "device.queue.writeTexture({ texture: t }, new Uint8Array(2 << 20),"
       " { bytesPerRow: 1 << 20 }, [4, 2]);",
       "gpu-wire: writeTexture to depth24plus: a row of 1048576 B does not fit the ring's pieces"},
  };
  for (const NoFitRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string out = Await(std::string(row.call) + "return 'ok';");
    const std::string want = *row.threw ? std::string("threw Error: ") + row.threw : "ok";
    EXPECT_EQ(out.substr(0, want.size()), want);
  }
  EXPECT_EQ(Await(R"(
    const b = device.createBuffer({ size: 16, usage: U.MAP_READ | U.COPY_DST });
    device.queue.writeBuffer(b, 0, new Uint32Array([1, 2, 3, 4]));
    await b.mapAsync(GPUMapMode.READ);
    return new Uint32Array(b.getMappedRange()).join(',');)"),
            "1,2,3,4");
}

}  // namespace
}  // namespace zantrel_host::wire::testing
