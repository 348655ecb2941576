#include "host/src/presentation/pacing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "host/src/presentation/present_stats.h"
#include "host/src/presentation/vblank_clock.h"

namespace zantrel_host::presentation {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kS = 1'000 * kMs;
constexpr int64_t kP = 16'666'667;  // 60 Hz
constexpr int64_t kV = 100 * kS;    // the last vblank the clock published

class PacerTest : public ::testing::Test {
 protected:
  PacerTest() {
    cells_.last_vblank = kV;
    cells_.period = kP;
  }

  // Unpaced frames whose GPU work ends `cost` after their tick.
  void AddFrames(int count, int64_t cost) {
    for (int i = 0; i < count; ++i) {
      stats_.RecordFrame(nullptr, frame_time_, frame_time_ + kMs, frame_time_ + cost, 0);
      frame_time_ += kP;
    }
  }
  // One more frame that the records count as a miss (its target lies far behind its vblank); its
  // cost is 8 ms like the others.
  void AddMiss() {
    stats_.RecordFrame(&cells_, frame_time_, frame_time_ + kMs, frame_time_ + 8 * kMs, /*target=*/1);
    frame_time_ += kP;
  }
  PaceAdvice Decide(int64_t now) { return pacer_.Decide(now, &cells_, stats_); }
  // A decide and take at `now`: gives the target.
  int64_t Cycle(int64_t now) {
    Decide(now);
    return pacer_.TakeDecision(now);
  }

