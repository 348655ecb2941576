// The host side of the page wire: one per page, built by the page hosting and used on the main
// thread only. It decodes the records the page writes into the shared region's ring, runs them on
// its WebGPU device, and answers through the page link and the region's reply area. Worker
// threads reach it only through the callback queue, the channels, the job slots and the
// statistics.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "host/src/process/environment.h"
#include "host/src/presentation/pacing.h"
#include "host/src/window/pump_links.h"
#include "host/src/wire/build_as.h"
#include "host/src/wire/callback_queue.h"
#include "host/src/wire/compile_info.h"
#include "host/src/wire/error_scopes.h"
#include "host/src/wire/frame_clock.h"
#include "host/src/wire/latency_markers.h"
#include "host/src/wire/host_calls.h"
#include "host/src/wire/buffer_info.h"
#include "host/src/wire/id_table.h"
#include "host/src/wire/page_link.h"
#include "host/src/wire/record_reader.h"
#include "host/src/wire/reply_area.h"
#include "host/src/wire/settings.h"
#include "host/src/wire/snapshot.h"
#include "host/src/wire/snapshot_pixels.h"
#include "host/src/wire/wire_slot.h"
#include "host/src/wire/worker_threads.h"
#include "host/src/wire/write_batch.h"
#include "webgpu/error_capture.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/device.h"
#include "platform/gpu/handle.h"
#include "platform/shared_region/shared_region.h"

namespace zantrel_host::presentation {
class OwnSwapchain;
}

namespace zantrel_host::wire {

using Json = nlohmann::ordered_json;

struct WireArgs {
  std::shared_ptr<PageLink> page;
  std::shared_ptr<presentation::OwnSwapchain> own_swapchain;  // may be null in tests
  // Wakes the event loop (LoopProxy::Wake); called from any thread.
  std::function<void()> wake;
  uint64_t ring_mib = 64;  // --wire-ring
  bool high_performance = true;  // false only for --adapter low
  // The back end of the page's adapter: Vulkan in the executable, Null or Vulkan in tests.
  zplatform::gpu::Backend backend = zplatform::gpu::Backend::kVulkan;
  EnvLookup env;
  uint64_t processors = 1;  // logical processors, for the default pipeline worker count
  // Streamline's marker entry and Reflex sleep; none without Streamline.
  std::shared_ptr<LatencyMarkers> latency_markers;
  // The vendor objects start-up made; absent without --sl, --fsr, --xess and --fg.
  std::shared_ptr<UpscalerHost> upscaler_host;
  std::shared_ptr<FrameGen> frame_gen;
};

// Counters shared with the pipeline workers.
struct PipeStats {
  std::atomic<uint64_t> jobs_finished{0};
  std::atomic<uint64_t> job_us_total{0};
  std::atomic<uint64_t> jobs_failed{0};
};

// Successful CREATE records: a counter per kind (kinds above 31 count in 31) and the time they
// took.
struct CreateStats {
  std::array<uint32_t, 32> creates_by_kind{};
  double create_ms_total = 0;
};

struct WireStats {
  uint64_t records_total = 0;
  uint64_t words_total = 0;
  uint64_t flushes = 0;
  double decode_ms_total = 0;
  double pipe_wait_ms_total = 0;
  uint64_t pipe_waits = 0;
  uint64_t errors_total = 0;
  std::vector<float> decode_ms;  // each decode's duration, until a statistics reset
};

class Wire final : public PageWire {
 public:
  // Reads the settings and starts the pipeline workers; cannot fail.
  static std::unique_ptr<Wire> New(WireArgs args);
  ~Wire() override;
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // A document said "hello": creates the region once, resets the decoding state, and hands the
  // region to the document when it is on the allowed origin. The error texts are the caller's
  // to print after "[host] wire: ".
  zb::Status ShareBuffer() override;

  // Decodes every record up to the page's write total `target`.
  void Decode(uint32_t target, int64_t arrival_qpc) override;

