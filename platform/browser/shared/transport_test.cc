// The transport over real loopback sockets, with the test as the page's worker: the listener's
// guard, and the mirrored region's ordering, coalescing and page-input checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "platform/browser/shared/messages.h"
#include "platform/browser/shared/mirrored_region.h"
#include "platform/browser/shared/transport_listener.h"
#include "platform/browser/shared/transport_records.h"
#include "platform/browser/shared/ws_frames.h"

namespace zplatform::browser::shared {
namespace {

using wait::UniqueFd;

constexpr char kOrigin[] = "https://game.example";
constexpr size_t kRingBegin = 64;
// Ring bounds are word indexes, the end exclusive, so the ring holds 1024 words. The region goes
// on for another 1024 words, 8448 bytes in all, which leaves byte offset 8000 outside the ring for
// the byte-write test.
constexpr size_t kRingEnd = 64 + 1024;
constexpr size_t kRegionBytes = (kRingEnd + 1024) * 4;

// Gives an empty descriptor when connecting fails, so callers check valid() before they use it.
UniqueFd Connect(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

// One send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to a closed
// peer into an error instead of a signal that would kill the test process. An error just ends the
// sending; the test notices through what it reads afterwards.
void SendText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Everything the peer sends until it closes.
std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A reset counts as the end too, so a peer that drops the connection roughly still yields
    // whatever came before.
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The request is complete apart from what the caller varies, so a refusal can only come from the
// token or the origin. The fixed key has the 24 characters that CheckHandshake asks for.
std::string HandshakeRequest(const std::string& token, const std::string& origin) {
  return "GET /t/" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\nOrigin: " + origin + "\r\n\r\n";
}

// The page's worker, as far as the wire goes: handshake, masked frames out, records in.
class Worker {
 public:
  // Connects and reads up to the end of the 101 answer.
  bool Open(int port, const std::string& token) {
    fd_ = Connect(port);
    if (!fd_.valid()) return false;
    SendText(fd_.get(), HandshakeRequest(token, kOrigin));
    std::string head;
    char c;
    // Reads a single byte at a time so as to stop exactly at the blank line. The host may send its
    // first frame right behind the answer, and a larger read would swallow bytes that NextFrame
    // has to feed to the reader.
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (::recv(fd_.get(), &c, 1, 0) != 1) return false;
      head.push_back(c);
    }
    return head.starts_with("HTTP/1.1 101 ");
  }
  int fd() const { return fd_.get(); }

  // The next frame's records, copied out (kind, argument, payload). Empty at the end.
  struct Got {
    RecordKind kind;
    uint32_t argument;
    std::string payload;
    // A payload shorter than four bytes leaves the upper bytes zero. The copy keeps the bytes in
    // memory order, which agrees with the wire's order on a little-endian machine.
    uint32_t Word() const {
      uint32_t v = 0;
      std::memcpy(&v, payload.data(), std::min<size_t>(4, payload.size()));
      return v;
    }
  };
  bool NextFrame(std::vector<Got>& out) {
    out.clear();
    Frame frame;
    // The reader is asked before the socket because one recv can bring several frames. Going to
    // the socket first could block while a whole frame is already waiting in the reader.
    while (!reader_.Next(frame)) {
      char buf[65536];
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) return false;
      reader_.Feed(std::span(reinterpret_cast<const std::byte*>(buf), static_cast<size_t>(n)));
    }
    std::vector<Record> records;
    if (!ParseRecords(frame.payload, records)) return false;
    for (const Record& r : records) {
      // The parsed records only point into `frame`, which is gone when this method returns, so the
      // payload is copied.
      out.push_back(Got{r.kind, r.argument,
                        std::string(reinterpret_cast<const char*>(r.payload.data()), r.payload.size())});
    }
    // Counts only frames that parsed, the header's frame included. The coalescing test compares
    // this number with the number of publishes.
    ++frames_;
    return true;
  }
  // All the records given go into one masked frame, so a test decides what arrives together by how
  // it joins the strings.
  void Send(const std::string& records) {
    SendText(fd_.get(), MaskedBinaryFrame(AsBytes(records), 0x5a17c3e1));
  }
  int frames() const { return frames_; }

