// The page's data movement against a real wire: buffer writes in pieces, texture writes in bands
// of block rows, images decoded by the page, and buffer maps read and written from the page
// (Null for the records, lavapipe where bytes must come back).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/page_test_fixture.h"

namespace zantrel_host::wire::testing {
namespace {

constexpr uint32_t kMiB = 1u << 20;

// The page script's own helpers, for the tables below.
const std::string kHelpers =
    std::string(kFrameDoor) + "globalThis.__d = { blockH, f2h, convertPixels };\n";

// StartWith picks the back end and the size of the ring the records go through, then fetches the
// device. Tests that compare records run on Null; those that need real bytes back run on Vulkan.
// TexRecord takes a texture write's payload apart, so that its JSON and its data can be checked
// separately.
class PageDataTest : public PageTest {
 protected:
  void StartWith(zplatform::gpu::Backend backend, uint64_t ring_mib) {
    WirePageOptions options;
    options.backend = backend;
    options.ring_mib = ring_mib;
    options.frame_extra = kHelpers;
    Start(std::move(options));
    GetDevice();
  }

  // The JSON text and the data bytes of a WRITE_TEX record's payload.
  static std::pair<Json, std::vector<uint8_t>> TexRecord(const std::vector<uint32_t>& payload) {
    // Word 0 is the number of data bytes and word 2 the length of the JSON, whose text starts at
    // word 3. The text is padded to a whole word: with a length of 5 it fills words 3 and 4, and
    // the data starts at 3 + (5 + 3) / 4 = 5. The copies trust both lengths, so the payload must
    // be a complete record.
    const uint32_t n = payload[0];
    const uint32_t j = payload[2];
    std::string text(j, '\0');
    std::memcpy(text.data(), payload.data() + 3, j);
    std::vector<uint8_t> bytes(n);
    std::memcpy(bytes.data(), payload.data() + 3 + (j + 3) / 4, n);
    return {Json::parse(text), bytes};
  }
};

TEST_F(PageDataTest, BufferWritesGoInPiecesAndANothingStillSendsARecord) {
  StartWith(zplatform::gpu::Backend::kNull, 16);
  // Source offsets and sizes count elements for a typed array and bytes for a DataView or an
  // ArrayBuffer. So 1 and 2 on the Uint32Array send the 8 bytes of the values 8 and 9, the 8-byte
  // view less 2 gives 6 bytes, and the last call sends 8 bytes.
  Run(R"(
    globalThis.b = device.createBuffer({ size: 16 << 20, usage: GPUBufferUsage.COPY_DST });
    device.queue.writeBuffer(b, 0, new Uint8Array(0));
    device.queue.writeBuffer(b, 4, new Uint32Array([7, 8, 9, 10]), 1, 2);
    device.queue.writeBuffer(b, 0, new DataView(new ArrayBuffer(12), 4), 2);
    device.queue.writeBuffer(b, 0, new ArrayBuffer(16), 4, 8);
  )");
  const auto small = Payloads(kOpWriteBuffer);
  ASSERT_EQ(small.size(), 4u);
  // The empty write still has a record, so the buffer's id can be taken from it. A payload is the
  // id, the offset in the buffer, the byte count and then the data.
  const uint32_t id = small[0][0];
  EXPECT_EQ(small[0], (std::vector<uint32_t>{id, 0, 0}));
  EXPECT_EQ(small[1], (std::vector<uint32_t>{id, 4, 8, 8, 9}));
  EXPECT_EQ((std::vector<uint32_t>{small[2][1], small[2][2]}), (std::vector<uint32_t>{0, 6}));
  EXPECT_EQ((std::vector<uint32_t>{small[3][1], small[3][2]}), (std::vector<uint32_t>{0, 8}));

  page_->ClearSeen();
  // The array is 9 MiB and 4 bytes long, and the source offset of 4 leaves exactly 9 MiB. That
  // goes out as pieces of 4, 4 and 1 MiB, starting at offset 8 of the buffer.
  Run(R"(
    const big = new Uint8Array((9 << 20) + 4);
    for (let i = 0; i < big.length; i += 4096) big[i] = (i >> 12) & 0xff;
    device.queue.writeBuffer(b, 8, big, 4);
  )");
  const auto pieces = Payloads(kOpWriteBuffer);
  ASSERT_EQ(pieces.size(), 3u);
  const uint32_t offsets[] = {8, 8 + 4 * kMiB, 8 + 8 * kMiB};
  const uint32_t sizes[] = {4 * kMiB, 4 * kMiB, kMiB};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pieces[i][1], offsets[i]);
    EXPECT_EQ(pieces[i][2], sizes[i]);
  }
  // Byte 4092 of the source (index 4096 of the array) opens the second 4 KiB page.
  EXPECT_EQ(pieces[0][3 + 1023], 1u);
  // A flush after each piece, none more.
  EXPECT_EQ(page_->Flushes().size(), 3u);
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
}

