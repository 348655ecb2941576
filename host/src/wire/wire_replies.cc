// Answers to the page: the pump of the callback queue, map replies through the reply area,
// error routing, error scopes and uncaptured errors.
#include <algorithm>
#include <cstring>

#include "base/json_string.h"
#include "base/line_escape.h"
#include "host/src/process/stderr_writer.h"
#include "host/src/wire/error_chain.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/wire.h"

namespace zantrel_host::wire {
namespace {

// Entries leave a waiting list by taking the last entry's place.
template <typename T, typename Done>
void RemoveWhere(std::vector<T>& list, Done&& done) {
  // The index stays put after a removal, because the entry moved in from the back has not been
  // tested yet. The order of the list is not kept.
  for (size_t i = 0; i < list.size();) {
    if (done(list[i])) {
      // The last entry is only popped; moving it would be a move onto itself.
      if (i + 1 != list.size()) list[i] = std::move(list.back());
      list.pop_back();
    } else {
      ++i;
    }
  }
}

// True for an empty list as well. A failed job counts as done.
bool AllJobsDone(const std::vector<std::shared_ptr<PipeJobSlot>>& jobs) {
  return std::all_of(jobs.begin(), jobs.end(), [](const auto& job) {
    return job->PeekState().state != PipeJobSlot::State::kRunning;
  });
}

}  // namespace

// Scopes are searched from the innermost outwards, and the first one whose filter equals the class
// ends the search. If it has already caught an error, the new one is dropped: it reaches neither
// an outer scope nor the page as uncaptured.
void Wire::ReportError(std::string_view message, std::optional<uint32_t> error_class) {
  stats_.errors_total += 1;
  const uint32_t cls = error_class.value_or(ClassOfText(message));
  for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
    if (scope->filter != cls) continue;
    if (!scope->caught) {
      scope->items.emplace_back(RecordedError{std::string(message), cls});
      scope->caught = true;
    }
    return;
  }
  UncapturedError(message, cls);
}

// Only the out-of-memory type fixes the class here; for every other type ReportError derives it
// from the text.
void Wire::ReportImplError(const zwebgpu::ImplError& error) {
  const std::string_view texts[] = {error.message};
  const std::string text = ErrorChainText(texts);
  if (error.type == WGPUErrorType_OutOfMemory) {
    ReportError(text, static_cast<uint32_t>(ErrorClass::kOutOfMemory));
  } else {
    ReportError(text);
  }
}

void Wire::UncapturedError(std::string_view message, uint32_t error_class) {
  // From the 201st on, nothing more for the wire's whole life.
  if (uncaptured_count_ >= 200) return;
  // The value before the increment is compared with the log limit: with a limit of 2, the errors
  // that see 0 and 1 are printed and the third is only posted.
  const uint32_t before = uncaptured_count_++;
  if (before < settings_.uncaptured_log_limit) {
    WriteStderrLine(std::string(msg::kUncapturedPrefix) + zb::EscapeLine(message));
  }
  // Written as text: a page's error storm posts up to 200 of these, and a JSON value costs a
  // dozen allocations each.
  std::string reply;
  // The fixed text takes 15 + 5 + 1 bytes, so 32 also leaves room for the quotes and a short
  // class; escapes in the message can still make the string grow.
  reply.reserve(message.size() + 32);
  reply += R"({"t":"err","m":)";
  zb::AppendJsonString(reply, message);
  reply += R"(,"c":)";
  reply += std::to_string(error_class);
  reply += '}';
  args_.page->PostJson(reply);
}

void Wire::ScopeReply(uint32_t token, const std::optional<RecordedError>& error) {
  Json reply;
  reply["t"] = "scope";
  reply["k"] = token;
  if (error) {
    reply["m"] = error->message;
    reply["c"] = error->error_class;
  } else {
    // A null "m" tells the page that the scope caught nothing; "c" is sent only with an error.
    reply["m"] = nullptr;
  }
  PostJson(reply);
}