 private:
  UniqueFd fd_;
  // Takes messages of up to 64 MiB. Masks are not required here because this end reads what the
  // host sends, and the host's frames are unmasked.
  FrameReader reader_{64u << 20, /*require_mask=*/false};
  int frames_ = 0;
};

// `total_before` is the count of ring words sent before these, not a ring position, so it keeps
// growing when the ring wraps: four words a round give 0, 4, 8 and so on, past 1024.
std::string RingRecord(uint32_t total_before, const std::vector<uint32_t>& words) {
  std::string out;
  AppendRecord(out, RecordKind::kRing, total_before,
               {reinterpret_cast<const std::byte*>(words.data()), words.size() * 4});
  return out;
}
std::string TextRecord(const std::string& text) {
  std::string out;
  AppendRecord(out, RecordKind::kText, 0, AsBytes(text));
  return out;
}
std::string WordRecord(uint32_t index, uint32_t value) {
  std::string out;
  AppendWordRecord(out, index, value);
  return out;
}

// A region attached to the one connection of a listener, with the test's worker on the other end.
struct Link {
  std::unique_ptr<MirroredRegion> region;
  Worker worker;
  // Guards the lists and `ended`, which the region's callbacks fill while the test waits on `cv`.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> messages;      // as received
  std::vector<std::string> ring_at_message;  // the ring's first words when each arrived
  std::vector<std::string> ended_lines;
  bool ended = false;

  // A failed ASSERT only returns from this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void Open() {
    auto made = MirroredRegion::Create(kRegionBytes);
    ASSERT_TRUE(made.ok());
    region = std::move(made).value();
    const std::string token = NewToken();
    // Carries the accepted socket, and any bytes read along with the handshake, out of the
    // listener's callback. Both must go to Attach: the early bytes are already off the socket and
    // cannot be read from it again.
    std::promise<std::pair<UniqueFd, std::string>> connected;
    auto listener = TransportListener::Open({"/t/", token, kOrigin}, [&](UniqueFd s, std::string early) {
      connected.set_value({std::move(s), std::move(early)});
    });
    ASSERT_TRUE(listener.ok());
    ASSERT_TRUE(worker.Open((*listener)->port(), token));
    auto [socket, early] = connected.get_future().get();
    TransportEvents events;
    events.message = [this](std::string text, std::chrono::steady_clock::time_point) {
      std::string ring;
      // Samples the start of the ring while the message is being delivered, before anything else
      // happens. That snapshot lets a test check that ring words sent ahead of a text are visible
      // by the time the text arrives.
      for (size_t i = 0; i < 4; ++i) {
        const uint32_t v = std::atomic_ref<const uint32_t>(region->View()[kRingBegin + i]).load(
            std::memory_order_relaxed);
        ring += std::to_string(v) + ",";
      }
      std::lock_guard lock(mu);
      messages.push_back(std::move(text));
      ring_at_message.push_back(ring);
      cv.notify_all();
    };
    events.ended = [this](const std::string& line) {
      std::lock_guard lock(mu);
      ended_lines.push_back(line);
      ended = true;
      cv.notify_all();
    };
    // The listener is dropped when Open returns; the link lives on because the socket has been
    // moved into the region. Word 9, named here, is the one the tests let the page write, while
    // word 2 stays the host's.
    region->Attach(std::move(socket), std::move(early), {kRingBegin, kRingEnd, {9, 12}}, events);
  }
  void WaitMessages(size_t n) {
    std::unique_lock lock(mu);
    // Also wakes when the transport ends, so a broken link fails the test instead of hanging it.
    // Callers therefore have to check the count themselves afterwards.
    cv.wait(lock, [&] { return messages.size() >= n || ended; });
  }
  void WaitEnded() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended; });
  }
};