// The image is 4096 * 4096 * 4 bytes, or 64 MiB, four times the size of the ring. A band of 256
// rows at 16384 bytes each is 4 MiB, which makes 16 bands.
TEST_F(PageDataTest, ALargeTextureWriteGoesInBandsOfBlockRows) {
  StartWith(zplatform::gpu::Backend::kNull, 16);
  Run(R"(globalThis.t = device.createTexture({ size: [4096, 4096], format: "rgba8unorm",
                                                usage: GPUTextureUsage.COPY_DST });)");
  page_->ClearSeen();
  // The first byte of every band is set to its index plus 1. The rest of the data is zero, so a
  // band cut at the wrong row would not start with its number.
  Run(R"(
    const data = new Uint8Array(4096 * 4096 * 4);
    for (let band = 0; band < 16; band++) data[band * 256 * 16384] = band + 1;
    device.queue.writeTexture({ texture: t, origin: [0, 0, 0] }, data, { bytesPerRow: 16384 },
                              [4096, 4096]);
  )");
  const auto bands = Payloads(kOpWriteTexture);
  ASSERT_EQ(bands.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const auto [text, bytes] = TexRecord(bands[i]);
    EXPECT_EQ(text["dst"]["origin"], Json::parse(R"({"x":0,"y":)" + std::to_string(256 * i) +
                                                 R"(,"z":0})"));
    // rowsPerImage is the height of the band, not of the texture, since each record describes a
    // write of its own.
    EXPECT_EQ(text["layout"], Json::parse(R"({"bytesPerRow":16384,"rowsPerImage":256})"));
    EXPECT_EQ(text["size"], Json::parse(R"({"width":4096,"height":256,"depthOrArrayLayers":1})"));
    ASSERT_EQ(bytes.size(), 4 * kMiB);
    EXPECT_EQ(bytes[0], i + 1);
  }
  // A flush after each band; wrapping the ring adds its own.
  EXPECT_GE(page_->Flushes().size(), 16u);
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
}

// `layout` and `size` are JSON texts, compared after parsing, so spacing and key order do not
// matter; `bytes` is the length of the data in the record.
struct TexWriteRow {
  const char* name;
  const char* script;  // leaves the texture written in `t`
  const char* layout;
  const char* size;
  uint32_t bytes;
};