zb::Status Wire::PushScope(const RecordReader& record) {
  TRY_ASSIGN(const uint32_t filter, record.Word(0));
  scopes_.push_back(WireScope{filter, false, {}});
  return zb::Ok();
}

// Answers at once unless FindFirstError yields ScopeWait. In that case the scope still leaves the
// stack, and its items wait with the token in scope_replies_ until PumpJobsDone can answer.
zb::Status Wire::PopScope(const RecordReader& record) {
  TRY_ASSIGN(const uint32_t token, record.Word(0));
  // A pop without a push is answered with an error of class 0, but the record itself still
  // succeeds.
  if (scopes_.empty()) {
    ScopeReply(token, RecordedError{std::string(msg::kEmptyScopeStack), 0});
    return zb::Ok();
  }
  WireScope scope = std::move(scopes_.back());
  scopes_.pop_back();
  FirstError first = FindFirstError(scope.items);
  if (std::holds_alternative<ScopeWait>(first)) {
    scope_replies_.emplace_back(token, std::move(scope.items));
  } else {
    ScopeReply(token, std::get<std::optional<RecordedError>>(first));
  }
  return zb::Ok();
}

// The job slot is shared by the closure that fills it, the scope or list that will report its
// error, and the id table, where it stands in for the object until AwaitPipeJob replaces it.
std::shared_ptr<PipeJobSlot> Wire::StartPipeJob(uint32_t id,
                                               std::function<PipeJobResult()> create) {
  auto job = std::make_shared<PipeJobSlot>();
  // The closure holds copies of the pointers it needs instead of `this`, since it may run on a
  // worker thread.
  PipeJob run = [job, create = std::move(create), stats = pipe_stats_, queue = queue_events_] {
    const int64_t start = zplatform::QpcNow();
    PipeJobResult result = create();
    stats->jobs_finished.fetch_add(1);
    // Ticks per microsecond are the divisor: at 1,000,000,000 ticks a second that is 1000, so
    // 2,500,000 ticks add 2500.
    stats->job_us_total.fetch_add(
        static_cast<uint64_t>((zplatform::QpcNow() - start) / (zplatform::kClockFrequency / 1000000)));
    // Read before the next line moves the result away.
    if (result.error) stats->jobs_failed.fetch_add(1);
    job->Set(std::move(result));
    // Pushed after Set, so that the pump which takes this event finds the job no longer running.
    queue->Push(PipeJobDone{});
  };
  // Without workers the creation runs now, during the decode.
  if (!pipe_jobs_ || !pipe_jobs_->Send(run)) run();

  // The validation scope is chosen when the job starts, so one pushed while it runs does not
  // receive its error.
  auto validation = std::find_if(scopes_.rbegin(), scopes_.rend(),
                                 [](const WireScope& scope) { return scope.filter == 0; });
  if (validation == scopes_.rend()) {
    unscoped_jobs_.push_back(job);
  } else if (!validation->caught) {
    // `caught` stays false, because the job may yet succeed. Later errors are therefore recorded
    // behind it, and the order of the items decides which one comes first.
    validation->items.emplace_back(job);
  }
  SetSlot(id, PendingSlot{job});
  return job;
}

// Must come before the pump that takes the token's MapDone, since PumpMap ignores unknown tokens.
// The stored handle keeps the buffer alive until then.
void Wire::TrackMap(uint32_t token, gpu::BufferHandle buffer, uint64_t offset, uint64_t size,
                    bool shadow) {
  pending_maps_[token] = PendingMap{std::move(buffer), offset, size};
  if (shadow) shadow_maps_[token] = true;
}

void Wire::Pump() {
  std::vector<WireEvent> events = queue_events_->events.TakeAll();
  // The queue has been emptied by now, so without a device the events taken are dropped
  // unanswered.
  if (!device_) return;
  for (WireEvent& event : events) {
    if (auto* done = std::get_if<WorkDone>(&event)) {
      Json reply;
      reply["t"] = "done";
      reply["k"] = done->token;
      PostJson(reply);
    } else if (auto* map = std::get_if<MapDone>(&event)) {
      PumpMap(*map);
    } else if (auto* lost = std::get_if<DeviceLost>(&event)) {
      WriteStderrLine(msg::DeviceLostLine(lost->reason, zb::EscapeLine(lost->message)));
      device_lost_ = true;
      Json reply;
      reply["t"] = "lost";
      reply["reason"] = lost->reason;
      reply["m"] = lost->message;
      PostJson(reply);
    } else {
      // The event does not say which job finished, so every waiting list is checked again.
      PumpJobsDone();
    }
  }
  PumpCompileInfos();
}

