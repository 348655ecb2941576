// Buffer mapping (MAP, UNMAP, UNMAP_RANGE) and the queue's work-done notice (ON_DONE). The
// implementation's callbacks run on "wire-poll" inside its waits; they only queue an event for
// the pump, which answers the page on the main thread.
#include <memory>

#include "host/src/wire/error_chain.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/wire.h"
#include "platform/gpu/string_view.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

namespace {

constexpr uint32_t kModeRead = 1;
constexpr uint32_t kModeShadow = 4;

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// Owned by the callback from the call on; a refused map's callback still runs (inside a later
// wait) and must free it, but must not answer a second time.
struct MapCallbackData {
  std::shared_ptr<CallbackQueue> queue;
  uint32_t token = 0;
  bool queue_nothing = false;
};

void OnBufferMapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata, void*) {
  const std::unique_ptr<MapCallbackData> data(static_cast<MapCallbackData*>(userdata));
  if (data->queue_nothing) return;
  MapDone done{data->token, std::nullopt};
  if (status != WGPUMapAsyncStatus_Success) done.error = std::string(gpu::ToStringView(message));
  data->queue->Push(std::move(done));
}

struct WorkDoneData {
  std::shared_ptr<CallbackQueue> queue;
  uint32_t token = 0;
};

void OnWorkDone(WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata, void*) {
  const std::unique_ptr<WorkDoneData> data(static_cast<WorkDoneData*>(userdata));
  data->queue->Push(WorkDone{data->token});
}

zb::Result<WGPUBuffer> BufferAt(const Wire& wire, uint32_t id) {
  if (auto* buffer = std::get_if<gpu::BufferHandle>(&wire.Slot(id))) return buffer->get();
  return Fail(msg::NotABuffer(id));
}

}  // namespace

zb::Status Wire::MapRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<5>());
  const uint32_t id = words[0];
  const uint32_t mode = words[1];
  const uint64_t offset = words[2];
  const uint64_t size = words[3];
  const uint32_t token = words[4];
  TRY_ASSIGN(const WGPUBuffer buffer, BufferAt(*this, id));
  wgpuBufferAddRef(buffer);
  TrackMap(token, gpu::BufferHandle(buffer), offset, size, (mode & kModeShadow) != 0);
  // Batched writes into the buffer must land before it maps.
  SubmitWriteBatch();
  if (auto info = buffer_info_.find(id); info != buffer_info_.end()) info->second.mapped = true;

  auto data = std::make_unique<MapCallbackData>();
  data->queue = queue_events_;
  data->token = token;
  WGPUBufferMapCallbackInfo callback{};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = &OnBufferMapped;
  callback.userdata1 = data.get();
  const WGPUMapMode map_mode = (mode & kModeRead) != 0 ? WGPUMapMode_Read : WGPUMapMode_Write;
  std::optional<zwebgpu::ImplError> refused;
  WGPUFuture future{};
  {
    zwebgpu::ErrorCapture capture;
    future = wgpuBufferMapAsync(buffer, map_mode, offset, size, callback);
    refused = capture.Take();
  }
  MapCallbackData* owned_by_callback = data.release();
  if (refused) {
    // The refusal came through the error hook during the call; the callback runs only inside a
    // later wait, so the page is answered now and the callback only frees its data.
    owned_by_callback->queue_nothing = true;
    pending_maps_.erase(token);
    shadow_maps_.erase(token);
    const std::string_view texts[] = {refused->message};
    Json reply;
    reply["t"] = "map";
    reply["k"] = token;
    reply["e"] = ErrorChainText(texts);
    PostJson(reply);
  }
  PollFuture(future);
  return zb::Ok();
}

void Wire::WriteMappedRange(WGPUBuffer buffer, uint64_t offset, const RecordReader& r,
                            size_t first_word, uint64_t n) {
  if (n == 0) return;
  void* range = nullptr;
  std::optional<zwebgpu::ImplError> error;
  {
    zwebgpu::ErrorCapture capture;
    range = wgpuBufferGetMappedRange(buffer, static_cast<size_t>(offset), static_cast<size_t>(n));
    error = capture.Take();
  }
  if (error) {
    ReportImplError(*error);
  } else if (range == nullptr) {
    // A read mapping gives no writable range, without an error of its own.
    ReportError(msg::MappedRangeNotWritable(offset, n));
  } else if (zb::Status copied = r.CopyBytes(first_word, std::span(static_cast<uint8_t*>(range), n));
             !copied.ok()) {
    ReportError(copied.error().Text());
  }
}

zb::Status Wire::UnmapRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<2>());
  const uint32_t id = words[0];
  TRY_ASSIGN(const WGPUBuffer buffer, BufferAt(*this, id));
  size_t word = 2;
  for (uint32_t i = 0; i < words[1]; ++i) {
    TRY_ASSIGN(const auto range, r.Fixed<2>(word));
    const uint64_t n = range[1];
    if ((n + 3) / 4 > r.payload_words() - word - 2) return r.Overrun();
    WriteMappedRange(buffer, range[0], r, word + 2, n);
    word += 2 + (n + 3) / 4;
  }
  Captured([&] { wgpuBufferUnmap(buffer); });
  if (auto info = buffer_info_.find(id); info != buffer_info_.end()) info->second.mapped = false;
  std::erase_if(kept_maps_, [&](const auto& kept) { return kept.second.buffer.get() == buffer; });
  return zb::Ok();
}

zb::Status Wire::UnmapRangeRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<3>());
  TRY_ASSIGN(const WGPUBuffer buffer, BufferAt(*this, words[0]));
  const uint64_t n = words[2];
  if ((n + 3) / 4 > r.payload_words() - 3) return r.Overrun();
  WriteMappedRange(buffer, words[1], r, 3, n);
  return zb::Ok();
}

zb::Status Wire::OnDoneRecord(const RecordReader& r) {
  if (!queue_) return Fail(std::string(msg::kNoQueue));
  TRY_ASSIGN(const uint32_t token, r.Word(0));
  SubmitWriteBatch();
  auto data = std::make_unique<WorkDoneData>();
  data->queue = queue_events_;
  data->token = token;
  WGPUQueueWorkDoneCallbackInfo callback{};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = &OnWorkDone;
  callback.userdata1 = data.release();
  WGPUFuture future{};
  Captured([&] { future = wgpuQueueOnSubmittedWorkDone(queue_.get(), callback); });
  PollFuture(future);
  // A page without a canvas ends its statistics frames here.
  if (!canvas_.configured) EndStatsFrame();
  return zb::Ok();
}

void Wire::EndStatsFrame() {
  frame_stats_.frames_presented += 1;
  frame_stats_.frame_decode_ms.push_back(static_cast<float>(frame_stats_.decode_ms_since_present));
  frame_stats_.decode_ms_since_present = 0;
}

}  // namespace zantrel_host::wire
