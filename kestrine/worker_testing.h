// Helpers of the device-machinery tests: the script side of a device recorded, a gate job that
// holds the device thread, and results that arrive on another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kestrine/error_sink.h"
#include "kestrine/worker.h"
#include "kestrine/worker_tasks.h"

namespace kestrine::testing {

// What the error sink handed to script, in order.
struct ScriptSide {
  std::vector<GPUError> uncaptured;
  std::vector<LostReason> lost;
};

class RecordingTarget final : public DeviceEventTarget {
 public:
  explicit RecordingTarget(ScriptSide* side) : side_(side) {}
  void DispatchUncapturedError(GPUError error) override {
    side_->uncaptured.push_back(std::move(error));
  }

 private:
  ScriptSide* side_;
};

class RecordingResolver final : public LostPromiseResolver {
 public:
  explicit RecordingResolver(ScriptSide* side) : side_(side) {}
  void Resolve(LostReason reason) override { side_->lost.push_back(reason); }

 private:
  ScriptSide* side_;
};

// Holds the device thread inside a job until opened (by the test or after a delay, from a
// thread of its own, so a test can block in a wait that only the open ends).
class Gate {
 public:
  Gate() : state_(std::make_shared<State>()) {}
  ~Gate() {
    Open();
    if (opener_.joinable()) opener_.join();
  }

  JobFn Job() const {
    return [state = state_]() -> std::optional<GPUError> {
      state->WaitOpen();
      return std::nullopt;
    };
  }
  void Open() { state_->Open(); }
  void OpenAfter(std::chrono::milliseconds delay) {
    opener_ = std::jthread([state = state_, delay] {
      state->WaitOpenFor(delay);
      state->Open();
    });
  }
  bool is_open() const { return state_->IsOpen(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void WaitOpen() {
      std::unique_lock lock(mutex);
      cv.wait(lock, [this] { return open; });
    }
    // Returns early when the gate is opened meanwhile.
    void WaitOpenFor(std::chrono::milliseconds delay) {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, delay, [this] { return open; });
    }
    void Open() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      cv.notify_all();
    }
    bool IsOpen() {
      std::lock_guard lock(mutex);
      return open;
    }
  };
  std::shared_ptr<State> state_;
  std::jthread opener_;
};

// A result that arrives on another thread.
template <typename T>
class Settled {
 public:
  OnceFunction<void(T)> Sink() {
    return [state = state_](T value) {
      {
        std::lock_guard lock(state->mutex);
        state->value = std::move(value);
        state->thread = std::this_thread::get_id();
      }
      state->cv.notify_all();
    };
  }
  // Waits without a time limit: a hang is the failure.
  const T& Wait() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [this] { return state_->value.has_value(); });
    return *state_->value;
  }
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }
  std::thread::id thread() const {
    std::lock_guard lock(state_->mutex);
    return state_->thread;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    std::thread::id thread;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A job that fails with `error`.
inline JobFn Failing(GPUError error) {
  return [error = std::move(error)]() -> std::optional<GPUError> { return error; };
}

}  // namespace kestrine::testing