void Wire::PumpMap(const MapDone& done) {
  auto pending = pending_maps_.find(done.token);
  if (pending == pending_maps_.end()) return;
  PendingMap map = std::move(pending->second);
  // Erased before any reply, so a second MapDone for the same token is ignored.
  pending_maps_.erase(pending);
  Json reply;
  reply["t"] = "map";
  reply["k"] = done.token;
  if (done.error) {
    // A shadow map that failed is answered too: the page's map waits for its reply.
    shadow_maps_.erase(done.token);
    reply["e"] = *done.error;
    PostJson(reply);
    return;
  }
  // The erase both tests and clears the mark. A shadow map is answered with an empty range, and
  // its buffer is not read.
  if (shadow_maps_.erase(done.token) != 0) {
    reply["o"] = 0;
    reply["n"] = 0;
    reply_area_.CountEmpty();
    PostJson(reply);
    return;
  }
  const void* bytes = nullptr;
  Captured([&] {
    bytes = wgpuBufferGetConstMappedRange(map.buffer.get(), static_cast<size_t>(map.offset),
                                          static_cast<size_t>(map.size));
  });
  if (bytes == nullptr) {
    reply["e"] = msg::MappedRangeUnreadable(map.offset, map.size);
    PostJson(reply);
    return;
  }
  // Acknowledgements are read just before placing, so that room the page has finished with can be
  // used for this reply.
  if (region_) reply_area_.Acknowledge(region_->LoadWord(kHReplyAck));
  const std::optional<uint64_t> offset =
      region_ ? reply_area_.Place(map.size) : std::optional<uint64_t>();
  if (!offset) {
    // Larger than the area, or the page has not yet copied what lies where it would go: the
    // range stays mapped and travels through the snapshot area.
    reply["big"] = map.size;
    // The moved handle keeps the buffer, and with it the mapped range, alive beyond this call.
    kept_maps_[done.token] = std::move(map);
    PostJson(reply);
    return;
  }
  // region_ is set here, because without it there is no offset and the function has returned. The
  // bytes are written and published before the reply is posted, so the page finds them when it
  // reads the message.
  region_->WriteBytes(layout().reply_offset() + *offset,
                      std::span(static_cast<const std::byte*>(bytes), map.size));
  region_->Publish();
  reply["o"] = *offset;
  reply["n"] = map.size;
  PostJson(reply);
}

// Goes through the three lists that wait for jobs: objects to release, popped scopes to answer,
// and jobs that started outside a validation scope.
void Wire::PumpJobsDone() {
  RemoveWhere(deferred_releases_, [&](auto& entry) {
    if (!AllJobsDone(entry.second)) return false;
    ReleaseSlot(std::move(entry.first));
    return true;
  });
  RemoveWhere(scope_replies_, [&](auto& entry) {
    FirstError first = FindFirstError(entry.second);
    if (std::holds_alternative<ScopeWait>(first)) return false;
    ScopeReply(entry.first, std::get<std::optional<RecordedError>>(first));
    return true;
  });
  RemoveWhere(unscoped_jobs_, [&](const std::shared_ptr<PipeJobSlot>& job) {
    const PipeJobSlot::Peek peek = job->PeekState();
    if (peek.state == PipeJobSlot::State::kRunning) return false;
    if (peek.state == PipeJobSlot::State::kFailed) {
      // ReportError is bypassed, so the error is counted here. Scopes pushed since the job started
      // cannot catch it.
      stats_.errors_total += 1;
      UncapturedError(peek.error, 0);
    }
    return true;
  });
}

}  // namespace zantrel_host::wire