  // The page's "adapter" message: `token` is its k, echoed in the reply; `power_preference` its
  // text ("" when absent or not a string). Makes the instance and the adapter once; prints the
  // adapter line on every call.
  void request_adapter(const Json& token, std::string_view power_preference);
  // The page's "device" message, whole. Answers with the live device when there is one
  // (whatever the message asks), else builds one, first replacing a lost device.
  void request_device(const Json& token, const Json& message);
  // Sees each record before it runs: its opcode and words, header first (tests of the page).
  using DispatchObserver = std::function<void(uint32_t op, std::span<const uint32_t> record)>;
  void SetDispatchObserver(DispatchObserver observer) { dispatch_observer_ = std::move(observer); }

  // Hooks for the device the wire runs on: errors go to the open capture of the calling thread,
  // the loss (destroyed or not; never a cancelled callback or a failed creation) to the
  // callback queue.
  zplatform::gpu::DeviceHooks DeviceHooks() const;
  // Tests and the fuzz target may hand the wire objects made elsewhere instead of asking for
  // them through the page's messages (each gets a reference of the wire's own); the
  // "wire-poll" thread starts with the device unless `poll_thread` is false (the fuzz target
  // runs no threads).
  void AttachDeviceForTesting(WGPUInstance instance, WGPUAdapter adapter, WGPUDevice device,
                              WGPUQueue queue, bool poll_thread = true);

  // ---- replies, errors and scopes
  void PostJson(const Json& value);
  // Routes one WebGPU or wire error: the innermost scope of its class, else uncaptured.
  void ReportError(std::string_view message, std::optional<uint32_t> error_class = std::nullopt);
  // An error the implementation raised (taken from a capture): out of memory is class 1
  // whatever its text.
  void ReportImplError(const zwebgpu::ImplError& error);
  void UncapturedError(std::string_view message, uint32_t error_class);
  void ScopeReply(uint32_t token, const std::optional<RecordedError>& error);
  // A map the page waits for: the buffer keeps a reference until the reply.
  void TrackMap(uint32_t token, zplatform::gpu::BufferHandle buffer, uint64_t offset,
                uint64_t size, bool shadow);

  // ---- slots and jobs
  void SetSlot(uint32_t id, WireSlot slot);
  // The slot's content, leaving it Empty.
  WireSlot TakeSlot(uint32_t id);
  const WireSlot& Slot(uint32_t id) const;
  // Hands a creation to a worker (or runs it now without workers): the id becomes Pending and the
  // job is tracked by the innermost validation scope or as unscoped.
  std::shared_ptr<PipeJobSlot> StartPipeJob(uint32_t id, std::function<PipeJobResult()> create);
  // With pipe workers: StartPipeJob. Without: runs the creation now, stores its object in the id's
  // entry (even a failed one) and reports its error; there is no job then.
  std::shared_ptr<PipeJobSlot> HandOffCreation(uint32_t id, std::function<PipeJobResult()> create);

  // ---- shader modules and pipelines (CREATE kinds 8 to 10, COMP_INFO)
  // The creation of one of these kinds from the record's descriptor; the error is the record's.
  zb::Status CreateShaderModuleFrom(uint32_t id, const Json& descriptor);
  zb::Status CreateRenderPipelineFrom(uint32_t id, const Json& descriptor);
  zb::Status CreateComputePipelineFrom(uint32_t id, const Json& descriptor);
  // Answers a COMP_INFO: {"t":"cinfo","k":token,"m":[the slot's message, if any]}.
  void CompilationInfo(uint32_t token, const std::shared_ptr<CompileInfoSlot>& slot);
  // Notes `job` against every id that stands as a JSON number at one of the descriptor's
  // `members` (JSON pointers); releasing one of those objects waits for the job.
  void HoldForJob(const std::shared_ptr<PipeJobSlot>& job, const Json& descriptor,
                  std::initializer_list<std::string_view> members);
  // For DROP: the jobs noted against the id, taken out; the id's compilation slot goes.
  std::vector<std::shared_ptr<PipeJobSlot>> TakeJobHolds(uint32_t id);
  void ForgetCompileInfo(uint32_t id) { compile_infos_.erase(id); }
  // For a device replacement: noted jobs and compilation slots go; every waiting COMP_INFO is
  // answered now with what its slot holds.
  void ResetPipelineState();
  void AwaitPipeJob(uint32_t id);
  // Releases the object once the jobs that use it are done.
  void ReleaseWhenJobsDone(WireSlot slot, std::vector<std::shared_ptr<PipeJobSlot>> jobs);
  // Destroys a large buffer on "wire-gc" (started on first use).
  void GcDestroy(zplatform::gpu::BufferHandle buffer, uint32_t id);
  // Waits for a future on "wire-poll"; nothing before the device exists.
  void PollFuture(WGPUFuture future);

