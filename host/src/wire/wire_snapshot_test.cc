// Snapshots and map pulls on the Null back end: a test thread plays the page's side of the part
// handshake over the in-process region while the wire decodes SNAP and MAP_PULL records. Null
// executes no copies, so these tests check parts, words, texts and the handshake; pixels are
// checked on lavapipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/src/wire/opcodes.h"
#include "host/src/wire/testing/frozen_host_clock.h"
#include "host/src/wire/testing/part_taker.h"
#include "host/src/wire/testing/wire_fixture.h"

namespace zantrel_host::wire {
namespace {

using namespace testing;  // NOLINT: ids and record helpers of the fixture

constexpr uint32_t kCanvasId = 60;
constexpr uint32_t kFailedPart = 0xffffffff;

class WireSnapshotTest : public WireFixture {
 protected:
  FrozenHostClock host_clock_;

  // A texture of the canvas's size at `id`, made the canvas texture of this frame.
  void MakeCanvas(uint32_t width, uint32_t height, WGPUTextureFormat format,
                  bool premultiplied = false, uint32_t id = kCanvasId) {
    WGPUTextureDescriptor desc{};
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {width == 0 ? 1 : width, height == 0 ? 1 : height, 1};
    desc.format = format;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    wire_->SetSlot(id, TextureSlot{gpu::TextureHandle(wgpuDeviceCreateTexture(device_.get(),
                                                                              &desc)),
                                   false});
    wire_->SetCanvasTexture(id);
    wire_->SetShotCanvasForTesting(ShotCanvas{width, height, format, premultiplied});
  }

  // A mapping of `size` bytes kept for a pull under `token`, as a "big" map reply leaves it;
  // its bytes count up from `first`.
  void KeepMap(uint32_t token, uint64_t size, uint8_t first = 0) {
    WGPUBufferDescriptor desc{};
    desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    desc.size = size;
    desc.mappedAtCreation = true;
    gpu::BufferHandle buffer(wgpuDeviceCreateBuffer(device_.get(), &desc));
    auto* bytes = static_cast<uint8_t*>(wgpuBufferGetMappedRange(buffer.get(), 0, size));
    ASSERT_NE(bytes, nullptr);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    wire_->TrackMap(token, std::move(buffer), 0, size, false);
    wire_->callback_queue()->Push(MapDone{token, std::nullopt});
    wire_->Pump();
    ASSERT_EQ(page_->Take().back(), R"({"t":"map","k":)" + std::to_string(token) +
                                        R"(,"big":)" + std::to_string(size) + "}");
  }

  // Writes the record as the page does (acknowledgement word cleared first), runs it while a
  // taker copies the parts out, and returns what the taker got; stderr goes to `err`.
  TakenTransfer Transfer(uint32_t op, uint32_t first_word, uint32_t seq,
                         std::function<bool(uint32_t)> before_ack = nullptr) {
    PartTaker taker(*page_->region, wire_->layout(), seq, std::move(before_ack));
    Put(Record(op, {first_word, seq}));
    ::testing::internal::CaptureStderr();
    Flush();
    err_ = ::testing::internal::GetCapturedStderr();
    return taker.Join();
  }

  uint32_t Word(uint32_t index) const { return page_->region->PageLoadWord(index); }

