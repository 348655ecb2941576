// Threads that run the blocking part of asynchronous operations. The runtime owns them: each
// is named, and all are joined when the runtime goes. They never touch script objects; they
// report through a PendingPromise, whose settlement runs on the loop thread.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zrt {

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { JoinAll(); }

  // Starts `work` (any callable, move-only ones included) on a new thread named `name` (at
  // most 15 characters are kept). Loop thread.
  template <typename F>
  void Spawn(std::string_view name, F&& work) {
    ReapFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([name = std::string(name), work = std::forward<F>(work), done]() mutable {
      NameThisThread(name);
      {
        // The work and its captures (a PendingPromise may post from its destructor) are gone
        // before the thread counts as finished.
        auto local = std::move(work);
        local();
      }
      done->store(true, std::memory_order_release);
    });
    threads_.push_back(Worker{std::move(thread), std::move(done)});
  }
  // Waits for every thread started so far.
  void JoinAll();
  // Threads started and not yet joined, finished or not.
  size_t size() const { return threads_.size(); }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  static void NameThisThread(const std::string& name);
  void ReapFinished();

  std::list<Worker> threads_;
};

}  // namespace zrt