TEST(TransportListenerTest, RefusedPeersLeaveTheOneConnectionToTheTokenHolder) {
  const std::string token = NewToken();
  std::mutex mu;
  std::vector<HandshakeRefusal> refusals;
  std::promise<UniqueFd> connected;
  auto listener = TransportListener::Open(
      {"/t/", token, kOrigin},
      [&](UniqueFd s, std::string) { connected.set_value(std::move(s)); },
      [&](HandshakeRefusal why) {
        std::lock_guard lock(mu);
        refusals.push_back(why);
      });
  ASSERT_TRUE(listener.ok());
  const int port = (*listener)->port();

  // A peer that connects and says nothing holds nothing up, and is dropped after the limit.
  UniqueFd stalled = Connect(port);
  ASSERT_TRUE(stalled.valid());

  struct Case {
    const char* name;
    std::string request;
  };
  std::string wrong = token;
  // Changes one digit and keeps the length. Choosing between two letters makes sure the digit
  // really differs, whatever the random token holds there.
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  for (const Case& c : {Case{"bad token", HandshakeRequest(wrong, kOrigin)},
                        Case{"foreign origin", HandshakeRequest(token, "https://evil.example")}}) {
    SCOPED_TRACE(c.name);
    UniqueFd peer = Connect(port);
    ASSERT_TRUE(peer.valid());
    SendText(peer.get(), c.request);
    const std::string answer = ReadToEnd(peer.get());
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 ")) << answer;
    // A refusal must not give the expected token away to the peer.
    EXPECT_EQ(answer.find(token), std::string::npos);
  }

  Worker worker;
  ASSERT_TRUE(worker.Open(port, token));
  UniqueFd socket = connected.get_future().get();
  EXPECT_TRUE(socket.valid());
  EXPECT_TRUE((*listener)->connected());

  // After the one connection nobody else gets in, not even with the token.
  UniqueFd second = Connect(port);
  // Both outcomes are accepted: the connection may fail at once, or be taken and then closed. What
  // must not come back is a 101 answer.
  if (second.valid()) {
    SendText(second.get(), HandshakeRequest(token, kOrigin));
    EXPECT_FALSE(ReadToEnd(second.get()).starts_with("HTTP/1.1 101 "));
  }
  // The stalled peer is closed without an answer.
  EXPECT_EQ(ReadToEnd(stalled.get()), "");
  std::lock_guard lock(mu);
  // Exactly two refusals, in the order the peers came: neither the silent peer nor the late one
  // with the right token is reported here.
  EXPECT_EQ(refusals, (std::vector{HandshakeRefusal::kToken, HandshakeRefusal::kOrigin}));
}

// Nobody connects with the token: a peer that stalls is still dropped, by the handshake's limit.
TEST(TransportListenerTest, AStalledHandshakeIsDroppedOnItsOwn) {
  auto listener = TransportListener::Open({"/t/", NewToken(), kOrigin}, [](UniqueFd, std::string) {});
  ASSERT_TRUE(listener.ok());
  UniqueFd stalled = Connect((*listener)->port());
  ASSERT_TRUE(stalled.valid());
  // Unlike the silent peer in the test above, this one has begun a request, so the limit has to
  // cover a head that never reaches its blank line.
  SendText(stalled.get(), "GET /t/");  // half a request, then nothing
  EXPECT_EQ(ReadToEnd(stalled.get()), "");
  EXPECT_FALSE((*listener)->connected());
}