  std::string err_;
};

TEST_F(WireSnapshotTest, A4kCanvasComesInTwoPartsOfWholeRows) {
  MakeCanvas(3840, 2160, WGPUTextureFormat_RGBA8Unorm);
  // Each part takes the page a millisecond of host time, which the statistics must show.
  const TakenTransfer taken = Transfer(kOpSnap, kCanvasId, 7, [this](uint32_t) {
    host_clock_.clock().Advance(1'000'000);
    return true;
  });
  EXPECT_EQ(err_, "");
  ASSERT_TRUE(taken.complete);
  EXPECT_EQ(taken.width_word, 3840u);
  EXPECT_EQ(taken.height_word, 2160u);
  EXPECT_EQ(taken.part_bytes, (std::vector<uint32_t>{16'773'120, 16'404'480}));
  EXPECT_EQ(taken.part_bytes[0], 1092u * 3840 * 4);
  EXPECT_EQ(taken.part_bytes[1], 1068u * 3840 * 4);
  // An opaque canvas: every alpha is 255 across both parts, so no row went missing.
  size_t opaque = 0;
  for (size_t i = 3; i < taken.bytes.size(); i += 4) opaque += taken.bytes[i] == 255;
  EXPECT_EQ(opaque, size_t{3840} * 2160);
  EXPECT_EQ(Word(kHSnap + 1), kReplyBytes);  // the part sits at the snapshot area's start
  EXPECT_EQ(Word(kHSnapPart), 2u);
  EXPECT_EQ(Word(kHSnapAck), 33'177'600u);
  EXPECT_EQ(wire_->snap_state().snapshot_count, 1u);
  EXPECT_GT(wire_->snap_state().snapshot_ms_total, 0.0);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(WireSnapshotTest, A20MillionByteMapArrivesInTwoPartsAndOnlyOnce) {
  KeepMap(5, 20'000'000, 3);
  TakenTransfer taken = Transfer(kOpMapPull, 5, 9);
  EXPECT_EQ(err_, "");
  ASSERT_TRUE(taken.complete);
  EXPECT_EQ(taken.width_word, 20'000'000u);
  EXPECT_EQ(taken.height_word, 0u);
  EXPECT_EQ(taken.part_bytes, (std::vector<uint32_t>{16'777'216, 3'222'784}));
  size_t wrong = 0;
  for (size_t i = 0; i < taken.bytes.size(); ++i) {
    wrong += taken.bytes[i] != static_cast<uint8_t>(3 + i);
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(wire_->kept_map_count(), 0u);
  EXPECT_EQ(wire_->snap_state().map_pull_count, 1u);

  // The same token again: nothing is kept for it any more.
  taken = Transfer(kOpMapPull, 5, 10);
  EXPECT_EQ(err_, "[wire] map pull failed: map 5: nothing to pull\n");
  EXPECT_TRUE(taken.failed);
  EXPECT_EQ(taken.part_bytes, std::vector<uint32_t>{kFailedPart});
  EXPECT_EQ(Word(kHSnapPart), 1u);
  EXPECT_EQ(Word(kHSnap), 10u);
  EXPECT_EQ(wire_->snap_state().map_pull_count, 2u);
  EXPECT_TRUE(Errors().empty());  // the record itself never fails
}

TEST_F(WireSnapshotTest, AFailedSnapshotIsPrintedAndSignalledAtOnce) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    uint32_t width, height;
    WGPUTextureFormat format;
    uint32_t canvas_id;  // what the wire holds as the canvas texture
    uint32_t snap_id;    // what the page asks for
    std::string err;
  } rows[] = {
      {"another texture", {}, 64, 64, WGPUTextureFormat_RGBA8Unorm, kCanvasId, kTextureId,
       "[wire] snapshot failed: 17 is not the canvas texture of this frame\n"},
      {"not a texture", {}, 64, 64, WGPUTextureFormat_RGBA8Unorm, kBufferId, kBufferId,
       "[wire] snapshot failed: wire: 16 is not a live GPUTexture\n"},
      {"empty canvas", {}, 0, 64, WGPUTextureFormat_RGBA8Unorm, kCanvasId, kCanvasId,
       "[wire] snapshot failed: 0x64: no rows fit the snapshot area 16777216 B\n"},
      {"a row larger than the area", {{"ZANTREL_WIRE_SNAP_MB", "0"}}, 262'145, 1,
       WGPUTextureFormat_RGBA8Unorm, kCanvasId, kCanvasId,
       "[wire] snapshot failed: 262145x1: no rows fit the snapshot area 1048576 B\n"},
      {"sRGB canvas", {}, 64, 32, WGPUTextureFormat_RGBA8UnormSrgb, kCanvasId, kCanvasId,
       "[wire] shot: canvas 64x32 Some(Rgba8UnormSrgb) not readable\n"
       "[wire] snapshot failed: canvas format not readable\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> env = row.env;
    env["ZANTREL_WIRE_PIPES"] = "0";
    Build(env);
    // The row larger than the area needs no texture that wide: the check comes first.
    MakeCanvas(std::min<uint32_t>(row.width, 64), row.height, row.format);
    wire_->SetShotCanvasForTesting(ShotCanvas{row.width, row.height, row.format, false});
    wire_->SetCanvasTexture(row.canvas_id);
    const TakenTransfer taken = Transfer(kOpSnap, row.snap_id, 3);
    EXPECT_EQ(err_, row.err);
    EXPECT_TRUE(taken.failed);
    EXPECT_EQ(taken.part_bytes, std::vector<uint32_t>{kFailedPart});
    EXPECT_EQ(Word(kHSnapPart), 1u);
    EXPECT_EQ(wire_->snap_state().snapshot_count, 1u);
    EXPECT_TRUE(Errors().empty());
  }
}

TEST_F(WireSnapshotTest, OnlyRgba8AndBgra8CanvasesAreCopied) {
  struct Row {
    uint32_t width, height;
    std::optional<WGPUTextureFormat> format;
    std::string err;            // empty: a copy is made
    uint32_t bytes_per_row = 0;
  } rows[] = {
      {64, 64, WGPUTextureFormat_RGBA8Unorm, "", 256},
      {100, 50, WGPUTextureFormat_BGRA8Unorm, "", 512},
      {64, 64, WGPUTextureFormat_RGBA8UnormSrgb,
       "[wire] shot: canvas 64x64 Some(Rgba8UnormSrgb) not readable\n"},
      {64, 64, WGPUTextureFormat_BGRA8UnormSrgb,
       "[wire] shot: canvas 64x64 Some(Bgra8UnormSrgb) not readable\n"},
      {64, 64, WGPUTextureFormat_RGB10A2Unorm,
       "[wire] shot: canvas 64x64 Some(Rgb10a2Unorm) not readable\n"},
      {64, 64, WGPUTextureFormat_RGBA16Float,
       "[wire] shot: canvas 64x64 Some(Rgba16Float) not readable\n"},
      {64, 64, std::nullopt, "[wire] shot: canvas 64x64 None not readable\n"},
      {0, 64, WGPUTextureFormat_RGBA8Unorm,
       "[wire] shot: canvas 0x64 Some(Rgba8Unorm) not readable\n"},
      {64, 0, WGPUTextureFormat_BGRA8Unorm,
       "[wire] shot: canvas 64x0 Some(Bgra8Unorm) not readable\n"},
  };
  for (const Row& row : rows) {
    const WGPUTextureFormat made = row.format.value_or(WGPUTextureFormat_RGBA8Unorm);
    SCOPED_TRACE(std::to_string(static_cast<uint32_t>(made)) + " " + std::to_string(row.width) +
                 "x" + std::to_string(row.height));
    MakeCanvas(row.width, row.height, made);
    wire_->SetShotCanvasForTesting(ShotCanvas{row.width, row.height, row.format, false});
    gpu::CommandEncoderHandle encoder(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
    const auto& slot = std::get<TextureSlot>(wire_->Slot(kCanvasId));
    ::testing::internal::CaptureStderr();
    const std::optional<ShotReadback> readback =
        wire_->ShotCopy(encoder.get(), slot.texture.get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.err);
    EXPECT_EQ(readback.has_value(), row.err.empty());
    if (readback) {
      EXPECT_EQ(readback->bytes_per_row, row.bytes_per_row);
      EXPECT_EQ(wgpuBufferGetSize(readback->buffer.get()), uint64_t{row.bytes_per_row} * row.height);
      EXPECT_EQ(wgpuBufferGetUsage(readback->buffer.get()),
                WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    }
    gpu::CommandBufferHandle commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    EXPECT_TRUE(Errors().empty());
  }
}

// The page takes the first part and then stops answering; the host gives up once its clock has
// passed the part's 5 s, then signals the failure.
TEST_F(WireSnapshotTest, APageThatStopsAcknowledgingEndsThePull) {
  KeepMap(8, 20'000'000);
  const TakenTransfer taken = Transfer(kOpMapPull, 8, 4, [this](uint32_t part) {
    if (part == 1) return true;
    host_clock_.clock().Advance(5'001'000'000);
    return false;
  });
  EXPECT_EQ(err_, "[wire] map pull failed: the page did not take part 2 (20000000 B)\n");
  EXPECT_EQ(taken.part_bytes, (std::vector<uint32_t>{16'777'216, 3'222'784}));
  EXPECT_EQ(Word(kHSnapAck), 16'777'216u);
  // The failure comes as a part of its own.
  EXPECT_EQ(Word(kHSnapPart), 3u);
  EXPECT_EQ(Word(kHSnap + 2), kFailedPart);
  EXPECT_EQ(wire_->snap_state().map_pull_count, 1u);
}

}  // namespace
}  // namespace zantrel_host::wire