  // ---- objects (wire_create.cc)
  // Creates an object of `kind` from the page's descriptor under the client id. An error text of
  // the wire's reading leaves the entry as it was; an error of the implementation is reported
  // and the (invalid) object stored.
  zb::Status Create(uint32_t kind, uint32_t id, const Json& descriptor);
  // The client id of the canvas texture of the frame in flight; views made on it are listed.
  void SetCanvasTexture(std::optional<uint32_t> id) { canvas_texture_ = id; }
  std::optional<uint32_t> canvas_texture() const { return canvas_texture_; }
  const std::vector<uint32_t>& canvas_views() const { return canvas_views_; }
  const std::unordered_map<uint32_t, BufferInfo>& buffer_info() const { return buffer_info_; }
  const CreateStats& create_stats() const { return create_stats_; }

  // ---- copies, buffer writes and submits (wire_copies.cc, write_batch.cc)
  // Turns the batched writes into one command buffer of copies from one staging buffer; none
  // when the batch holds no copies or there is no device.
  std::optional<zplatform::gpu::CommandBufferHandle> FlushWriteBatch();
  // Flushes the batch and submits its command buffer alone.
  void SubmitWriteBatch();
  const WriteBatch& write_batch() const { return write_batch_; }
  const DataStats& data_stats() const { return data_stats_; }
  // The staged length above which a batched write first submits the batch: the device's
  // largest buffer unless a test lowers it (no device can ask for less than the default).
  void SetWriteBatchBoundForTesting(uint64_t bytes) { write_batch_bound_ = bytes; }

  // ---- maps, texture writes and statistics frames (wire_map.cc, wire_texel_copies.cc)
  // Ends one statistics frame: PRESENT, and ON_DONE while no canvas is configured.
  void EndStatsFrame();
  const FrameStats& frame_stats() const { return frame_stats_; }
  size_t pending_map_count() const { return pending_maps_.size(); }
  size_t kept_map_count() const { return kept_maps_.size(); }
  size_t shadow_map_count() const { return shadow_maps_.size(); }
  // A wire without its "wire-poll" thread (the fuzz target, tests that wait themselves) keeps
  // the futures it would have polled, up to a bound, for the caller to wait on.
  std::vector<WGPUFuture> TakeUnpolledFutures() { return std::exchange(unpolled_futures_, {}); }

  // ---- acceleration structure builds (build_as.cc)
  // BUILD_AS: every id is checked before the build, which this build's implementation reports as
  // unsupported.
  zb::Status build_acceleration_structures(const RecordReader& record);
  // The record read and resolved, nothing built: its error is the record's.
  zb::Result<AsBuild> ReadAsBuild(const RecordReader& record) const;
  // Tests see the builds that passed the checks through a runner of their own.
  void SetAsBuildRunnerForTesting(AsBuildRunner runner) { as_build_.runner = std::move(runner); }
  const AsBuildStats& as_build_stats() const { return as_build_.stats; }

  // ---- host calls (host_calls.cc)
  // One UP call; the reply {"t":"up"} goes out when the token is not 0.
  void up_call(uint32_t call, uint32_t token, const Json& args);
  // Applies a frame-generation switch the page asked for, and answers it.
  void framegen_set();
  const HostCallsState& host_calls() const { return calls_; }
  presentation::ReflexGate& reflex_gate() { return calls_.reflex_gate; }