// A write sends at most the rows it covers and at most the data there is. Case 1 covers 4 * 256 =
// 1024 bytes, but 1000 - 8 leaves 992. Case 2 has two rows of blocks, 2 * 16 = 32. Case 3 takes 4
// rows for the first layer and 2 for the last, 6 * 256 = 1536. Case 4 has no stride and sends 12 -
// 4 = 8.
TEST_F(PageDataTest, ASmallTextureWriteSendsOnlyTheBytesItReads) {
  StartWith(zplatform::gpu::Backend::kNull, 1);
  const TexWriteRow rows[] = {
      {"the last row is only as long as the data",
       R"(tex("rgba8unorm", [4, 4]); q.writeTexture({ texture: t }, new Uint8Array(1000),
          { offset: 8, bytesPerRow: 256 }, [4, 4]);)",
       R"({"bytesPerRow":256})", "[4,4]", 992},
      {"rows of compressed blocks",
       R"(tex("bc1-rgba-unorm", [8, 8]); q.writeTexture({ texture: t }, new Uint8Array(64),
          { bytesPerRow: 16 }, { width: 8, height: 8 });)",
       R"({"bytesPerRow":16})", R"({"width":8,"height":8})", 32},
      {"layers with their rows per image",
       R"(tex("r8unorm", [4, 2, 2]); q.writeTexture({ texture: t }, new Uint8Array(4096),
          { bytesPerRow: 256, rowsPerImage: 4 }, [4, 2, 2]);)",
       R"({"bytesPerRow":256,"rowsPerImage":4})", "[4,2,2]", 1536},
      {"no stride: all the data after the offset",
       R"(tex("rgba8unorm", [2, 1]); q.writeTexture({ texture: t }, new Uint8Array(12),
          { offset: 4 }, [2]);)",
       "{}", "[2]", 8},
  };
  Run(R"(globalThis.q = device.queue;
         globalThis.tex = (format, size) => { globalThis.t = device.createTexture({ size, format,
                                               usage: GPUTextureUsage.COPY_DST }); };)");
  for (const TexWriteRow& row : rows) {
    SCOPED_TRACE(row.name);
    page_->ClearSeen();
    Run(row.script);
    const auto records = Payloads(kOpWriteTexture);
    ASSERT_EQ(records.size(), 1u);
    const auto [text, bytes] = TexRecord(records[0]);
    // The offset is missing from the expected layouts because the data in the record already
    // starts there.
    EXPECT_EQ(text["layout"], Json::parse(row.layout));
    EXPECT_EQ(text["size"], Json::parse(row.size));
    EXPECT_EQ(bytes.size(), row.bytes);
  }
  // The filter keeps the formats whose block height is not the expected one, so an empty text
  // means that all agree and a failure names the wrong ones. For astc-10x8 the height is the
  // second number, 8.
  EXPECT_EQ(Eval("[['bc7-rgba-unorm', 4], ['etc2-rgb8unorm', 4], ['eac-r11unorm', 4], "
                 "['astc-10x8-unorm', 8], ['astc-4x4-unorm-srgb', 4], ['rgba8unorm', 1], "
                 "['depth32float', 1]].filter(([f, h]) => __d.blockH(f) !== h).join(' ')"),
            "");
}

// Extra mantissa bits are cut off, not rounded: 1 + 2^-11 becomes 3c00, the same as 1, and 65520
// stays at 7bff, the largest finite half. 2^-14 is the smallest value kept, 400; anything nearer
// to zero becomes a zero with its sign, so -(2^-20) gives 8000.
TEST_F(PageDataTest, HalfFloatsHaveNoSubnormalsAndSaturateToInfinity) {
  StartWith(zplatform::gpu::Backend::kNull, 1);
  EXPECT_EQ(Eval("[1, 0.5, -2, 65504, 65520, 1e6, -1e6, 2 ** -14, 2 ** -15, -(2 ** -20), 0, -0,"
                 " 1 + 2 ** -10, 1 + 2 ** -11, NaN].map((v) => __d.f2h(v).toString(16)).join(' ')"),
            "3c00 3800 c000 7bff 7bff 7c00 fc00 400 0 8000 0 8000 3c01 3c00 7c00");
}

