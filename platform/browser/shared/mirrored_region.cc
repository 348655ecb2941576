/*
 * Applies host writes to an anonymous mapping and replays them over a channel, while the page's
 * records come back into the same mapping. StoreWord and WriteBytes fill pending_, Publish moves
 * that to queue_, and WriteLoop sends it in frames; ReadLoop receives frames for ApplyFrame to
 * check and store. mu_ guards both queues and the attached_ and ended_ flags, and cv_ wakes the
 * writer as well as WaitWordChange. Attach starts the two threads, either of them may call End,
 * and Detach joins them before the channel is replaced or the mapping goes.
 */
#include "platform/browser/shared/mirrored_region.h"

#include <errno.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "platform/browser/shared/messages.h"
#include "platform/browser/shared/socket_channel.h"
#include "platform/browser/shared/transport_records.h"
#include "platform/thread/thread_name.h"

namespace zplatform::browser::shared {
namespace {

// A frame carries at most about this much; one write may still be larger.
constexpr size_t kFrameTarget = 1u << 20;
// The largest page frame the reader buffers beyond the ring itself.
constexpr size_t kFrameSlack = 1u << 20;

uint32_t LoadRelaxed(const uint32_t* base, size_t i) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(base[i])).load(std::memory_order_relaxed);
}
void StoreRelaxed(uint32_t* base, size_t i, uint32_t v) {
  std::atomic_ref<uint32_t>(base[i]).store(v, std::memory_order_relaxed);
}

uint32_t ReadU32(const std::byte* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Rounds up to whole words: 5 bytes give 2 words and 8 mapped bytes. For 0 bytes the region has no
// words, yet 4 bytes are mapped because mmap rejects a length of zero.
zb::Result<std::unique_ptr<MirroredRegion>> MirroredRegion::Create(size_t bytes) {
  const size_t words = (bytes + 3) / 4;
  const size_t mapped = std::max<size_t>(words * 4, 4);
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (p == MAP_FAILED) {
    return zb::MakeError(zb::ErrorKind::kUnavailable, msg::CreateFailed(bytes, std::strerror(errno)));
  }
  return std::unique_ptr<MirroredRegion>(new MirroredRegion(static_cast<uint32_t*>(p), words, mapped));
}

// The threads must be joined before the unmapping, since the reader stores through base_.
MirroredRegion::~MirroredRegion() {
  Detach();
  ::munmap(base_, mapped_bytes_);
}

void MirroredRegion::StoreWord(size_t index, uint32_t value) {
  if (index >= words_) return;
  std::lock_guard lock(mu_);
  StoreRelaxed(base_, index, value);
  pending_.push_back(Op{static_cast<uint32_t>(RecordKind::kWord), static_cast<uint32_t>(index), value, {}});
}

// Clips the write to the region, then updates it word by word, keeping the neighbouring bytes of a
// partly covered word. Offset 6 with 5 bytes changes bytes 2-3 of word 1, then bytes 0-2 of word
// 2.
void MirroredRegion::WriteBytes(size_t offset, std::span<const std::byte> bytes) {
  if (offset >= words_ * 4) return;
  const size_t n = std::min(bytes.size(), words_ * 4 - offset);
  std::lock_guard lock(mu_);
  // Whole words go in with relaxed stores, like every other access of the mapping.
  for (size_t i = 0; i < n;) {
    const size_t at = offset + i;
    const size_t word = at / 4;
    uint32_t v = LoadRelaxed(base_, word);
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    for (size_t k = at % 4; k < 4 && i < n; ++k, ++i) b[k] = static_cast<unsigned char>(bytes[i]);
    std::memcpy(&v, b, 4);
    StoreRelaxed(base_, word, v);
  }
  // The queued copy is cut into pieces of at most 1 MiB, each with its own offset: 2.5 MiB become
  // three records.
  for (size_t done = 0; done < n; done += kFrameTarget) {
    const size_t part = std::min(kFrameTarget, n - done);
    pending_.push_back(Op{static_cast<uint32_t>(RecordKind::kBytes), static_cast<uint32_t>(offset + done), 0,
                          std::string(reinterpret_cast<const char*>(bytes.data() + done), part)});
  }
}

void MirroredRegion::Publish() {
  {
    std::lock_guard lock(mu_);
    for (Op& op : pending_) {
      if (op.kind == static_cast<uint32_t>(RecordKind::kWord)) {
        // An older unsent store is marked, not erased, because erasing would shift the positions
        // kept in queued_word_. With word 3 = 1, some bytes, then word 3 = 2, the bytes go out
        // first and then only the 2.
        auto [it, fresh] = queued_word_.try_emplace(op.argument, queue_.size());
        if (!fresh) {
          queue_[it->second].dropped = true;
          it->second = queue_.size();
        }
      }
      queue_.push_back(std::move(op));
    }
    pending_.clear();
  }
  // Waiters for a word share cv_ with the writer, so notify_one could wake the wrong thread.
  cv_.notify_all();
}

uint32_t MirroredRegion::LoadWord(size_t index) const {
  if (index >= words_) return 0;
  // Acquire pairs with the release store in ApplyFrame: whoever sees a page's new word also sees
  // the ring words stored before it.
  return std::atomic_ref<uint32_t>(base_[index]).load(std::memory_order_acquire);
}

// Returns the current value even when the deadline passes, so a result equal to old_value means no
// change was seen. The end of a transport does not cut the wait short.
uint32_t MirroredRegion::WaitWordChange(size_t index, uint32_t old_value,
                                        std::chrono::steady_clock::time_point deadline) const {
  if (index >= words_) return 0;
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return LoadWord(index) != old_value; });
  return LoadWord(index);
}