  // ---- statistics and reports (wire_stats.cc)
  Json host_stats() const;
  // Always null: the implementation gives no allocator report.
  Json memory_report() const;
  // Whether shared buffers of these sizes can be made and posted to the page; empty off the
  // allowed origin.
  Json probe_shared_buffers(std::span<const uint64_t> sizes);
  // Starts a measured window: clears the series and the per-frame figures.
  void reset_stats();
  // ---- snapshots and map pulls (wire_snapshot.cc, map_pull.cc, shot_copy.cc)
  // SNAP: the image of the canvas texture `id` through the snapshot area. A failure is printed
  // and signalled to the page; it never fails the record.
  void Snapshot(uint32_t id, uint32_t seq);
  // MAP_PULL: the bytes of a kept mapping through the snapshot area; the buffer stays mapped. A
  // failure is printed and signalled to the page; it never fails the record.
  void MapPull(uint32_t token, uint32_t seq);
  // Records the copy of the canvas texture into a new readback buffer with rows padded to 256
  // bytes; none, after the "not readable" line, for an empty canvas or a format other than
  // rgba8unorm and bgra8unorm.
  std::optional<ShotReadback> ShotCopy(WGPUCommandEncoder encoder, WGPUTexture texture);
  // Maps the readback, writes its rows into the snapshot area in parts and waits for the page
  // to take each one; the error is the transfer's failure text.
  zb::Status WriteParts(WGPUBuffer readback, uint32_t bytes_per_row, uint32_t height,
                        uint32_t width, PixelOrder order, uint32_t seq);
  // The `--wire-shot` capture once its copy was submitted: maps the readback, writes the BMP
  // file at `path` and prints "[wire] shot: " with the path or "[wire] shot failed: " with the
  // error. A failure only prints.
  void FinishShot(ShotReadback readback, const std::string& path);
  const SnapState& snap_state() const { return snap_; }
  // The canvas as CONFIGURE and CUR_TEX would record it, for tests that make no swapchain.
  void SetShotCanvasForTesting(const ShotCanvas& canvas) {
    canvas_.width = canvas.width;
    canvas_.height = canvas.height;
    canvas_.format = canvas.format;
    canvas_.premultiplied = canvas.premultiplied;
  }

  // ---- PageWire
  void Pump() override;
  uint32_t TakePresentCount() override;
  WireTicks& ticks() override { return ticks_; }
  presentation::Pacer& pacer() override { return pacer_; }
  bool FrameGenLive() const override { return calls_.frame_gen && calls_.frame_gen->live(); }
  bool FramegenLimit() const override { return framegen_limit_; }
  bool ReflexSleepAsync() override;
  uint64_t ReflexSleep() override;
  void PushFrame(uint64_t token, int64_t target_vblank) override;
  void StoreTickWord(uint32_t ticks_issued) override;
  void StoreVblankWord(uint32_t vblank_us) override;
  // Counts a tick hand-out: its interval and the "[hitch]" line, the pending tick, marker 0 and a
  // pending latency ping.
  void HitchReport(int64_t ready, int64_t posted, int64_t after_post, TickDelivery how) override;
  void RequestAdapter(const Json& token, std::string_view power_preference) override {
    request_adapter(token, power_preference);
  }
  void RequestDevice(const Json& token, const Json& message) override {
    request_device(token, message);
  }
  void RetireFrame() override { (void)PopFrame(); }
  void ResetStats() override { reset_stats(); }
  Json HostStats() override { return host_stats(); }
  Json MemoryReport() override { return memory_report(); }
  Json ProbeSharedBuffers(std::span<const uint64_t> sizes) override {
    return probe_shared_buffers(sizes);
  }

