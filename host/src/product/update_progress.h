// The download's progress as the launcher and the page see it: measured from the package files
// in the packages folder (at most every 200 ms), not from the client's percentages, which only
// tell whether the client still works through delta packages or fell back to the full one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/src/product/update_state.h"
#include "platform/clock/clock.h"

namespace zantrel_host {

// One package file of a download.
struct UpdatePackage {
  std::string file;
  uint64_t size = 0;
};

// The receiving end of the client's progress messages (whole percentages).
class ProgressReceiver {
 public:
  enum class Outcome { kMessage, kTimeout, kClosed };
  struct Received {
    Outcome outcome = Outcome::kTimeout;
    int pct = 0;
  };
  virtual ~ProgressReceiver() = default;
  // The next message, waiting at most `max_wait` ticks; kClosed once the sending end closed and
  // every message sent before was received.
  virtual Received Receive(int64_t max_wait) = 0;
};

// The channel between the client's progress callback on "update" and "update-progress".
class ProgressChannel final : public ProgressReceiver {
 public:
  void Send(int pct);
  // The end signal: the receiver ends once it has taken what was sent.
  void Close();
  Received Receive(int64_t max_wait) override;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<int> messages_;  // guarded by mu_
  bool closed_ = false;       // guarded by mu_
};

// What the client reports while it works through `delta_count` delta packages: i * 70 / n for
// each, then 70 and 100. Empty for none.
std::vector<int> ExpectedDeltaProgress(size_t delta_count);

// Bytes of `packages` on disk: each file in `packages_dir`, else its "partial" file, else 0,
// capped at the package's size. 0 without a packages folder.
uint64_t MeasurePackages(const std::vector<UpdatePackage>& packages,
                         const std::optional<std::filesystem::path>& packages_dir);

// The body of "update-progress": runs until the channel closes, writing total, got, rate and pct
// to `state`. `packages` is the download's package list, `full` the release's full package.
void update_progress_main(ProgressReceiver& receiver, std::vector<UpdatePackage> packages,
                          const UpdatePackage& full,
                          const std::optional<std::filesystem::path>& packages_dir,
                          UpdateState& state, zplatform::Clock& clock);

}  // namespace zantrel_host