// Stores made before Attach must reach the page in an order that keeps their meaning. Word 2 is
// set to 1, bytes are written, then word 2 is set to 2. A page that sees the 2 must already have
// the bytes, so the merged store has to take the later place, not the earlier one.
TEST(MirroredRegionTest, ANewDocumentSeesTheHeaderFirstThenCoalescedStoresInOrder) {
  auto made = MirroredRegion::Create(kRegionBytes);
  ASSERT_TRUE(made.ok());
  auto& region = **made;
  // Published before the transport is up: queued for it.
  region.StoreWord(2, 1);
  region.Publish();
  const std::string bytes = "abcd";
  region.WriteBytes(8000, AsBytes(bytes));
  region.StoreWord(2, 2);
  region.StoreWord(8, 7);
  region.Publish();
  region.StoreWord(2, 3);  // not published: stays in the host's hands
  EXPECT_EQ(region.View()[2], 3u);

  const std::string token = NewToken();
  std::promise<std::pair<UniqueFd, std::string>> connected;
  auto listener = TransportListener::Open({"/t/", token, kOrigin}, [&](UniqueFd s, std::string e) {
    connected.set_value({std::move(s), std::move(e)});
  });
  ASSERT_TRUE(listener.ok());
  Worker worker;
  ASSERT_TRUE(worker.Open((*listener)->port(), token));
  auto [socket, early] = connected.get_future().get();
  region.Attach(std::move(socket), early, {kRingBegin, kRingEnd, {9, 12}}, {});

  std::vector<Worker::Got> got;
  ASSERT_TRUE(worker.NextFrame(got));
  // The header, the bytes, word 2 and word 8. A fifth record would mean that the first store of
  // word 2 was sent after all, or that the unpublished 3 had leaked out.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, RecordKind::kHeader);
  ASSERT_EQ(got[0].payload.size(), MirroredRegion::kHeaderBytes);
  // The first store of word 2 gave way to the second, which stays after the bytes before it.
  EXPECT_EQ(got[1].kind, RecordKind::kBytes);
  EXPECT_EQ(got[1].argument, 8000u);
  EXPECT_EQ(got[1].payload, "abcd");
  EXPECT_EQ(got[2].kind, RecordKind::kWord);
  EXPECT_EQ(got[2].argument, 2u);
  EXPECT_EQ(got[2].Word(), 2u);
  EXPECT_EQ(got[3].argument, 8u);
  EXPECT_EQ(got[3].Word(), 7u);

  // A message posted after a publish comes after its changes.
  region.Publish();
  ASSERT_TRUE(region.PostText("{\"reply\":1}"));
  ASSERT_TRUE(worker.NextFrame(got));
  std::vector<RecordKind> kinds;
  for (const auto& g : got) kinds.push_back(g.kind);
  // The word and the text may share a frame or come in two, so kinds are gathered until the text
  // shows up. Only their order is checked, not how they were split.
  while (kinds.back() != RecordKind::kText) {
    ASSERT_TRUE(worker.NextFrame(got));
    for (const auto& g : got) kinds.push_back(g.kind);
  }
  EXPECT_EQ(kinds, (std::vector{RecordKind::kWord, RecordKind::kText}));
  region.Detach();
  // Once detached there is nobody to send to, and the caller learns it from the result.
  EXPECT_FALSE(region.PostText("{}"));
}

TEST(MirroredRegionTest, ManyPublishesOfOneWordSendFewFramesAndEndOnTheLast) {
  Link link;
  ASSERT_NO_FATAL_FAILURE(link.Open());
  std::vector<Worker::Got> got;
  ASSERT_TRUE(link.worker.NextFrame(got));  // the header
  constexpr uint32_t kPublishes = 100000;
  // Reads alongside the publishing loop, so the socket is drained while stores are still being
  // made. It stops at the final value, or when the connection ends, in which case the comparison
  // below fails.
  auto reader = std::async(std::launch::async, [&] {
    uint32_t last = 0;
    std::vector<Worker::Got> frame;
    while (last != kPublishes && link.worker.NextFrame(frame)) {
      for (const auto& g : frame) {
        EXPECT_EQ(g.kind, RecordKind::kWord);
        // Values may be skipped but must rise: 1, 5, 9 passes, while a repeated or older value
        // does not.
        EXPECT_GT(g.Word(), last);  // never a stale value after a newer one
        last = g.Word();
      }
    }
    return last;
  });
  for (uint32_t i = 1; i <= kPublishes; ++i) {
    link.region->StoreWord(2, i);
    link.region->Publish();
  }
  EXPECT_EQ(reader.get(), kPublishes);
  // Read only after the reader has finished, so the counter is no longer changing. Fewer frames
  // than publishes shows that stores were merged on the way.
  EXPECT_LT(link.worker.frames(), static_cast<int>(kPublishes));
}

