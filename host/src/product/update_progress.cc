/*
 * Turns the sizes of package files on disk into the total, byte count, rate and percentage in the
 * shared update state while a client downloads on another thread. The client's side puts
 * percentages into a locked queue, and the progress loop takes them with a time limit, so it also
 * measures when none arrive. The percentages are only compared with the sequence a delta download
 * would report; the first mismatch switches the loop to the full package. Close has to follow the
 * last Send, because later messages are dropped.
 */
#include "host/src/product/update_progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

namespace zantrel_host {
namespace {

// Messages are awaited this long, so the files are measured even while the client is quiet.
constexpr int64_t kMessageWait = zplatform::kClockFrequency / 4;
// The files are measured at most this often, however often the client reports.
constexpr int64_t kMeasureInterval = zplatform::kClockFrequency / 5;
// The smoothing's time constant in seconds: the launcher's figure does not jump.
constexpr double kRateTimeConstant = 1.5;

// A file that is missing or vanishes between the calls counts as 0. On failure file_size returns
// the largest value, which must not reach the sum.
uint64_t SizeOnDisk(const std::filesystem::path& path) {
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

bool Exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The length alone does not decide it: a single delta package is also a list of one.
bool IsFullAlone(const std::vector<UpdatePackage>& packages, const UpdatePackage& full) {
  return packages.size() == 1 && packages[0].file == full.file && packages[0].size == full.size;
}

// Rounds down, so 999 of 1000 gives 99 and 100 means every byte is there. The product is taken in
// 128 bits because got * 100 can overflow 64.
int16_t Percent(uint64_t got, uint64_t total) {
  if (total == 0) return 0;
  const unsigned __int128 pct = static_cast<unsigned __int128>(got) * 100 / total;
  return static_cast<int16_t>(std::min<unsigned __int128>(pct, INT16_MAX));
}

}  // namespace

void ProgressChannel::Send(int pct) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    messages_.push_back(pct);
  }
  // Notified after the lock is released, so the woken receiver does not run straight into it.
  changed_.notify_one();
}

void ProgressChannel::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

ProgressReceiver::Received ProgressChannel::Receive(int64_t max_wait) {
  std::unique_lock lock(mu_);
  // The factor is a whole number, so the conversion is exact only if the clock frequency divides
  // 1,000,000,000. The predicate also catches a message sent before the wait began.
  changed_.wait_for(lock, std::chrono::nanoseconds(max_wait * (1'000'000'000 / zplatform::kClockFrequency)),
                    [&] { return closed_ || !messages_.empty(); });
  // The queue is looked at before closed_, so what was sent before Close is still delivered.
  if (!messages_.empty()) {
    const int pct = messages_.front();
    messages_.pop_front();
    return {Outcome::kMessage, pct};
  }
  return {closed_ ? Outcome::kClosed : Outcome::kTimeout, 0};
}

std::vector<int> ExpectedDeltaProgress(size_t delta_count) {
  std::vector<int> expected;
  if (delta_count == 0) return expected;
  for (size_t i = 0; i < delta_count; ++i) {
    // Cut to whole numbers: three deltas give 0, 23, 46, then 70 and 100.
    expected.push_back(static_cast<int>(static_cast<double>(i) * 70.0 /
                                        static_cast<double>(delta_count)));
  }
  expected.push_back(70);
  expected.push_back(100);
  return expected;
}

uint64_t MeasurePackages(const std::vector<UpdatePackage>& packages,
                         const std::optional<std::filesystem::path>& packages_dir) {
  if (!packages_dir) return 0;
  uint64_t got = 0;
  for (const UpdatePackage& package : packages) {
    std::filesystem::path path = *packages_dir / package.file;
    uint64_t size = 0;
    if (Exists(path)) {
      size = SizeOnDisk(path);
    } else {
      // Only the last extension is replaced: game-1.1.0.tar.xz is looked for as
      // game-1.1.0.tar.partial.
      size = SizeOnDisk(path.replace_extension("partial"));
    }
    got += std::min(size, package.size);
  }
  return got;
}

void update_progress_main(ProgressReceiver& receiver, std::vector<UpdatePackage> packages,
                          const UpdatePackage& full,
                          const std::optional<std::filesystem::path>& packages_dir,
                          UpdateState& state, zplatform::Clock& clock) {
  // Empty means there is no delta sequence to follow, either from the start or after the fallback.
  std::optional<std::vector<int>> expected;
  if (!IsFullAlone(packages, full)) expected = ExpectedDeltaProgress(packages.size());
  size_t next_expected = 0;
  std::optional<int64_t> measured_at;
  uint64_t previous_got = 0;

  for (;;) {
    const ProgressReceiver::Received received = receiver.Receive(kMessageWait);
    // Returns without a last measurement, so the state keeps the figures of the previous one.
    if (received.outcome == ProgressReceiver::Outcome::kClosed) return;
    if (received.outcome == ProgressReceiver::Outcome::kMessage && expected) {
      // With two deltas 0, 35, 70, 100 must come in this order; a message beyond the last one
      // counts as a mismatch too.
      if (next_expected < expected->size() && received.pct == (*expected)[next_expected]) {
        ++next_expected;
      } else {
        // The client left the delta sequence: it fell back to the full package.
        packages = {full};
        expected.reset();
        UpdateState::Locked record = state.Lock();
        record->total = full.size;
        record->got = 0;
        record->rate = 0;
      }
    }

    const int64_t now = clock.Now();
    // The message has been taken by now, so skipping loses nothing. It also keeps dt below above
    // zero.
    if (measured_at && now - *measured_at < kMeasureInterval) continue;
    uint64_t total = 0;
    for (const UpdatePackage& package : packages) total += package.size;
    // File work, so done before the state is locked.
    const uint64_t got = MeasurePackages(packages, packages_dir);

    UpdateState::Locked record = state.Lock();
    if (measured_at) {
      const double dt = static_cast<double>(now - *measured_at) / zplatform::kClockFrequency;
      // The count can shrink, for example after the switch to the full package; the unsigned
      // difference would then wrap around.
      const double instant =
          static_cast<double>(got > previous_got ? got - previous_got : 0) / dt;
      // A rate of 0 stands for no figure yet, so the first one is taken as it is instead of
      // climbing slowly from 0.
      if (record->rate == 0) {
        record->rate = instant;
      } else {
        // The weight grows with the time passed, so uneven intervals smooth alike. After 0.25 s it
        // is about 0.15: a rate of 1000 with an instant of 2000 becomes about 1154.
        record->rate += (instant - record->rate) * (1 - std::exp(-dt / kRateTimeConstant));
      }
    }
    if (got >= total) record->rate = 0;
    record->total = total;
    record->got = got;
    record->pct = Percent(got, total);
    measured_at = now;
    previous_got = got;
  }
}

}  // namespace zantrel_host
