// SNAP: the canvas texture of the frame in flight read back and handed to the page through the
// snapshot area in parts of whole rows; and the part handshake that map pulls share.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/line_escape.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/wire/error_chain.h"
#include "host/src/wire/layout.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/readback_map.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

namespace {

// Header words 4 to 7: the part's offset from the reply area, its bytes, and width and height
// (a map pull: its total length and 0).
constexpr uint32_t kSnapOffsetWord = kHSnap + 1;
constexpr uint32_t kSnapBytesWord = kHSnap + 2;
constexpr uint32_t kSnapWidthWord = kHSnap + 3;
constexpr uint32_t kSnapHeightWord = kHSnap + 4;
constexpr uint32_t kFailedPart = 0xffffffff;

// The acknowledgement wait re-checks the host clock at least this often, so that the deadline
// is the host clock's (a virtual one in tests) while the region's wait still wakes at once when
// the page stores the word.
constexpr std::chrono::milliseconds kAckRecheck{50};

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, std::move(text));
}
zb::Error Fail(std::string_view text) { return Fail(std::string(text)); }

double MsSince(int64_t start) { return zplatform::TicksToMs(zplatform::QpcNow() - start); }

static_assert(zplatform::kClockFrequency == 1'000'000'000, "host clock ticks are nanoseconds");

}  // namespace

zb::Status Wire::SnapRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<2>());
  Snapshot(words[0], words[1]);
  return zb::Ok();
}

void Wire::Snapshot(uint32_t id, uint32_t seq) {
  const int64_t start = zplatform::QpcNow();
  snap_.parts = 0;
  const zb::Status result = [&]() -> zb::Status {
    if (!device_) return Fail(msg::kSnapNoDevice);
    if (!queue_) return Fail(msg::kSnapNoQueue);
    if (canvas_texture_ != id) return Fail(msg::NotTheCanvasTexture(id));
    const auto* entry = std::get_if<TextureSlot>(&Slot(id));
    if (entry == nullptr || !entry->texture) return Fail(msg::NotATexture(id));
    const ShotCanvas canvas = CanvasForShot();
    const uint64_t area = layout().snapshot_bytes;
    if (canvas.width == 0 || canvas.height == 0 || area < uint64_t{canvas.width} * 4) {
      return Fail(msg::NoRowsFit(canvas.width, canvas.height, area));
    }

    gpu::CommandEncoderHandle encoder;
    Captured([&] { encoder.reset(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr)); });
    std::optional<ShotReadback> readback = ShotCopy(encoder.get(), entry->texture.get());
    if (!readback) return Fail(msg::kCanvasNotReadable);
    gpu::CommandBufferHandle commands;
    Captured([&] { commands.reset(wgpuCommandEncoderFinish(encoder.get(), nullptr)); });
    std::optional<zwebgpu::ImplError> submit_error;
    {
      zwebgpu::ErrorCapture capture;
      const WGPUCommandBuffer list[] = {commands.get()};
      wgpuQueueSubmit(queue_.get(), 1, list);
      submit_error = capture.Take();
    }
    commands.reset();
    encoder.reset();
    if (submit_error) {
      const std::string_view texts[] = {submit_error->message};
      return Fail(ErrorChainText(texts));
    }
    const PixelOrder order{canvas.format == WGPUTextureFormat_BGRA8Unorm, canvas.premultiplied};
    return WriteParts(readback->buffer.get(), readback->bytes_per_row, canvas.height,
                      canvas.width, order, seq);
  }();
  if (!result.ok()) {
    WriteStderrLine(msg::SnapshotFailedLine(zb::EscapeLine(result.error().message)));
    FailSnapTransfer(seq);
  }
  snap_.snapshot_count += 1;
  snap_.snapshot_ms_total += MsSince(start);
}

zb::Status Wire::WriteParts(WGPUBuffer readback, uint32_t bytes_per_row, uint32_t height,
                            uint32_t width, PixelOrder order, uint32_t seq) {
  const uint64_t mapped_size = uint64_t{bytes_per_row} * height;
  TRY_ASSIGN(const uint8_t* texels, MapForReading(instance_.get(), readback, mapped_size));
  const uint64_t row_bytes = uint64_t{width} * 4;
  const uint32_t rows_per_part =
      static_cast<uint32_t>(std::min<uint64_t>(height, layout().snapshot_bytes / row_bytes));
  snap_.staging.resize(rows_per_part * row_bytes);
  zb::Status result = zb::Ok();
  uint64_t published = 0;
  for (uint32_t first = 0; first < height && result.ok(); first += rows_per_part) {
    const uint32_t rows = std::min(rows_per_part, height - first);
    const std::span<std::byte> part(snap_.staging.data(), rows * row_bytes);
    PackRows(std::span(texels + uint64_t{first} * bytes_per_row, uint64_t{rows} * bytes_per_row),
             bytes_per_row, width, rows, order, part);
    published += part.size();
    result = PublishSnapPart(part, width, height, seq, published);
  }
  wgpuBufferUnmap(readback);
  return result;
}

zb::Status Wire::PublishSnapPart(std::span<const std::byte> bytes, uint32_t total_word,
                                 uint32_t height_word, uint32_t seq, uint64_t bytes_so_far) {
  // The page has its 5 s from the moment the part is out; a deadline taken after the publish
  // would also let a clock that moves meanwhile push it back.
  const int64_t deadline =
      zplatform::QpcNow() + std::chrono::nanoseconds(kSnapAckTimeout).count();
  region_->WriteBytes(layout().reply_offset() + kReplyBytes, bytes);
  region_->StoreWord(kSnapOffsetWord, static_cast<uint32_t>(kReplyBytes));
  region_->StoreWord(kSnapBytesWord, static_cast<uint32_t>(bytes.size()));
  region_->StoreWord(kSnapWidthWord, total_word);
  region_->StoreWord(kSnapHeightWord, height_word);
  snap_.parts += 1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  region_->StoreWord(kHSnapPart, snap_.parts);
  if (snap_.parts == 1) region_->StoreWord(kHSnap, seq);
  region_->Publish();

  // The page counts in 32 bits.
  const uint32_t want = static_cast<uint32_t>(bytes_so_far);
  uint32_t seen = region_->LoadWord(kHSnapAck);
  while (seen != want) {
    const int64_t left = deadline - zplatform::QpcNow();
    if (left <= 0) return Fail(msg::PageDidNotTakePart(snap_.parts, bytes_so_far));
    const auto wait =
        std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(left), kAckRecheck);
    seen = region_->WaitWordChange(kHSnapAck, seen, std::chrono::steady_clock::now() + wait);
  }
  return zb::Ok();
}

void Wire::FailSnapTransfer(uint32_t seq) {
  snap_.parts += 1;
  region_->StoreWord(kSnapBytesWord, kFailedPart);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  region_->StoreWord(kHSnapPart, snap_.parts);
  region_->StoreWord(kHSnap, seq);
  region_->Publish();
}

}  // namespace zantrel_host::wire
