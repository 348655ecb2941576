// MAP_PULL: a mapped range too large for the reply area, kept since its "big" reply, handed to
// the page through the snapshot area in consecutive parts. The buffer stays mapped: the page's
// own unmap releases it.
#include <algorithm>

#include "base/line_escape.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace {

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kUnavailable, std::move(text));
}

double MsSince(int64_t start) { return zplatform::TicksToMs(zplatform::QpcNow() - start); }

}  // namespace

zb::Status Wire::MapPullRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<2>());
  MapPull(words[0], words[1]);
  return zb::Ok();
}

// The lambda gathers every failure into one status, so that logging, the failed-transfer answer
// and the counters below are written once.
void Wire::MapPull(uint32_t token, uint32_t seq) {
  const int64_t start = zplatform::QpcNow();
  snap_.parts = 0;
  const zb::Status result = [&]() -> zb::Status {
    auto kept = kept_maps_.find(token);
    if (kept == kept_maps_.end()) return Fail(msg::NothingToPull(token));
    const PendingMap map = std::move(kept->second);
    // Erased before the read, so a kept map is used up even when the transfer fails, and a
    // repeated pull finds nothing.
    kept_maps_.erase(kept);
    if (!map.buffer) return Fail(msg::NothingToPull(token));
    const void* range = nullptr;
    std::optional<zwebgpu::ImplError> error;
    {
      zwebgpu::ErrorCapture capture;
      range = wgpuBufferGetConstMappedRange(map.buffer.get(), static_cast<size_t>(map.offset),
                                            static_cast<size_t>(map.size));
      error = capture.Take();
    }
    // Checked before the null pointer, so that the API's own message wins over the general one.
    if (error) return Fail(error->message);
    if (range == nullptr) return Fail(msg::MappedRangeUnreadable(map.offset, map.size));

    const auto* bytes = static_cast<const std::byte*>(range);
    // Rounds the area down to a multiple of 8 bytes: 1003 gives 1000.
    const uint64_t part_size = layout().snapshot_bytes / 8 * 8;
    uint64_t sent = 0;
    // The body runs before the test, so an empty range still publishes one part. With parts of
    // 1000 bytes, 2500 bytes go out as 1000, 1000 and 500.
    do {
      const uint64_t n = std::min(part_size, map.size - sent);
      // Raised before publishing: the part starts at sent - n, and the call gets the running total
      // including this part.
      sent += n;
      TRY(PublishSnapPart(std::span(bytes + sent - n, n), static_cast<uint32_t>(map.size), 0,
                          seq, sent));
    } while (sent < map.size);
    return zb::Ok();
  }();
  if (!result.ok()) {
    WriteStderrLine(msg::MapPullFailedLine(zb::EscapeLine(result.error().message)));
    FailSnapTransfer(seq);
  }
  // Failed pulls are counted and timed as well.
  snap_.map_pull_count += 1;
  snap_.map_pull_ms_total += MsSince(start);
}

}  // namespace zantrel_host::wire
