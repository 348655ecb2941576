// The decode loop over the ring. The page's running write total and `consumed` count words
// modulo 2^32; a record's words are read only below the flush's target, which the page wrote
// before it posted the total.
#include "host/src/wire/messages.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

void Wire::PublishDone() {
  region_->StoreWord(kHDone, consumed_);
  region_->Publish();
}

void Wire::Resync(uint32_t header, uint32_t target) {
  ReportError(msg::CorruptRecord(header, read_pos_));
  // Where the page's next record stands: its total `target` lies (target - lap base) words past
  // this lap's BASE, counted in 64 bits since a huge ring's two laps exceed 2^32 words.
  const uint64_t ring_words = layout().ring_words();
  const uint64_t into_lap = static_cast<uint32_t>(consumed_ - lap_base_);
  const uint64_t past_base = into_lap + static_cast<uint32_t>(target - consumed_);
  lap_base_ += static_cast<uint32_t>(past_base / ring_words * ring_words);
  read_pos_ = layout().ring_start() + past_base % ring_words;
  consumed_ = target;
}

void Wire::Decode(uint32_t target, int64_t arrival_qpc) {
  // Before the first adapter there is nothing to run records on; after it, records that need
  // the device say so themselves.
  if (!region_ || !instance_) return;
  const uint64_t ring_start = layout().ring_start();
  const uint64_t ring_end = layout().ring_end();
  // A total more than a whole ring ahead is no flush of this ring's page (a replay of an old
  // total, or garbage): nothing moves.
  if (static_cast<uint32_t>(target - consumed_) > layout().ring_words()) {
    ReportError(msg::TargetNotInRing(target));
    return;
  }
  msg_arrival_qpc_ = arrival_qpc;
  decode_start_qpc_ = zplatform::QpcNow();
  const uint32_t start_total = consumed_;
  uint64_t records = 0;

  while (consumed_ != target) {
    const uint32_t remaining = target - consumed_;
    const zb::Result<uint32_t> read = ReadHeaderWord(view_, read_pos_);
    const uint32_t header = read.ok() ? read.value() : 0;  // never outside: read_pos_ < END
    if ((header & 0xff) == kOpWrap) {
      const uint64_t skipped = ring_end - read_pos_;
      if (skipped > remaining) {
        Resync(header, target);
        break;
      }
      consumed_ += static_cast<uint32_t>(skipped);
      read_pos_ = ring_start;
      lap_base_ = consumed_;
      continue;
    }
    const uint32_t len = header >> 8;
    if (len == 0 || read_pos_ + len > ring_end || len > remaining) {
      Resync(header, target);
      break;
    }
    const uint32_t op = header & 0xff;
    if (op != kOpFrameEnd && !clock_.markers_armed) ArmMarkers();
    if (dispatch_observer_) dispatch_observer_(op, view_.subspan(read_pos_, len));
    // Timed only while hitch reports are on: the report lists what was decoded between ticks.
    const int64_t op_start = clock_.op_time_table ? zplatform::QpcNow() : 0;
    if (zb::Status status = Dispatch(op, read_pos_, len); !status.ok()) {
      ReportError(status.error().message);
    }
    if (clock_.op_time_table) {
      FrameClock::OpTime& timed = (*clock_.op_time_table)[op];
      timed.ticks += zplatform::QpcNow() - op_start;
      timed.count += 1;
    }
    read_pos_ += len;
    consumed_ += len;
    ++records;
    // A record ending on END leaves no room for a WRAP word: the next one starts at BASE, and
    // the reply area behind END is never read as a header.
    if (read_pos_ == ring_end) {
      read_pos_ = ring_start;
      lap_base_ = consumed_;
    }
    if (records % 64 == 0 || header > 0x1000FF) PublishDone();
  }
  PublishDone();

  const int64_t decode_end = zplatform::QpcNow();
  EndDecodeTiming(decode_end);
  const double decode_ms = zplatform::TicksToMs(decode_end - decode_start_qpc_);
  stats_.records_total += records;
  stats_.words_total += static_cast<uint32_t>(consumed_ - start_total);
  stats_.flushes += 1;
  stats_.decode_ms_total += decode_ms;
  frame_stats_.decode_ms_since_present += decode_ms;
  stats_.decode_ms.push_back(static_cast<float>(decode_ms));
}

}  // namespace zantrel_host::wire
