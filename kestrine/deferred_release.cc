#include "kestrine/deferred_release.h"

#include <v8-isolate.h>
#include <v8-local-handle.h>

#include "runtime/runtime.h"

namespace kestrine {
namespace {

thread_local ReleaseCounts release_counts;

void DrainAfterCheckpoint(v8::Isolate* isolate, void* data) {
  auto* queue = static_cast<DeferredReleaseQueue*>(data);
  if (queue->empty()) return;
  v8::HandleScope handles(isolate);
  queue->Drain();
}

}  // namespace

ReleaseCounts& ThreadReleaseCounts() { return release_counts; }

DeferredReleaseQueue::~DeferredReleaseQueue() { Drain(); }

size_t DeferredReleaseQueue::Drain() {
  if (draining_) return 0;
  draining_ = true;
  size_t ran = 0;
  std::vector<Item> batch;
  while (!items_.empty()) {
    batch.clear();
    batch.swap(items_);
    for (const Item& item : batch) {
      item.run(item.data);
      ++ran;
    }
  }
  // The queue keeps the room of its largest batch: a collection hands over thousands of records
  // at once, and growing the queue from nothing after every drain cost a chain of reallocations
  // per collection.
  if (batch.capacity() > items_.capacity()) {
    batch.clear();
    items_.swap(batch);
  }
  draining_ = false;
  if (ran > 0) {
    release_counts.releases_run += ran;
    ++release_counts.drains;
  }
  return ran;
}

void DeferredReleaseQueue::AttachTo(zrt::Runtime& runtime, std::shared_ptr<DeferredReleaseQueue> queue) {
  zrt::EventLoop* loop = &runtime.loop();
  loop->AddCheckpointHook(&DrainAfterCheckpoint, queue.get());
  runtime.AddTeardownHook([loop, queue = std::move(queue)] {
    loop->RemoveCheckpointHook(&DrainAfterCheckpoint, queue.get());
    queue->Drain();
  });
}

}  // namespace kestrine
