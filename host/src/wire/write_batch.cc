// WRITE_BUF and the write batch, and SUBMIT. Small aligned writes into COPY_DST buffers are
// staged end to end and reach the GPU as one staging buffer and one command buffer of copies,
// ahead of the page's command buffers in the next submit; every other write goes to the queue
// at once.
#include <cstring>

#include "host/src/wire/messages.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

namespace {

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

double MsSince(int64_t start) { return zplatform::TicksToMs(zplatform::QpcNow() - start); }

}  // namespace

uint64_t Wire::WriteBatchBound() const {
  if (write_batch_bound_) return *write_batch_bound_;
  WGPULimits limits{};
  if (!device_ || wgpuDeviceGetLimits(device_.get(), &limits) != WGPUStatus_Success) {
    return UINT64_MAX;
  }
  return limits.maxBufferSize;
}

zb::Status Wire::WriteBufferRecord(const RecordReader& r) {
  const int64_t start = zplatform::QpcNow();
  if (!queue_) return Fail(std::string(msg::kNoQueue));
  TRY_ASSIGN(const auto words, r.Fixed<3>());
  const uint32_t id = words[0];
  const uint64_t offset = words[1];
  const uint64_t n = words[2];
  auto* slot = std::get_if<gpu::BufferHandle>(&Slot(id));
  if (slot == nullptr) return Fail(msg::NotABuffer(id));
  const WGPUBuffer buffer = slot->get();

  const auto info = buffer_info_.find(id);
  const bool batched = info != buffer_info_.end() && info->second.copy_dst && offset % 4 == 0 &&
                       n % 4 == 0 && !info->second.mapped && offset + n <= info->second.size &&
                       n != 0 && n <= settings_.write_batch_bytes;
  if (batched) {
    // The staging buffer of one flush cannot outgrow the device: everything older goes to the
    // queue first, so the order of the writes is kept.
    if (!write_batch_.copies.empty() && write_batch_.staged_length + n > WriteBatchBound()) {
      SubmitWriteBatch();
    }
    const uint64_t staged_offset = write_batch_.staged_length;
    if (write_batch_.staged.size() < staged_offset + n) {
      write_batch_.staged.resize(staged_offset + n);
    }
    TRY(r.CopyBytes(3, std::span(write_batch_.staged.data() + staged_offset, n)));
    wgpuBufferAddRef(buffer);
    write_batch_.copies.push_back(BatchCopy{gpu::BufferHandle(buffer), offset, staged_offset, n});
    write_batch_.staged_length += n;
  } else {
    // Read in place: the queue's write is the one copy.
    TRY_ASSIGN(const std::span<const uint8_t> bytes, r.SharedBytes(3, n));
    // An older batched write into this buffer must not land after this one.
    if (write_batch_.HoldsCopyInto(buffer)) SubmitWriteBatch();
    Captured([&] { wgpuQueueWriteBuffer(queue_.get(), buffer, offset, bytes.data(), n); });
  }
  data_stats_.write_bytes += n;
  data_stats_.write_buffer_ms += MsSince(start);
  return zb::Ok();
}

std::optional<gpu::CommandBufferHandle> Wire::FlushWriteBatch() {
  if (write_batch_.copies.empty() || !device_) return std::nullopt;
  const int64_t start = zplatform::QpcNow();
  const uint64_t size = (write_batch_.staged_length + 3) / 4 * 4;

  WGPUBufferDescriptor descriptor{};
  descriptor.usage = WGPUBufferUsage_CopySrc;
  descriptor.size = size;
  descriptor.mappedAtCreation = true;
  gpu::BufferHandle staging;
  Captured(
      [&] { staging = gpu::BufferHandle(wgpuDeviceCreateBuffer(device_.get(), &descriptor)); });
  if (staging) {
    void* range = nullptr;
    Captured([&] { range = wgpuBufferGetMappedRange(staging.get(), 0, size); });
    if (range != nullptr) {
      std::memcpy(range, write_batch_.staged.data(), write_batch_.staged_length);
    } else {
      ReportError(msg::kStagingRangeNull);
    }
    Captured([&] { wgpuBufferUnmap(staging.get()); });
  }

  gpu::CommandEncoderHandle encoder;
  Captured([&] {
    encoder = gpu::CommandEncoderHandle(wgpuDeviceCreateCommandEncoder(device_.get(), nullptr));
  });
  std::vector<BatchCopy> copies = std::move(write_batch_.copies);
  write_batch_.copies.clear();
  for (const BatchCopy& copy : copies) {
    Captured([&] {
      wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), staging.get(), copy.staged_offset,
                                           copy.buffer.get(), copy.offset, copy.size);
    });
  }
  gpu::CommandBufferHandle commands;
  Captured([&] {
    commands = gpu::CommandBufferHandle(wgpuCommandEncoderFinish(encoder.get(), nullptr));
  });
  write_batch_.staged_length = 0;
  data_stats_.write_buffer_ms += MsSince(start);
  return commands;
}

void Wire::SubmitWriteBatch() {
  std::optional<gpu::CommandBufferHandle> commands = FlushWriteBatch();
  if (!queue_ || !commands) return;
  const WGPUCommandBuffer raw = commands->get();
  Captured([&] { wgpuQueueSubmit(queue_.get(), 1, &raw); });
}

zb::Status Wire::SubmitRecord(const RecordReader& r) {
  const int64_t start = zplatform::QpcNow();
  if (!queue_) return Fail(std::string(msg::kNoQueue));
  TRY_ASSIGN(const uint32_t count, r.Word(0));
  if (count > r.payload_words() - 1) return r.Overrun();
  std::vector<uint32_t> ids(count);
  TRY(r.ReadWords(1, ids));

  std::vector<gpu::CommandBufferHandle> list;
  list.reserve(count + 1);
  if (std::optional<gpu::CommandBufferHandle> batch = FlushWriteBatch()) {
    list.push_back(std::move(*batch));
  }
  data_stats_.submit_writes_ms += MsSince(start);
  ++data_stats_.submits;
  for (const uint32_t id : ids) {
    // The page has given every listed id back already: none may keep what it held.
    WireSlot slot = TakeSlot(id);
    if (auto* commands = std::get_if<gpu::CommandBufferHandle>(&slot)) {
      list.push_back(std::move(*commands));
    } else {
      ReportError(msg::SubmitNotCommandBuffer(id));
      ReleaseSlot(std::move(slot));
    }
  }
  std::vector<WGPUCommandBuffer> raw;
  raw.reserve(list.size());
  for (const auto& commands : list) raw.push_back(commands.get());
  LatencyMarker(false);
  const int64_t submit_start = zplatform::QpcNow();
  Captured([&] { wgpuQueueSubmit(queue_.get(), raw.size(), raw.data()); });
  data_stats_.queue_submit_ms += MsSince(submit_start);
  data_stats_.submit_ms += MsSince(start);
  return zb::Ok();
}

}  // namespace zantrel_host::wire