TEST_F(PageDataTest, ImagesAreDecodedByThePageAndConvertedToTheFormat) {
  StartWith(zplatform::gpu::Backend::kNull, 1);
  // The image is 3 x 2 and the texture 2 x 2, so a copy has to step over the pixels of a source
  // row that it does not take.
  Run(R"(
    globalThis.image = new ImageData(new Uint8ClampedArray([
        10, 20, 30, 255,   40, 50, 60, 128,   0, 0, 0, 0,
        70, 80, 90, 0,     100, 110, 120, 255, 1, 2, 3, 4]), 3, 2);
    globalThis.copy = (format, options, size) => {
      const t = device.createTexture({ size: [2, 2], format, usage: GPUTextureUsage.COPY_DST });
      device.queue.copyExternalImageToTexture(Object.assign({ source: image }, options.source),
                                              Object.assign({ texture: t }, options.dest), size);
    };
  )");
  struct Row {
    const char* name;
    const char* call;
    std::vector<uint8_t> bytes;
    uint32_t bytes_per_row;
  };
  // In the flipped case the lower source row comes first. Its first pixel has alpha 0 and turns
  // into zeros; the pixel 40, 50, 60 with alpha 128 is scaled by 128 / 255 to 20, 25, 30 and
  // stored as 30, 25, 20, 128. An origin of [2] means x = 2 and y = 0, so the last case takes the
  // third pixel of both rows.
  const Row rows[] = {
      {"rgba8 as it is", R"(copy("rgba8unorm", {}, [2, 2]))",
       {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0, 100, 110, 120, 255}, 8},
      {"bgra8, flipped and premultiplied",
       R"(copy("bgra8unorm", { source: { flipY: true }, dest: { premultipliedAlpha: true } },
               [2, 2]))",
       {0, 0, 0, 0, 120, 110, 100, 255, 30, 20, 10, 255, 30, 25, 20, 128}, 8},
      {"red only from an origin", R"(copy("r8unorm", { source: { origin: { x: 1, y: 1 } } },
                                         [2, 1]))",
       {100, 1}, 2},
      {"red and green", R"(copy("rg8unorm", { source: { origin: [2] } }, [1, 2]))", {0, 0, 1, 2},
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    page_->ClearSeen();
    Run(row.call);
    const auto records = Payloads(kOpWriteTexture);
    ASSERT_EQ(records.size(), 1u);
    const auto [text, bytes] = TexRecord(records[0]);
    EXPECT_EQ(bytes, row.bytes);
    EXPECT_EQ(text["layout"]["bytesPerRow"], row.bytes_per_row);
  }
  page_->ClearSeen();
  Run(R"(copy("rgba16float", { source: { origin: [1, 1] } }, [1, 1]))");
  const auto half = TexRecord(Payloads(kOpWriteTexture).at(0)).second;
  ASSERT_EQ(half.size(), 8u);
  // Four halves of two bytes each, low byte first, so alpha is in bytes 6 and 7.
  EXPECT_EQ(half[6] | half[7] << 8, 0x3c00);  // alpha 255 is 1.0
  EXPECT_EQ(Eval("(() => { try { copy('r16float', {}, [1, 1]); return 'no'; }"
                 " catch (e) { return e.name + ': ' + e.message; } })()"),
            "OperationError: gpu-wire: copyExternalImageToTexture to r16float");
}


TEST_F(PageDataTest, MapsFromThePageReadAndWriteTheBuffersBytes) {
  StartWith(zplatform::gpu::Backend::kVulkan, 1);
  // copyAndRead clears dst before each copy, so bytes left by an earlier call cannot pass for a
  // result. It unmaps dst before it returns, because a mapped buffer may not be used by a submit,
  // and the next call submits a copy into it.
  Run(R"(
    const U = GPUBufferUsage;
    globalThis.src = device.createBuffer({ size: 256, usage: U.COPY_DST | U.COPY_SRC });
    globalThis.dst = device.createBuffer({ size: 256, usage: U.MAP_READ | U.COPY_DST });
    globalThis.up = device.createBuffer({ size: 256, usage: U.MAP_WRITE | U.COPY_SRC,
                                          mappedAtCreation: true });
    globalThis.counting = (n, first) => Uint8Array.from({ length: n }, (_, i) => (first + i) & 255);
    globalThis.copyAndRead = async (from, offset, size) => {
      const e = device.createCommandEncoder();
      e.clearBuffer(dst);
      e.copyBufferToBuffer(from, dst);
      device.queue.submit([e.finish()]);
      await dst.mapAsync(GPUMapMode.READ, offset, size);
      const bytes = Array.from(new Uint8Array(dst.getMappedRange(offset, size)));
      dst.unmap();
      return bytes.join(',');
    };
  )");
  // A batched write, copied into the read-back buffer.
  EXPECT_EQ(Await(R"(device.queue.writeBuffer(src, 8, counting(8, 1));
                     return copyAndRead(src, 0, 24);)"),
            "0,0,0,0,0,0,0,0,1,2,3,4,5,6,7,8,0,0,0,0,0,0,0,0");
  // Written while mapped at creation, then through a shadow map that starts from those bytes.
  EXPECT_EQ(Await(R"(new Uint8Array(up.getMappedRange(16, 8)).set(counting(8, 50));
                     up.unmap();
                     await up.mapAsync(GPUMapMode.WRITE);
                     const kept = Array.from(new Uint8Array(up.getMappedRange(16, 4))).join(',');
                     new Uint8Array(up.getMappedRange(24, 8)).set(counting(8, 90));
                     up.unmap();
                     return kept + ' / ' + await copyAndRead(up, 16, 16);)"),
            "50,51,52,53 / 50,51,52,53,54,55,56,57,90,91,92,93,94,95,96,97");
  // A texture written by the page and copied back into a buffer.
  EXPECT_EQ(Await(R"(const t = device.createTexture({ size: [2, 2], format: "rgba8unorm",
                       usage: GPUTextureUsage.COPY_SRC | GPUTextureUsage.COPY_DST });
                     device.queue.writeTexture({ texture: t }, counting(16, 100),
                                               { bytesPerRow: 8 }, [2, 2]);
                     const e = device.createCommandEncoder();
                     e.clearBuffer(dst, 0, 256);
                     e.copyTextureToBuffer({ texture: t, origin: [0, 1] },
                                           { buffer: dst, offset: 4, bytesPerRow: 256 }, [2, 1]);
                     device.queue.submit([e.finish()]);
                     await dst.mapAsync(GPUMapMode.READ, 0, 16);
                     const bytes = Array.from(new Uint8Array(dst.getMappedRange(0, 16))).join(',');
                     dst.unmap();
                     return bytes;)"),
            "0,0,0,0,108,109,110,111,112,113,114,115,0,0,0,0");
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
}