  VblankCells cells_;
  PresentStats stats_{true};
  Pacer pacer_{true, 2 * kMs};
  int64_t frame_time_ = kS;
};

TEST_F(PacerTest, NoVblankPeriodMeansNoDecision) {
  AddFrames(32, 8 * kMs);
  cells_.period = 0;
  const PaceAdvice advice = Decide(kV);
  EXPECT_FALSE(advice.wait);
  EXPECT_FALSE(pacer_.has_pending_decision());
  EXPECT_EQ(pacer_.TakeDecision(kV), 0);
  EXPECT_EQ(pacer_.undelayed(), 0u);

  EXPECT_FALSE(pacer_.Decide(kV, nullptr, stats_).wait);
  EXPECT_FALSE(pacer_.has_pending_decision());
}

TEST_F(PacerTest, TooFewCostSamplesPresentNow) {
  AddFrames(7, 8 * kMs);
  stats_.RecordFrame(nullptr, 0, kS, kS, 0);  // no tick: no sample
  const PaceAdvice advice = Decide(kV + kMs);
  EXPECT_FALSE(advice.wait);
  EXPECT_EQ(advice.wait_until, kV + kMs);
  EXPECT_EQ(pacer_.TakeDecision(kV + 2 * kMs), 0);
  EXPECT_EQ(pacer_.undelayed(), 1u);
  EXPECT_EQ(pacer_.delay_samples(), 0u);
}

TEST_F(PacerTest, AimsAtTheVblankAndCreepsTheLeadDown) {
  AddFrames(32, 8 * kMs);
  // Margin 2 + p90 8: the lead jumps to 10.5 ms; cost and lead vblank are both V + P.
  const PaceAdvice first = Decide(kV + 3 * kMs);
  EXPECT_EQ(pacer_.lead(), 10'500'000);
  EXPECT_TRUE(first.wait);
  EXPECT_EQ(first.wait_until, kV + kP - 10'500'000);
  // The pending decision stands however often the loop asks, and however late.
  EXPECT_EQ(Decide(kV + 4 * kMs).wait_until, first.wait_until);
  const PaceAdvice late = Decide(first.wait_until + 1);
  EXPECT_FALSE(late.wait);
  EXPECT_EQ(late.wait_until, first.wait_until);

  EXPECT_EQ(pacer_.TakeDecision(first.wait_until + 100'000), kV + kP);

  // Same costs: the lead creeps to max(10, 10.5 - 0.02). The lead vblank is still V + P, the
  // previous target, so this frame aims one vblank later.
  const PaceAdvice second = Decide(kV + kMs);
  EXPECT_EQ(pacer_.lead(), 10'480'000);
  EXPECT_TRUE(second.wait);
  EXPECT_EQ(second.wait_until, kV + 2 * kP - 10'480'000);
  EXPECT_EQ(pacer_.TakeDecision(second.wait_until), kV + 2 * kP);

  // 0.02 ms per decision down to what is needed (10 ms), and no further.
  int64_t now = kV + kP + kMs;
  for (int i = 0; i < 10; ++i) Cycle(now += kP);
  EXPECT_EQ(pacer_.lead(), 10'480'000 - 10 * 20'000);
  for (int i = 0; i < 30; ++i) Cycle(now += kP);
  EXPECT_EQ(pacer_.lead(), 10 * kMs);

  // Dearer frames make it jump up again, with 0.5 ms to spare.
  AddFrames(32, 9 * kMs);
  Cycle(now += kP);
  EXPECT_EQ(pacer_.lead(), 11'500'000);
}

TEST_F(PacerTest, ADecisionWhoseStartIsNowDoesNotWait) {
  AddFrames(32, 8 * kMs);
  const int64_t now = kV + kP - 10'500'000;  // now + lead is exactly the next vblank
  const PaceAdvice advice = Decide(now);
  EXPECT_FALSE(advice.wait);
  EXPECT_EQ(advice.wait_until, now);
  EXPECT_EQ(pacer_.TakeDecision(now), kV + kP) << "still aimed, so a paced frame";
  EXPECT_EQ(pacer_.delay_samples(), 1u);
  EXPECT_EQ(pacer_.undelayed(), 0u);
}

TEST_F(PacerTest, PresentNowCases) {
  struct Case {
    const char* name;
    int64_t cost;
    int64_t now;
  };
  const std::vector<Case> cases = {
      // margin 2 + 15 = 17 needed: the lead of 17.5 ms is longer than a refresh.
      {"lead longer than a period", 15 * kMs, kV + kMs},
      // p90 5 ms, lead 7.5 ms at V + 10 ms: cost vblank V + P, lead vblank V + 2P.
      {"lead would cost an extra refresh", 5 * kMs, kV + 10 * kMs},
  };
  for (const Case& c : cases) {
    PresentStats stats(true);
    Pacer pacer(true, 2 * kMs);
    for (int i = 0; i < 32; ++i) stats.RecordFrame(nullptr, kS, kS + kMs, kS + c.cost, 0);
    const PaceAdvice advice = pacer.Decide(c.now, &cells_, stats);
    EXPECT_FALSE(advice.wait) << c.name;
    EXPECT_EQ(advice.wait_until, c.now) << c.name;
    EXPECT_EQ(pacer.TakeDecision(c.now), 0) << c.name;
    EXPECT_EQ(pacer.undelayed(), 1u) << c.name;
  }
}

TEST_F(PacerTest, FourMissesWithinTwoSecondsHoldPacingForFifteen) {
  AddFrames(32, 8 * kMs);
  const int64_t t0 = kV + 50 * kS;
  for (int i = 0; i < 4; ++i) {
    AddMiss();
    const int64_t now = t0 + i * 500 * kMs;
    Cycle(now);
    EXPECT_EQ(pacer_.last_seen_misses(), static_cast<uint64_t>(i + 1));
  }
  const int64_t fourth = t0 + 1'500 * kMs;
  EXPECT_EQ(pacer_.backoffs(), 1u);
  EXPECT_EQ(pacer_.hold_until(), fourth + 15 * kS);
  EXPECT_EQ(pacer_.lead(), 0);
  EXPECT_EQ(pacer_.margin(), 6 * kMs);

  const uint64_t undelayed = pacer_.undelayed();
  EXPECT_EQ(Cycle(fourth + kS), 0);
  EXPECT_EQ(Cycle(fourth + 15 * kS - 1), 0);
  EXPECT_EQ(pacer_.undelayed(), undelayed + 2);
  EXPECT_NE(Cycle(fourth + 15 * kS), 0) << "pacing resumes when the hold ends";
}

TEST_F(PacerTest, MissesSpreadOutOnlyWidenTheMarginUpToHalfAPeriod) {
  AddFrames(32, 8 * kMs);
  const int64_t t0 = kV + 50 * kS;
  for (int i = 0; i < 4; ++i) {
    AddMiss();
    Cycle(t0 + i * 3 * kS);
    EXPECT_EQ(pacer_.margin(), (3 + i) * kMs);
  }
  EXPECT_EQ(pacer_.backoffs(), 0u);
  EXPECT_EQ(pacer_.hold_until(), 0);

  // Several misses seen at once count as one.
  AddMiss();
  AddMiss();
  Cycle(t0 + 12 * kS);
  EXPECT_EQ(pacer_.margin(), 7 * kMs);
  EXPECT_EQ(pacer_.last_seen_misses(), 6u);

  for (int i = 5; i < 9; ++i) {
    AddMiss();
    Cycle(t0 + i * 3 * kS);
  }
  EXPECT_EQ(pacer_.margin(), kP / 2);
}

TEST_F(PacerTest, QuietSpellsNarrowTheMarginBackToBase) {
  AddFrames(32, 8 * kMs);
  const int64_t t0 = kV + 50 * kS;
  for (int i = 0; i < 3; ++i) {
    AddMiss();
    Cycle(t0 + i * 3 * kS);
  }
  const int64_t last_change = t0 + 6 * kS;
  ASSERT_EQ(pacer_.margin(), 5 * kMs);

  Cycle(last_change + 10 * kS);
  EXPECT_EQ(pacer_.margin(), 5 * kMs) << "exactly 10 s is not more than 10 s";
  Cycle(last_change + 10 * kS + 1);
  EXPECT_EQ(pacer_.margin(), 4'750'000);
  Cycle(last_change + 15 * kS);
  EXPECT_EQ(pacer_.margin(), 4'750'000);
  Cycle(last_change + 20 * kS + 2);
  EXPECT_EQ(pacer_.margin(), 4'500'000);

  int64_t now = last_change + 20 * kS + 2;
  for (int i = 0; i < 20; ++i) Cycle(now += 10 * kS + 1);
  EXPECT_EQ(pacer_.margin(), 2 * kMs);
}

TEST_F(PacerTest, AMissNeverTakesTheMarginBelowItsBase) {
  // A base above half a period (8.33 ms at 60 Hz) stays the floor.
  Pacer pacer(true, 10 * kMs);
  AddFrames(32, 8 * kMs);
  AddMiss();
  pacer.Decide(kV, &cells_, stats_);
  EXPECT_EQ(pacer.margin(), 10 * kMs);
}

TEST_F(PacerTest, ResetForgetsTheDecisionTargetAndLeadOnly) {
  AddFrames(32, 8 * kMs);
  AddMiss();
  Cycle(kV + 3 * kMs);
  Decide(kV + kP + 3 * kMs);
  ASSERT_TRUE(pacer_.has_pending_decision());
  const int64_t margin = pacer_.margin();
  pacer_.Reset();
  EXPECT_FALSE(pacer_.has_pending_decision());
  EXPECT_EQ(pacer_.lead(), 0);
  EXPECT_EQ(pacer_.margin(), margin);
  EXPECT_EQ(pacer_.last_seen_misses(), 1u);
  EXPECT_EQ(pacer_.delay_samples(), 1u);
  EXPECT_EQ(pacer_.TakeDecision(kV), 0);
  // Without the previous target the next frame may aim at V + P again.
  EXPECT_EQ(Cycle(kV + 3 * kMs), kV + kP);
}

TEST_F(PacerTest, SampleListsStopAt65536WhileCountingGoesOn) {
  AddFrames(32, 8 * kMs);
  int64_t now = kV + 3 * kMs;
  for (size_t i = 0; i < Pacer::kSampleCapacity + 10; ++i) {
    ASSERT_NE(Cycle(now), 0);
    now += kP;
  }
  EXPECT_EQ(pacer_.delay_samples(), Pacer::kSampleCapacity);
  PresentStats no_costs(true);
  pacer_.Decide(now, &cells_, no_costs);
  pacer_.TakeDecision(now);
  EXPECT_EQ(pacer_.undelayed(), 1u);
  EXPECT_EQ(pacer_.Report(false)["paced"], Pacer::kSampleCapacity);
}

TEST_F(PacerTest, ReportGolden) {
  EXPECT_EQ(pacer_.Report(false).dump(),
            R"({"on":true,"paced":0,"undelayed":0,"marginMs":2.0,"leadMs":0.0,"backoffs":0,"misses":0,)"
            R"("delayMs":{"median":null,"p95":null},"grantLateMs":{"median":null,"p95":null}})");

  AddFrames(32, 8 * kMs);
  const PaceAdvice advice = Decide(kV + 3 * kMs);
  pacer_.TakeDecision(advice.wait_until + 100'000);  // granted 0.1 ms late
  PresentStats no_costs(true);
  pacer_.Decide(kV + 5 * kS, &cells_, no_costs);
  pacer_.TakeDecision(kV + 5 * kS);
  pacer_.set_enabled(false);
  // The delay: from V + 3 ms to V + P - 10.5 ms, 3.1667 ms.
  const char* expected =
      R"({"on":false,"paced":1,"undelayed":1,"marginMs":2.0,"leadMs":10.5,"backoffs":0,"misses":0,)"
      R"("delayMs":{"median":3.17,"p95":3.17},"grantLateMs":{"median":0.1,"p95":0.1}})";
  EXPECT_EQ(pacer_.Report(true).dump(), expected);
  EXPECT_EQ(pacer_.Report(false).dump(),
            R"({"on":false,"paced":0,"undelayed":0,"marginMs":2.0,"leadMs":10.5,"backoffs":0,"misses":0,)"
            R"("delayMs":{"median":null,"p95":null},"grantLateMs":{"median":null,"p95":null}})");
}

TEST(PaceMargin, ParsesTheVariable) {
  struct Case {
    const char* text;
    double ms;
  };
  const std::vector<Case> cases = {
      {nullptr, 2.0}, {"1.5", 1.5},  {"-3", 0.0},  {"abc", 2.0}, {"", 2.0},  {"nan", 0.0},
      {"+4", 4.0},    {" 3", 2.0},   {"3 ", 2.0},  {"1e1", 10.0}, {"0", 0.0}, {"++1", 2.0},
      {"2.5ms", 2.0}, {"\xff", 2.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsePaceMarginMs(c.text), c.ms) << (c.text ? c.text : "(unset)");
  }
  EXPECT_EQ(ParsePaceMarginMs("inf"), std::numeric_limits<double>::infinity());
}

TEST(PaceMargin, ComesFromTheEnvironment) {
  ASSERT_EQ(setenv(kPaceMarginEnv, "1.25", 1), 0);
  const Pacer pacer = Pacer::FromEnvironment(false);
  unsetenv(kPaceMarginEnv);
  EXPECT_EQ(pacer.base_margin(), 1'250'000);
  EXPECT_EQ(pacer.margin(), 1'250'000);
  EXPECT_FALSE(pacer.enabled());
  EXPECT_EQ(Pacer::FromEnvironment(true).base_margin(), 2 * kMs);
}

}  // namespace
}  // namespace zantrel_host::presentation