  // ---- canvas, present and the frame clock (wire_canvas.cc, wire_present.cc, frame_clock.cc)
  // PRESENT of the canvas texture `id`: the error of its checks or of the swapchain's present.
  zb::Status Present(uint32_t id);
  // The page's "fe": retires the oldest frame in flight and gives its pending tick.
  std::optional<PendingTick> PopFrame();
  // A flush that ends a frame (fraction 0.25 or 0.5): marker 1 of the oldest started frame.
  void FrameEndMarker() override;
  // Markers 1 and 2 of the frame being decoded, at a present or before a queue submit.
  void LatencyMarker(bool at_present);
  // The page's "shot": the capture path, or none to disarm.
  void SetShotRequest(std::optional<std::string> path) override {
    canvas_.shot_request = std::move(path);
  }
  // --wire-raf page: the page paces itself (set by the page hosting).
  void SetPagePaced(bool on) { canvas_.page_paced = on; }
  const CanvasState& canvas() const { return canvas_; }
  const FrameClock& frame_clock() const { return clock_; }
  // Whether a canvas is configured (ON_DONE ends no statistics frame then); tests set it
  // without a swapchain.
  void SetCanvasConfigured(bool configured) { canvas_.configured = configured; }

  // Where the implementation's callbacks and the workers queue their events.
  const std::shared_ptr<CallbackQueue>& callback_queue() const { return queue_events_; }

  // ---- state for tests and statistics
  const WireSettings& settings() const { return settings_; }
  const WireLayout& layout() const { return settings_.layout; }
  uint64_t read_pos() const { return read_pos_; }
  uint32_t consumed() const { return consumed_; }
  uint32_t selected_pass() const { return selected_pass_; }
  const WireStats& stats() const { return stats_; }
  const PipeStats& pipe_stats() const { return *pipe_stats_; }
  const std::vector<WireScope>& scopes() const { return scopes_; }
  size_t deferred_release_count() const { return deferred_releases_.size(); }
  size_t unscoped_job_count() const { return unscoped_jobs_.size(); }
  size_t pending_cinfo_count() const { return pending_cinfo_.size(); }
  size_t job_hold_count(uint32_t id) const {
    auto found = job_holds_.find(id);
    return found == job_holds_.end() ? 0 : found->second.size();
  }
  std::shared_ptr<CompileInfoSlot> compile_info(uint32_t id) const {
    auto found = compile_infos_.find(id);
    return found == compile_infos_.end() ? nullptr : found->second;
  }
  uint32_t uncaptured_count() const { return uncaptured_count_; }
  const ReplyArea& reply_area() const { return reply_area_; }
  zplatform::shared_region::SharedRegion* region() const { return region_.get(); }
  size_t id_table_size() const { return id_table_.size(); }
  bool device_lost() const { return device_lost_; }
  WGPUDevice device() const { return device_.get(); }
  WGPUAdapter adapter() const { return adapter_.get(); }
  bool gc_running() const { return gc_thread_.joinable(); }
  bool poll_running() const { return poll_thread_.joinable(); }

 private:
  explicit Wire(WireArgs args, WireSettings settings);

  friend class WireDispatch;
  friend class WireCreate;

  // CREATE, VIEW_DEF and GET_BGL (wire_create.cc).
  zb::Status CreateRecord(const RecordReader& record);
  zb::Status ViewDefRecord(const RecordReader& record);
  zb::Status GetBindGroupLayoutRecord(const RecordReader& record);

