#include "host/src/upscale/reflex_markers.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zantrel_host {
namespace {

// The driver's marker function: records each marker with its token.
std::mutex sent_mutex;
std::vector<std::pair<uint32_t, const ZvSlFrameToken*>> sent;  // guarded by sent_mutex

ZvSlResult RecordMarker(uint32_t marker, const ZvSlFrameToken* token) {
  std::lock_guard lock(sent_mutex);
  sent.emplace_back(marker, token);
  return 0;
}

std::vector<std::pair<uint32_t, const ZvSlFrameToken*>> TakeSent() {
  std::lock_guard lock(sent_mutex);
  return std::exchange(sent, {});
}

std::array<int, 64> token_storage;
const ZvSlFrameToken* Token(size_t i) {
  return reinterpret_cast<const ZvSlFrameToken*>(&token_storage[i % token_storage.size()]);
}

class ReflexMarkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PublishFrameToken(nullptr);  // nothing owed from an earlier test
    (void)TakeSent();
  }
};

TEST_F(ReflexMarkersTest, ThreeSubmitsFromThreeThreadsSendOneAndTwoOncePerFrame) {
  // Many frames, so that the three threads really meet at the exchange now and then.
  for (size_t frame = 0; frame < 64; ++frame) {
    ArmFrameMarkers(RecordMarker, Token(frame));
    std::atomic<bool> go{false};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 3; ++t) {
      submitters.emplace_back([&go] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        SubmitMarkersOnce();
      });
    }
    go.store(true, std::memory_order_release);
    for (std::thread& submitter : submitters) submitter.join();
    SubmitMarkersOnce();  // a later submit of the same frame
    const auto frame_sent = TakeSent();
    ASSERT_EQ(frame_sent.size(), 2u) << "frame " << frame;
    EXPECT_EQ(frame_sent[0], std::make_pair(1u, Token(frame)));
    EXPECT_EQ(frame_sent[1], std::make_pair(2u, Token(frame)));
  }
}

TEST_F(ReflexMarkersTest, NothingGoesOutUnlessAFrameOwesIt) {
  SubmitMarkersOnce();
  EXPECT_TRUE(TakeSent().empty()) << "no frame armed";

  ArmFrameMarkers(RecordMarker, Token(1));
  PublishFrameToken(Token(2));  // the page sends its own
  SubmitMarkersOnce();
  EXPECT_TRUE(TakeSent().empty()) << "a published token owes nothing";

  ArmFrameMarkers(RecordMarker, nullptr);
  SubmitMarkersOnce();
  EXPECT_TRUE(TakeSent().empty()) << "no token";
  ArmFrameMarkers(RecordMarker, Token(3));
  SubmitMarkersOnce();
  EXPECT_EQ(TakeSent().size(), 2u) << "the next frame owes them again";
}

// Submit threads that never stop while the main thread starts frame after frame: every frame's
// markers go out at most once, 1 always before 2, and (under ThreadSanitizer) without a race.
TEST_F(ReflexMarkersTest, FramesStartWhileDeviceThreadsSubmit) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 3; ++t) {
    submitters.emplace_back([&stop] {
      while (!stop.load(std::memory_order_acquire)) SubmitMarkersOnce();
    });
  }
  constexpr size_t kFrames = 2000;
  for (size_t frame = 0; frame < kFrames; ++frame) ArmFrameMarkers(RecordMarker, Token(frame));
  stop.store(true, std::memory_order_release);
  for (std::thread& submitter : submitters) submitter.join();
  SubmitMarkersOnce();  // the last frame's, if no thread took them yet

  size_t ones = 0;
  size_t twos = 0;
  for (const auto& [marker, token] : TakeSent()) {
    EXPECT_NE(token, nullptr);
    if (marker == 1) ++ones;
    if (marker == 2) ++twos;
    EXPECT_LE(twos, ones) << "marker 2 before its marker 1";
  }
  EXPECT_EQ(ones, twos);
  EXPECT_GE(ones, 1u);
  EXPECT_LE(ones, kFrames);
}

}  // namespace
}  // namespace zantrel_host
