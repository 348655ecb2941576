// The reports a measured page asks for: the host statistics, the memory report, the shared-buffer
// probe, and the reset at the start of a measured window.
#include "host/src/wire/host_stats.h"
#include "host/src/wire/wire.h"

namespace zantrel_host::wire {

Json Wire::host_stats() const {
  HostStatsInputs in;
  // The frame clock's series and the present figures.
  in.prof.tick_interval_ms = clock_.tick_interval_ms;
  in.prof.fe_tick_offset_ms = clock_.fe_tick_offset_ms;
  in.prof.fe_page_ms = clock_.fe_page_ms;
  in.prof.fe_flush_offset_ms = clock_.fe_flush_offset_ms;
  in.prof.fe_queue_ms = clock_.fe_queue_ms;
  in.prof.fe_decode_ms = clock_.fe_decode_ms;
  in.prof.tick_ready_post_ms = clock_.tick_ready_post_ms;
  in.prof.tick_post_call_ms = clock_.tick_post_call_ms;
  std::vector<float> gpu_done;
  {
    std::lock_guard lock(canvas_.gpu_done->mutex);
    gpu_done = canvas_.gpu_done->ms;
  }
  in.prof.gpu_done_ms = gpu_done;
  in.prof.fe_gap_ms = clock_.fe_gap_ms;
  in.prof.ticks_by_kind = clock_.ticks_by_kind;
  in.present_times_s = canvas_.present_times;
  in.present_ms = canvas_.present_ms_total;
  in.decode_ms = stats_.decode_ms;
  in.frame_decode_ms = frame_stats_.frame_decode_ms;
  in.frames_presented = frame_stats_.frames_presented;
  in.flushes = stats_.flushes;
  in.records = stats_.records_total;
  in.words = stats_.words_total;
  in.errors_total = stats_.errors_total;
  in.upscaler_evaluates = calls_.evaluates;
  in.upscalers_live = calls_.page_upscalers.size();
  in.framegen_prepares = calls_.prepares;
  if (calls_.frame_gen) {
    in.framegen = FramegenFlags{calls_.frame_gen->live(), FramegenProxy(), framegen_limit_};
  }
  in.finish_ms = data_stats_.finish_ms;
  in.submit_ms = data_stats_.submit_ms;
  in.write_buffer_ms = data_stats_.write_buffer_ms;
  in.submit_writes_ms = data_stats_.submit_writes_ms;
  in.queue_submit_ms = data_stats_.queue_submit_ms;
  in.write_texture_ms = data_stats_.write_texture_ms;
  in.creates_by_kind = create_stats_.creates_by_kind;
  in.create_ms = create_stats_.create_ms_total;
  in.snaps = snap_.snapshot_count;
  in.snap_ms = snap_.snapshot_ms_total;
  in.map_pulls = snap_.map_pull_count;
  in.map_pull_ms = snap_.map_pull_ms_total;
  in.destroys = data_stats_.destroys;
  in.drops = data_stats_.drops;
  in.drop_ms = data_stats_.drop_ms;
  in.submits = data_stats_.submits;
  in.tex_writes = data_stats_.tex_writes;
  in.tex_bytes = data_stats_.tex_bytes;
  in.write_bytes = data_stats_.write_bytes;
  in.pipe_workers = pipe_threads_.size();
  in.pipe_jobs = pipe_stats_->jobs_finished.load(std::memory_order_relaxed);
  in.pipe_busy_us = pipe_stats_->job_us_total.load(std::memory_order_relaxed);
  in.pipe_errors = pipe_stats_->jobs_failed.load(std::memory_order_relaxed);
  in.decoder_wait_ms = stats_.pipe_wait_ms_total;
  in.decoder_waits = stats_.pipe_waits;
  in.as_builds = as_build_.stats.builds;
  in.as_build_ms = as_build_.stats.ms;
  return HostStatsJson(in);
}

// Dawn's C API has no allocator report for a device: there is never one to give.
Json Wire::memory_report() const { return nullptr; }

Json Wire::probe_shared_buffers(std::span<const uint64_t> sizes) {
  Json out = Json::array();
  if (!args_.page->OnAllowedOrigin()) return out;
  for (const uint64_t size : sizes) {
    Json entry;
    entry["size"] = size;
    auto region = args_.page->CreateRegion(size);
    if (!region.ok()) {
      entry["created"] = false;
      entry["err"] = region.error().message;
      out.push_back(std::move(entry));
      continue;
    }
    // The page takes only buffers whose data says {"wire": 1}; this one only shows that a
    // buffer of the size can be made and posted. It is let go at once.
    const zb::Status posted =
        args_.page->PostRegion(*region.value(), Json{{"probe", size}}.dump());
    entry["created"] = true;
    entry["post"] = posted.ok();
    entry["err"] = posted.ok() ? Json(nullptr) : Json(posted.error().message);
    out.push_back(std::move(entry));
  }
  return out;
}

void Wire::reset_stats() {
  // Kept: the pipe figures, the decoder waits, BUILD_AS and the document's upscalers.
  stats_.decode_ms.clear();
  stats_.flushes = 0;
  stats_.words_total = 0;
  stats_.records_total = 0;
  stats_.decode_ms_total = 0;
  stats_.errors_total = 0;
  data_stats_ = DataStats{};
  frame_stats_.frames_presented = 0;
  frame_stats_.decode_ms_since_present = 0;
  frame_stats_.frame_decode_ms.clear();
  create_stats_ = CreateStats{};
  calls_.evaluates = 0;
  calls_.prepares = 0;
  // The frame clock's series start over; pending ticks, the opcode table, the last tick and the
  // previous page end stay.
  canvas_.present_times.clear();
  canvas_.present_ms_total = 0;
  canvas_.gpu_done = std::make_shared<GpuDoneSeries>();
  clock_.fe_gap_ms.clear();
  clock_.fe_tick_offset_ms.clear();
  clock_.fe_flush_offset_ms.clear();
  clock_.fe_page_ms.clear();
  clock_.fe_queue_ms.clear();
  clock_.fe_decode_ms.clear();
  clock_.fe_arrival_qpc = 0;
  clock_.fe_decode_end_qpc = 0;
  clock_.last_frame_end.reset();
  clock_.tick_interval_ms.clear();
  clock_.tick_ready_post_ms.clear();
  clock_.tick_post_call_ms.clear();
  clock_.ticks_by_kind = {};
}

}  // namespace zantrel_host::wire