void MirroredRegion::Attach(wait::UniqueFd socket, std::string early, RegionRules rules,
                            TransportEvents events) {
  Attach(std::make_unique<SocketChannel>(std::move(socket), std::move(early)), std::move(rules),
         std::move(events));
}

void MirroredRegion::Attach(std::unique_ptr<RegionChannel> channel, RegionRules rules,
                            TransportEvents events) {
  Detach();
  {
    std::lock_guard lock(mu_);
    // The header is copied from the mapping as it is now, so it includes stores that are not yet
    // published. A region shorter than kHeaderBytes sends all its words.
    Op header{static_cast<uint32_t>(RecordKind::kHeader), 0, 0, {}};
    const size_t words = std::min(words_, kHeaderBytes / 4);
    header.payload.resize(words * 4);
    for (size_t i = 0; i < words; ++i) {
      const uint32_t v = LoadRelaxed(base_, i);
      std::memcpy(header.payload.data() + i * 4, &v, 4);
    }
    queue_.insert(queue_.begin(), std::move(header));
    // The header took position 0, so each remembered position moves up by one; otherwise Publish
    // would drop the wrong record.
    for (auto& [index, pos] : queued_word_) ++pos;
    channel_ = std::move(channel);
    rules_ = std::move(rules);
    // Clamping keeps begin <= end <= words_, so ring stores stay inside the mapping whatever rules
    // were passed. An empty ring rejects any record that carries words.
    rules_.ring_end = std::min(rules_.ring_end, words_);
    rules_.ring_begin = std::min(rules_.ring_begin, rules_.ring_end);
    events_ = std::move(events);
    stream_total_ = 0;
    ring_pos_ = rules_.ring_begin;
    attached_ = true;
    ended_ = false;
  }
  writer_ = std::jthread([this](std::stop_token stop) { WriteLoop(stop); });
  reader_ = std::jthread([this](std::stop_token stop) { ReadLoop(stop); });
}

// Shutdown unblocks a pending Send or Receive, and the notify wakes an idle writer. The joins run
// without mu_ because both threads take it, and the channel is freed only after them. Records
// still in queue_ stay for the next Attach.
void MirroredRegion::Detach() {
  {
    std::lock_guard lock(mu_);
    if (!attached_) return;
    attached_ = false;
    ended_ = true;
    if (channel_) channel_->Shutdown();
  }
  cv_.notify_all();
  writer_.request_stop();
  reader_.request_stop();
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(mu_);
  channel_.reset();
}

bool MirroredRegion::attached() const {
  std::lock_guard lock(mu_);
  return attached_ && !ended_;
}

bool MirroredRegion::PostText(std::string_view text) {
  {
    std::lock_guard lock(mu_);
    if (!attached_ || ended_) return false;
    // Text bypasses pending_, so stores not yet published do not go ahead of it.
    queue_.push_back(Op{static_cast<uint32_t>(RecordKind::kText), 0, 0, std::string(text)});
  }
  cv_.notify_all();
  return true;
}

// Only the first end counts: a later call, or one after Detach has set ended_, reports nothing.
// attached_ stays true so that Detach still joins the threads. The callback runs without mu_ and
// may call PostText or attached(), but it must not call Detach, which would join the calling
// thread.
void MirroredRegion::End(const std::string& line) {
  TransportEvents::Ended ended_cb;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    if (channel_) channel_->Shutdown();
    ended_cb = events_.ended;
  }
  cv_.notify_all();
  if (ended_cb) ended_cb(line);
}