  // COPY_B2B, CLEAR_BUF, RESOLVE_QS (wire_copies.cc); WRITE_BUF and SUBMIT (write_batch.cc).
  zb::Status CopyBufferToBufferRecord(const RecordReader& record);
  zb::Status ClearBufferRecord(const RecordReader& record);
  zb::Status ResolveQuerySetRecord(const RecordReader& record);
  zb::Status WriteBufferRecord(const RecordReader& record);
  zb::Status SubmitRecord(const RecordReader& record);
  // CONFIGURE, CUR_TEX (wire_canvas.cc); PRESENT, FRAME_END (wire_present.cc).
  zb::Status ConfigureRecord(const RecordReader& record);
  zb::Status CurrentTextureRecord(const RecordReader& record);
  zb::Status PresentRecord(const RecordReader& record);
  zb::Status FrameEndRecord(const RecordReader& record);
  // The decode's part of the clock (frame_clock.cc): the first record of a frame arms the
  // markers; the end of a decode turns a FRAME_END into samples of the frame-end series.
  void ArmMarkers();
  void EndDecodeTiming(int64_t decode_end_qpc);
  // A new document: the clock starts over, the canvas configuration stays.
  void ResetFrameClock();
  // UP, UP_EVAL and FG_PREP (host_calls.cc).
  zb::Status UpRecord(const RecordReader& record);
  zb::Status UpEvalRecord(const RecordReader& record);
  zb::Status FgPrepRecord(const RecordReader& record);
  zb::Result<Json> RunUpCall(uint32_t call, const Json& args);
  void PostUpReply(uint32_t token, const zb::Result<Json>& result);
  void QueueFramegenSet(uint32_t token, const Json& args);
  zb::Result<Json> SwitchFramegen(const PendingFramegen& request);
  // The own swapchain presents through its frame-generation swapchain.
  bool FramegenProxy() const;
  // A new document or device: the upscalers the page made go.
  void DestroyPageUpscalers();
  // DESTROY (wire_destroy.cc).
  zb::Status DestroyRecord(const RecordReader& record);
  // SNAP and MAP_PULL (wire_snapshot.cc, map_pull.cc).
  zb::Status SnapRecord(const RecordReader& record);
  zb::Status MapPullRecord(const RecordReader& record);
  // What a snapshot or capture reads of the canvas: its last CUR_TEX size and CONFIGURE format.
  ShotCanvas CanvasForShot() const {
    return {canvas_.width, canvas_.height, canvas_.format, canvas_.premultiplied};
  }
  // Writes one part into the snapshot area, publishes its words (H_SNAP last, with the first
  // part) and waits until the page has copied `bytes_so_far` bytes of the transfer.
  zb::Status PublishSnapPart(std::span<const std::byte> bytes, uint32_t total_word,
                             uint32_t height_word, uint32_t seq, uint64_t bytes_so_far);
  // Signals a failed transfer: a part of 0xffffffff bytes, so that a spinning page stops.
  void FailSnapTransfer(uint32_t seq);
  uint64_t WriteBatchBound() const;
  // COPY_JSON and WRITE_TEX (wire_texel_copies.cc); MAP, UNMAP, UNMAP_RANGE and ON_DONE
  // (wire_map.cc); DROP (wire_drop.cc).
  zb::Status CopyJsonRecord(const RecordReader& record);
  zb::Status WriteTextureRecord(const RecordReader& record);
  zb::Status MapRecord(const RecordReader& record);
  zb::Status UnmapRecord(const RecordReader& record);
  zb::Status UnmapRangeRecord(const RecordReader& record);
  zb::Status OnDoneRecord(const RecordReader& record);
  zb::Status DropRecord(const RecordReader& record);
  // Copies n record bytes from payload word `first_word` into the buffer's mapped range at
  // `offset`; a failure is reported and the record goes on.
  void WriteMappedRange(WGPUBuffer buffer, uint64_t offset, const RecordReader& record,
                        size_t first_word, uint64_t n);

  // Runs one record (never WRAP); its error text goes to ReportError by the caller.
  zb::Status Dispatch(uint32_t op, uint64_t pos, uint32_t len);
  void PublishDone();
  // After a corrupt record: the rest of the flush counts as consumed and the reader stands where
  // the page's next record will be.
  void Resync(uint32_t header, uint32_t target);

  // Runs `call` inside an error capture; a captured error is reported in ring order.
  template <typename Call>
  void Captured(Call&& call);

  void PumpMap(const MapDone& done);
  void PumpJobsDone();
  void PumpCompileInfos();
  zb::Status CompInfo(const RecordReader& record);
  void ReleaseSlot(WireSlot slot);
  zb::Status PushScope(const RecordReader& record);
  zb::Status PopScope(const RecordReader& record);
  void StartPollThread();
  zb::Status EnsureAdapter(std::string_view power_preference);
  zb::Status MakeDevice(const Json& message);
  // Empties everything the lost device's objects filled and lets the device go.
  void ReplaceDevice();