TEST(MirroredRegionTest, RingWordsAreInTheViewBeforeTheirFlushAndPageWordsWakeWaiters) {
  Link link;
  ASSERT_NO_FATAL_FAILURE(link.Open());
  constexpr uint32_t kRounds = 10000;
  // Rounds of four words, wrapping the 1024-word ring many times; each flush sees its own words.
  std::string batch;
  for (uint32_t round = 0; round < kRounds; ++round) {
    std::vector<uint32_t> words(4, round);
    // The text holds the word total after its round, so round 0 says 4 and round 1 says 8. It
    // directly follows its ring words in the same frame, which is the order under test.
    batch += RingRecord(round * 4, words) + TextRecord(std::to_string(round * 4 + 4));
    // Sends 64 rounds a frame. 10000 is not a multiple of 64, so the second condition is needed to
    // send the last 16 rounds.
    if (round % 64 == 63 || round + 1 == kRounds) {
      link.worker.Send(batch);
      batch.clear();
    }
  }
  // Words of a round land at ring positions (round*4) % 1024: the first four are round%256==0's.
  link.WaitMessages(kRounds);
  {
    std::lock_guard lock(link.mu);
    ASSERT_EQ(link.messages.size(), kRounds);
    for (uint32_t round = 0; round < kRounds; ++round) {
      ASSERT_EQ(link.messages[round], std::to_string(round * 4 + 4));
      if (round % 256 == 0) {
        const std::string r = std::to_string(round);
        ASSERT_EQ(link.ring_at_message[round], r + "," + r + "," + r + "," + r + ",") << round;
      }
    }
  }
  // A deadline this far off means that only the page's word can end the wait in any sensible time.
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  // Nothing orders this thread against the wait below, so 77 is expected whether the frame lands
  // before the wait starts or during it.
  std::thread page([&] { link.worker.Send(WordRecord(9, 77)); });
  EXPECT_EQ(link.region->WaitWordChange(9, 0, later), 77u);
  page.join();
  EXPECT_EQ(link.region->LoadWord(9), 77u);
  EXPECT_TRUE(link.ended_lines.empty());
}

TEST(MirroredRegionTest, APageBreakingTheRulesEndsTheTransportWithOneLine) {
  struct Case {
    const char* name;
    std::string frame;  // as sent, masked unless the case says otherwise
    bool masked;
    std::string_view why;
  };
  // Cuts the record after its kind and argument: 8 bytes, where a head needs 12.
  std::string head_only = WordRecord(9, 1).substr(0, 8);
  // Each frame breaks one rule. In the gap case the first record brings the total to 1 and the
  // next claims 5. The overlong case has 1025 words for a ring of 1024. The index 1 << 30 is
  // chosen because its byte offset, four times as much, is 2^32 and would wrap to 0 in 32-bit
  // arithmetic.
  const Case cases[] = {
      {"ring gap", RingRecord(0, {1}) + RingRecord(5, {1}), true, msg::kRingGap},
      {"ring longer than the ring", RingRecord(0, std::vector<uint32_t>(kRingEnd - kRingBegin + 1)), true,
       msg::kRingTooLong},
      {"host's word", WordRecord(2, 5), true, msg::kForeignWord},
      {"word beyond the region", WordRecord(1u << 30, 5), true, msg::kForeignWord},
      {"cut record", head_only, true, msg::kBadRecord},
      {"unmasked frame", RingRecord(0, {1}), false, msg::kBadFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A violation ends the transport for good, so every case needs a link of its own.
    Link link;
    ASSERT_NO_FATAL_FAILURE(link.Open());
    if (c.masked) {
      link.worker.Send(c.frame);
    } else {
      // The records inside are valid, so the lack of a mask is the only thing wrong with this
      // frame.
      std::string frame;
      AppendBinaryFrame(frame, AsBytes(c.frame));
      SendText(link.worker.fd(), frame);
    }
    link.WaitEnded();
    std::lock_guard lock(link.mu);
    // Comparing the whole list also proves that the end is reported once, not once per bad record.
    EXPECT_EQ(link.ended_lines, std::vector<std::string>{msg::Violation(c.why)});
    EXPECT_TRUE(link.ended_lines[0].starts_with("[host] wire: "));
    // Word 2 belongs to the host and was never stored here; a 5 would mean the page's write got
    // through before it was refused.
    EXPECT_EQ(link.region->View()[2], 0u);
    EXPECT_FALSE(link.region->attached());
  }
}

}  // namespace
}  // namespace zplatform::browser::shared
