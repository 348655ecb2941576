/*
 * Drives FrameQueue through scripted lists of presents and vblanks with made-up times, so no
 * display, clock or thread takes part. Each scenario starts with a fresh queue. The number of
 * retired frames is compared after every step, and the counters, statistics and queue length once
 * the steps are done.
 */
#include "platform/present/frame_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zpresent {
namespace {

// One step of a scenario: a present (sync interval, tearing) or a vblank, and how many frames
// leave the queue because of it.
struct Step {
  enum Kind { kPresent, kVblank } kind;
  uint32_t sync_interval = 0;
  bool tearing = false;
  uint32_t retired = 0;
};

// The default of 0 fits because a present without tearing is only queued; its frame is counted as
// retired by a later vblank.
Step P(uint32_t sync, uint32_t retired = 0) { return {Step::kPresent, sync, false, retired}; }
Step Tear(uint32_t retired) { return {Step::kPresent, 0, true, retired}; }
Step V(uint32_t retired) { return {Step::kVblank, 0, false, retired}; }

struct Scenario {
  std::string name;
  std::vector<Step> steps;
  // Expected statistics afterwards: the newest frame shown, the vblank it was shown at and when.
  uint32_t shown_count;
  uint32_t shown_refresh;
  int64_t shown_at;
  size_t queued;
};

// Presents happen at 1000 + step index, vblanks at 100 * (vblank number).
TEST(FrameQueueTest, RetiresFramesAsAFlipModelSwapchainDoes) {
  // With sync interval 2, vblank 1 shows frame 1 at once because nothing was shown before. At
  // vblank 2 only 2 - 1 = 1 refresh has passed, so nothing leaves; at vblank 3 the difference is 2
  // and frame 2 is shown at time 300. In the first tearing scenario the present is step 2, hence
  // time 1002, and it retires one queued frame plus itself.
  const std::vector<Scenario> scenarios = {
      {"nothing shown before the first vblank", {P(1), P(1)}, 0, 0, 0, 2},
      {"fifo: one frame per vblank, oldest first",
       {P(1), P(1), P(1), V(1), V(1)}, 2, 2, 200, 1},
      {"fifo: a vblank with nothing queued retires nothing", {V(0), P(1), V(1), V(0)}, 1, 2, 200, 0},
      {"sync interval 2 keeps each frame for two vblanks",
       {P(2), P(2), V(1), V(0), V(1)}, 2, 3, 300, 0},
      {"mailbox: the newest frame replaces the queued ones at the vblank",
       {P(0), P(0), P(0), V(3)}, 3, 1, 100, 0},
      {"mailbox: one frame per vblank when the caller keeps pace",
       {P(0), V(1), P(0), V(1)}, 2, 2, 200, 0},
      {"tearing: shown at once, retiring itself and what was queued",
       {V(0), P(1), Tear(2)}, 2, 1, 1002, 0},
      {"tearing with nothing queued retires only itself", {Tear(1), Tear(1)}, 2, 0, 1001, 0},
  };
  for (const Scenario& s : scenarios) {
    FrameQueue queue;
    int64_t vblanks = 0;
    uint32_t presents = 0;
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const Step& step = s.steps[i];
      if (step.kind == Step::kPresent) {
        const auto presented =
            queue.Present(step.sync_interval, step.tearing, 1000 + static_cast<int64_t>(i));
        // Present counts start at 1 and rise by one per present, tearing or not.
        EXPECT_EQ(presented.present_count, ++presents) << s.name << " step " << i;
        EXPECT_EQ(presented.retired, step.retired) << s.name << " step " << i;
      } else {
        // The increment comes first, so the first vblank is at 100, matching refresh count 1.
        EXPECT_EQ(queue.Vblank(100 * ++vblanks), step.retired) << s.name << " step " << i;
      }
    }
    EXPECT_EQ(queue.last_present_count(), presents) << s.name;
    EXPECT_EQ(queue.statistics().present_count, s.shown_count) << s.name;
    EXPECT_EQ(queue.statistics().present_refresh_count, s.shown_refresh) << s.name;
    EXPECT_EQ(queue.statistics().sync_qpc_time, s.shown_at) << s.name;
    EXPECT_EQ(queue.queued(), s.queued) << s.name;
    EXPECT_EQ(queue.refresh_count(), static_cast<uint32_t>(vblanks)) << s.name;
  }
}

}  // namespace
}  // namespace zpresent