  WireArgs args_;
  WireSettings settings_;
  presentation::Pacer pacer_;
  WireTicks ticks_;
  bool framegen_limit_ = true;

  // ---- shared region and decoding
  std::shared_ptr<zplatform::shared_region::SharedRegion> region_;
  std::span<const uint32_t> view_;
  uint64_t read_pos_ = 0;
  uint32_t consumed_ = 0;
  // The running total at BASE in the current lap, so that a resync finds where the page's next
  // record will stand.
  uint32_t lap_base_ = 0;
  int64_t msg_arrival_qpc_ = 0;
  int64_t decode_start_qpc_ = 0;
  ReplyArea reply_area_;
  DispatchObserver dispatch_observer_;

  // ---- WebGPU objects
  zplatform::gpu::InstanceHandle instance_;
  zplatform::gpu::AdapterHandle adapter_;
  zplatform::gpu::DeviceHandle device_;
  // The device the wire asked for itself (none for one a test attached): its hooks live with it
  // and stop before it goes, so that letting a replaced device go is no news to the page.
  zplatform::gpu::Device made_device_;
  zplatform::gpu::QueueHandle queue_;
  bool device_lost_ = false;
  IdTable id_table_;
  uint32_t selected_pass_ = 0;
  std::unordered_map<uint32_t, BufferInfo> buffer_info_;
  std::optional<uint32_t> canvas_texture_;
  std::vector<uint32_t> canvas_views_;
  CreateStats create_stats_;
  WriteBatch write_batch_;
  std::optional<uint64_t> write_batch_bound_;
  DataStats data_stats_;
  AsBuildState as_build_;
  HostCallsState calls_;
  SnapState snap_;

  // ---- canvas and frame clock
  CanvasState canvas_;
  FrameClock clock_;

  struct PendingMap {
    zplatform::gpu::BufferHandle buffer;
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  std::unordered_map<uint32_t, PendingMap> pending_maps_;
  std::unordered_map<uint32_t, PendingMap> kept_maps_;
  std::unordered_map<uint32_t, bool> shadow_maps_;
  FrameStats frame_stats_;
  static constexpr size_t kUnpolledFutureLimit = 4096;
  std::vector<WGPUFuture> unpolled_futures_;

  // ---- errors and replies
  std::vector<WireScope> scopes_;
  std::vector<std::pair<uint32_t, std::vector<ScopeItem>>> scope_replies_;
  std::vector<std::shared_ptr<PipeJobSlot>> unscoped_jobs_;
  std::vector<std::pair<WireSlot, std::vector<std::shared_ptr<PipeJobSlot>>>> deferred_releases_;
  uint32_t uncaptured_count_ = 0;
  WireStats stats_;

  // ---- shader modules and pipelines
  std::unordered_map<uint32_t, std::shared_ptr<CompileInfoSlot>> compile_infos_;
  std::unordered_map<uint32_t, std::vector<std::shared_ptr<PipeJobSlot>>> job_holds_;
  struct PendingCompileInfo {
    std::shared_ptr<PipeJobSlot> job;
    uint32_t token = 0;
    std::shared_ptr<CompileInfoSlot> slot;
  };
  std::vector<PendingCompileInfo> pending_cinfo_;

  // ---- threads: the queue and counters they share, then the threads, which the destructor
  // stops (channels closed) and joins before anything above goes.
  std::shared_ptr<CallbackQueue> queue_events_;
  std::shared_ptr<PipeStats> pipe_stats_;
  std::shared_ptr<Channel<PipeJob>> pipe_jobs_;
  std::shared_ptr<Channel<WGPUFuture>> poll_futures_;
  std::shared_ptr<Channel<PipeJob>> gc_jobs_;
  std::vector<std::jthread> pipe_threads_;
  std::jthread poll_thread_;
  std::jthread gc_thread_;
};

template <typename Call>
void Wire::Captured(Call&& call) {
  std::optional<zwebgpu::ImplError> error;
  {
    zwebgpu::ErrorCapture capture;
    call();
    error = capture.Take();
  }
  if (error) ReportImplError(*error);
}

}  // namespace zantrel_host::wire