void MirroredRegion::WriteLoop(std::stop_token stop) {
  SetCurrentThreadName("zt-region-write");
  std::vector<Op> batch;
  RegionChannel* channel;
  {
    std::lock_guard lock(mu_);
    // The raw pointer stays valid without the lock, since Detach resets channel_ only after
    // joining this thread.
    channel = channel_.get();
  }
  while (true) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return ended_ || stop.stop_requested() || !queue_.empty(); });
      if (ended_ || stop.stop_requested()) return;
      batch.swap(queue_);
      // These positions pointed into the queue just taken; a later store must not mark an entry of
      // the new one.
      queued_word_.clear();
    }
    std::string records;
    auto flush = [&] {
      // A batch may leave nothing to send, for example when the last record has just filled a
      // frame; no empty message goes out.
      if (records.empty()) return true;
      frames_sent_.fetch_add(1);
      const bool sent = channel->Send(records);
      records.clear();
      return sent;
    };
    bool ok = true;
    for (const Op& op : batch) {
      if (op.dropped) continue;
      if (op.kind == static_cast<uint32_t>(RecordKind::kWord)) {
        AppendWordRecord(records, op.argument, op.value);
      } else {
        AppendRecord(records, static_cast<RecordKind>(op.kind), op.argument, AsBytes(op.payload));
      }
      if (records.size() >= kFrameTarget && !(ok = flush())) break;
    }
    batch.clear();
    if (!ok || !flush()) {
      End("");
      return;
    }
  }
}

// The frame is parsed as a whole first, so a malformed one changes nothing. A breach found later
// leaves the records before it applied.
std::string_view MirroredRegion::ApplyFrame(std::span<const std::byte> frame,
                                            std::chrono::steady_clock::time_point arrival) {
  std::vector<Record> records;
  if (!ParseRecords(frame, records)) return msg::kBadRecord;
  const size_t ring_words = rules_.ring_end - rules_.ring_begin;
  for (const Record& r : records) {
    switch (r.kind) {
      case RecordKind::kRing: {
        if (r.payload.size() % 4 != 0) return msg::kBadRecord;
        const size_t count = r.payload.size() / 4;
        // The argument is the page's running word count before this record. After 100 words the
        // next record must say 100; a repeat or a gap is refused. The total is unsigned and wraps
        // at 2^32.
        if (r.argument != stream_total_) return msg::kRingGap;
        if (count > ring_words) return msg::kRingTooLong;
        for (size_t i = 0; i < count; ++i) {
          StoreRelaxed(base_, ring_pos_, ReadU32(r.payload.data() + i * 4));
          // With a ring over words 64 to 71 and ring_pos_ at 70, four words go to 70, 71, 64 and
          // 65, and the next goes to 66.
          if (++ring_pos_ == rules_.ring_end) ring_pos_ = rules_.ring_begin;
        }
        stream_total_ += static_cast<uint32_t>(count);
        break;
      }
      case RecordKind::kWord: {
        if (r.payload.size() != 4) return msg::kBadRecord;
        // Unlike the ring limits, page_words is not clamped in Attach, so the index is checked
        // against the region here too.
        if (std::find(rules_.page_words.begin(), rules_.page_words.end(), r.argument) ==
                rules_.page_words.end() ||
            r.argument >= words_) {
          return msg::kForeignWord;
        }
        {
          // Storing under mu_ keeps a waiter from missing the change between its check and its
          // sleep.
          std::lock_guard lock(mu_);
          std::atomic_ref<uint32_t>(base_[r.argument])
              .store(ReadU32(r.payload.data()), std::memory_order_release);
        }
        cv_.notify_all();
        break;
      }
      case RecordKind::kText:
        if (events_.message) {
          events_.message(std::string(reinterpret_cast<const char*>(r.payload.data()), r.payload.size()),
                          arrival);
        }
        break;
      // Kinds that only the host sends, such as kHeader and kBytes, are a breach when they come
      // from the page.
      default:
        return msg::kBadRecord;
    }
  }
  return {};
}

void MirroredRegion::ReadLoop(std::stop_token stop) {
  SetCurrentThreadName("zt-region-read");
  RegionChannel* channel;
  {
    std::lock_guard lock(mu_);
    channel = channel_.get();
  }
  // Read without mu_, as the rules are set before this thread starts and change only after it is
  // joined. A ring of 1024 words allows 4096 + 1048576 bytes.
  const size_t max_bytes = (rules_.ring_end - rules_.ring_begin) * 4 + kFrameSlack;
  std::vector<std::byte> message;
  while (!stop.stop_requested()) {
    switch (channel->Receive(message, max_bytes)) {
      case RegionChannel::Got::kEnded:
        return End("");
      case RegionChannel::Got::kMalformed:
        return End(msg::Violation(msg::kBadFrame));
      case RegionChannel::Got::kMessage:
        break;
    }
    const auto breach = ApplyFrame(message, std::chrono::steady_clock::now());
    if (!breach.empty()) return End(msg::Violation(breach));
  }
}

}  // namespace zplatform::browser::shared