// `body` runs as the body of an async function, and a rejection comes back as "threw " and the
// error. `out` is compared as a prefix, so a row may leave out a message whose wording belongs to
// the implementation.
struct MapFailRow {
  const char* name;
  const char* body;
  const char* out;
};

TEST_F(PageDataTest, MapsThatFailRejectAndLeaveTheBufferUnmapped) {
  StartWith(zplatform::gpu::Backend::kVulkan, 1);
  Run(R"(globalThis.b = device.createBuffer({ size: 64, usage: GPUBufferUsage.MAP_READ });
         globalThis.w = device.createBuffer({ size: 64, usage: GPUBufferUsage.MAP_WRITE });)");
  // The rows share b and w and run in order. The third is refused because WebGPU wants a map
  // offset that is a multiple of 8, and 4 is not. The last must stay last: it shows that b can
  // still be mapped after the failures, with getMappedRange(8) covering the 8 mapped bytes.
  const MapFailRow rows[] = {
      {"unmapped while pending",
       "const p = b.mapAsync(GPUMapMode.READ); b.unmap(); return p;",
       "threw AbortError: unmapped before the map resolved"},
      {"a shadow map unmapped while pending",
       "const p = w.mapAsync(GPUMapMode.WRITE); w.unmap(); return p;",
       "threw AbortError: unmapped before the map resolved"},
      {"refused by the implementation", "return b.mapAsync(GPUMapMode.READ, 4, 8);",
       "threw OperationError"},
      {"a range of an unmapped buffer", "return b.getMappedRange();",
       "threw OperationError: buffer is not mapped"},
      {"mapped again after all that", "await b.mapAsync(GPUMapMode.READ, 8, 8); const n ="
       " b.getMappedRange(8).byteLength; b.unmap(); return n + ' ' + b.mapState;",
       "8 unmapped"},
  };
  for (const MapFailRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string out = Await(row.body);
    EXPECT_EQ(out.substr(0, std::string(row.out).size()), row.out) << out;
    // Checked after each row, so that a map left open is reported where it happened and not as a
    // failure of the next row.
    EXPECT_EQ(Eval("b.mapState + ' ' + w.mapState"), "unmapped unmapped");
  }
}

