// The host's side of a region shared with a page in another process: an anonymous mapping the
// wire reads, kept equal to the page's SharedArrayBuffer over a transport channel.
//
// Host writes go into the mapping at once and are queued, as copies, for a writer thread; a
// Publish hands them over and returns. A queued, unsent store of a word is dropped when a newer
// store of that word is published: host words are running totals or values, so only the last one
// matters, and a page-facing publish per record would otherwise cost a frame each.
//
// Everything that arrives is page input. One reader thread takes frames of a bounded size: ring
// words must continue the page's stream and fit the ring; the page may store only the words it
// owns; any breach ends the transport with one line. Ring and header words are stored with the
// relaxed atomic accesses the wire reads with, so even a hostile page makes no data race.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/browser/shared/region_channel.h"
#include "platform/shared_region/shared_region.h"
#include "platform/wait/unique_fd.h"

namespace zplatform::browser::shared {

using RegionRules = shared_region::RegionRules;

struct TransportEvents {
  // A web message of the page, with the time it arrived. Ring words sent before it are in the
  // mapping by then. Reader thread.
  std::function<void(std::string text, std::chrono::steady_clock::time_point arrival)> message;
  // The transport ended: `line` is the one line to log for a breach, empty when the peer left.
  using Ended = std::function<void(const std::string& line)>;
  Ended ended;
};

class MirroredRegion final : public shared_region::SharedRegion {
 public:
  // The words a new document is shown first.
  static constexpr size_t kHeaderBytes = 256;

  [[nodiscard]] static zb::Result<std::unique_ptr<MirroredRegion>> Create(size_t bytes);
  ~MirroredRegion() override;
  MirroredRegion(const MirroredRegion&) = delete;
  MirroredRegion& operator=(const MirroredRegion&) = delete;

  size_t SizeBytes() const override { return words_ * 4; }
  std::span<const uint32_t> View() const override { return {base_, words_}; }
  void StoreWord(size_t index, uint32_t value) override;
  void WriteBytes(size_t offset, std::span<const std::byte> bytes) override;
  void Publish() override;
  uint32_t LoadWord(size_t index) const override;
  uint32_t WaitWordChange(size_t index, uint32_t old_value,
                          std::chrono::steady_clock::time_point deadline) const override;

  // Takes a channel to the page's worker. The header's current bytes go first, then whatever was
  // published and not yet sent.
  void Attach(std::unique_ptr<RegionChannel> channel, RegionRules rules, TransportEvents events);
  // A connected WebSocket (its handshake done); `early` holds bytes the peer sent with it.
  void Attach(wait::UniqueFd socket, std::string early, RegionRules rules, TransportEvents events);
  // Closes the transport and waits for its threads; the mapping stays. Owner thread.
  void Detach();
  bool attached() const;
  // A web message of the host's, sent after everything published before it. False when detached.
  bool PostText(std::string_view text);

  // Messages handed to the channel so far.
  uint64_t frames_sent() const { return frames_sent_.load(); }

 private:
  struct Op {
    uint32_t kind;  // a RecordKind
    uint32_t argument;
    uint32_t value;        // a word's value
    std::string payload;   // bytes, text, header
    bool dropped = false;
  };

  MirroredRegion(uint32_t* base, size_t words, size_t mapped)
      : base_(base), words_(words), mapped_bytes_(mapped) {}
  void WriteLoop(std::stop_token stop);
  void ReadLoop(std::stop_token stop);
  // Applies one frame of the page's; an empty string, or the breach.
  std::string_view ApplyFrame(std::span<const std::byte> frame,
                              std::chrono::steady_clock::time_point arrival);
  void End(const std::string& line);

  uint32_t* base_;
  const size_t words_;
  const size_t mapped_bytes_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // the writer's queue, and page-owned word changes
  std::vector<Op> pending_;             // stored, not yet published
  std::vector<Op> queue_;               // published, not yet sent
  std::map<uint32_t, size_t> queued_word_;  // word index -> its unsent store in queue_
  bool attached_ = false;
  bool ended_ = false;
  std::unique_ptr<RegionChannel> channel_;  // replaced only while no thread uses it
  RegionRules rules_;
  TransportEvents events_;
  uint32_t stream_total_ = 0;  // reader thread: the page's word total so far
  size_t ring_pos_ = 0;        // reader thread: where the next ring word goes
  std::atomic<uint64_t> frames_sent_{0};
  std::jthread writer_;
  std::jthread reader_;
};

}  // namespace zplatform::browser::shared