TEST_F(PageDataTest, EncoderCopiesAndDestroysWriteTheirRecords) {
  StartWith(zplatform::gpu::Backend::kNull, 1);
  Run(R"(
    const U = GPUBufferUsage;
    globalThis.a = device.createBuffer({ size: 64, usage: U.COPY_SRC | U.COPY_DST });
    globalThis.b = device.createBuffer({ size: 64, usage: U.COPY_SRC | U.COPY_DST | U.QUERY_RESOLVE });
    globalThis.t = device.createTexture({ size: [4, 4], format: "rgba8unorm", usage: 3 });
    globalThis.t2 = device.createTexture({ size: [4, 4], format: "rgba8unorm", usage: 3 });
    globalThis.qs = device.createQuerySet({ type: "occlusion", count: 2 });
  )");
  page_->ClearSeen();
  // The encoder is neither finished nor submitted, so destroying the resources it names raises no
  // host error. What is tested is the records alone.
  Run(R"(
    const e = device.createCommandEncoder();
    e.copyBufferToBuffer(a, b, 16);
    e.copyBufferToBuffer(a, b);
    e.copyBufferToBuffer(a, 8, b, 4);
    e.copyBufferToBuffer(a, 8, b, 4, 12);
    e.clearBuffer(b);
    e.clearBuffer(b, 8, 4);
    e.resolveQuerySet(qs, 0, 2, b, 0);
    e.copyBufferToTexture({ buffer: a, bytesPerRow: 256 }, { texture: t }, [4, 1]);
    e.copyTextureToBuffer({ texture: t, mipLevel: 0 }, { buffer: b }, { width: 1 });
    e.copyTextureToTexture({ texture: t }, { texture: t2, origin: [0, 2] }, [4, 2]);
    globalThis.enc = e._id;
    t.destroy();
    b.destroy();
    qs.destroy();
  )");
  const uint32_t e = std::stoul(Eval("enc"));
  const uint32_t a = std::stoul(Eval("a._id"));
  const uint32_t b = std::stoul(Eval("b._id"));
  const uint32_t t = std::stoul(Eval("t._id"));
  const uint32_t qs = std::stoul(Eval("qs._id"));
  const std::string ids2 = "\"texture\":" + Eval("t2._id");
  using Words = std::vector<std::vector<uint32_t>>;
  // Without a size the page sends what is left of the source after its offset: 64 bytes from
  // offset 0, and 64 - 8 = 56 from offset 8.
  EXPECT_EQ(Payloads(kOpCopyBufferToBuffer),
            (Words{{e, a, 0, b, 0, 16}, {e, a, 0, b, 0, 64}, {e, a, 8, b, 4, 56},
                   {e, a, 8, b, 4, 12}}));
  // A clear without a size is not worked out by the page; it is sent as 0xffffffff.
  EXPECT_EQ(Payloads(kOpClearBuffer), (Words{{e, b, 0, 0xffffffff}, {e, b, 8, 4}}));
  EXPECT_EQ(Payloads(kOpResolveQuerySet), (Words{{e, qs, 0, 2, b, 0}}));
  const std::string ids = "\"texture\":" + std::to_string(t);
  std::vector<std::string> texts;
  // Word 0 is the encoder, word 1 the kind of copy (1 buffer to texture, 2 texture to buffer, 3
  // texture to texture) and word 2 the length of the text. A record for another encoder is listed
  // with kind 0, so the comparison fails on it.
  for (const auto& payload : Payloads(kOpCopyJson)) {
    std::string text(payload[2], '\0');
    std::memcpy(text.data(), payload.data() + 3, payload[2]);
    texts.push_back(std::to_string(payload[0] == e ? payload[1] : 0) + " " + text);
  }
  // Compared as plain text, so the order of the keys counts. The size goes out in the form the
  // caller used, as an array or as an object.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "1 {\"s\":{\"buffer\":" + std::to_string(a) + ",\"bytesPerRow\":256},"
                       "\"d\":{" + ids + "},\"size\":[4,1]}",
                       "2 {\"s\":{" + ids + ",\"mipLevel\":0},\"d\":{\"buffer\":" +
                           std::to_string(b) + "},\"size\":{\"width\":1}}",
                       "3 {\"s\":{" + ids + "},\"d\":{" + ids2 + ",\"origin\":[0,2]},"
                       "\"size\":[4,2]}"}));
  // Each record is an id and a kind, 2 for the texture and 1 for the buffer, in the order of the
  // calls. The query set's destroy adds none with this opcode.
  EXPECT_EQ(Payloads(kOpDestroy), (Words{{t, 2}, {b, 1}}));
  EXPECT_EQ(HostErrors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zantrel_host::wire::testing
