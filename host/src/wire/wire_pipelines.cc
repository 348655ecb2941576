// Shader modules and pipelines: their creation from the page's descriptors, on a "wire-pipe-N"
// worker when there are workers, the compilation messages COMP_INFO returns, and the jobs noted
// against the objects a pipeline uses.
#include <algorithm>
#include <utility>

#include "host/src/wire/messages.h"
#include "host/src/wire/pipeline_descriptor.h"
#include "host/src/wire/wire.h"

namespace zantrel_host::wire {
// Creation runs through one gate: with workers it becomes a job whose pending slot is filled
// later, without them it runs here, fills the slot, reports its error and returns null. The
// descriptors are read on the calling thread first, so a job works on its own copy and never looks
// into the slot table. Pipeline jobs are then noted against the layout and modules they use, which
// a later drop collects through TakeJobHolds. Requests for compilation messages wait while their
// module's job runs, and a job's own error goes out before its messages.
std::shared_ptr<PipeJobSlot> Wire::HandOffCreation(uint32_t id,
                                                   std::function<PipeJobResult()> create) {
  if (pipe_jobs_) return StartPipeJob(id, std::move(create));
  PipeJobResult result = create();
  std::optional<std::string> error = std::move(result.error);
  SetSlot(id, SlotOfJobResult(std::move(result)));
  if (error) ReportError(*error);
  return nullptr;
}

zb::Status Wire::CreateShaderModuleFrom(uint32_t id, const Json& descriptor) {
  auto job = std::make_shared<ShaderModuleJob>();
  // A "code" that is missing or not a string raises no error here; the job simply goes on without
  // the text.
  if (const Json* code = Member(descriptor, "code"); code != nullptr && code->is_string()) {
    job->code = code->get<std::string>();
  }
  job->label = ReadLabel(descriptor).value_or(std::string());
  job->fix_vb = settings_.fix_vb;
  job->instance = instance_.get();
  job->device = device_.get();
  job->info = std::make_shared<CompileInfoSlot>();
  // Stored before the hand-off, so a COMP_INFO in the next record finds it even while the job
  // runs. It also replaces the entry an earlier module left under this id.
  compile_infos_[id] = job->info;
  HandOffCreation(id, [job] { return CreateShaderModule(*job); });
  return zb::Ok();
}

zb::Status Wire::CreateRenderPipelineFrom(uint32_t id, const Json& descriptor) {
  const SlotReader slots = [this](uint64_t slot_id) -> const WireSlot& {
    return Slot(static_cast<uint32_t>(slot_id));
  };
  TRY_ASSIGN(RenderPipelineDesc read, ReadRenderPipeline(slots, descriptor));
  // Shared because std::function needs a callable it can copy, and the job may outlive this call.
  auto desc = std::make_shared<RenderPipelineDesc>(std::move(read));
  // A format this build lacks is reported as such; the implementation's refusal of the
  // descriptor that stands in for it is not.
  if (desc->unsupported.text) ReportError(*desc->unsupported.text);
  WGPUDevice device = device_.get();
  auto job = HandOffCreation(id, [desc, device] {
    PipeJobResult result = CreateRenderPipeline(device, *desc);
    if (desc->unsupported.text) result.error.reset();
    return result;
  });
  // Without workers the pipeline is already made and there is nothing to hold.
  if (job) HoldForJob(job, descriptor, {"/layout", "/vertex/module", "/fragment/module"});
  return zb::Ok();
}

zb::Status Wire::CreateComputePipelineFrom(uint32_t id, const Json& descriptor) {
  const SlotReader slots = [this](uint64_t slot_id) -> const WireSlot& {
    return Slot(static_cast<uint32_t>(slot_id));
  };
  TRY_ASSIGN(ComputePipelineDesc read, ReadComputePipeline(slots, descriptor));
  auto desc = std::make_shared<ComputePipelineDesc>(std::move(read));
  WGPUDevice device = device_.get();
  auto job = HandOffCreation(id, [desc, device] { return CreateComputePipeline(device, *desc); });
  if (job) HoldForJob(job, descriptor, {"/layout", "/compute/module"});
  return zb::Ok();
}

void Wire::HoldForJob(const std::shared_ptr<PipeJobSlot>& job, const Json& descriptor,
                      std::initializer_list<std::string_view> members) {
  for (std::string_view member : members) {
    const Json::json_pointer pointer{std::string(member)};
    if (!descriptor.is_object() || !descriptor.contains(pointer)) continue;
    // A layout of "auto" is no number and is passed over. The range check comes while the id still
    // has 64 bits, ahead of the cast. A module that serves both stages gets the job noted twice.
    const std::optional<uint64_t> id = WholeNumber(&descriptor.at(pointer));
    if (!id || *id >= kMaxClientId) continue;
    job_holds_[static_cast<uint32_t>(*id)].push_back(job);
  }
}

std::vector<std::shared_ptr<PipeJobSlot>> Wire::TakeJobHolds(uint32_t id) {
  auto found = job_holds_.find(id);
  if (found == job_holds_.end()) return {};
  std::vector<std::shared_ptr<PipeJobSlot>> jobs = std::move(found->second);
  // Erased so that the next object under this id starts with no holds.
  job_holds_.erase(found);
  return jobs;
}

void Wire::CompilationInfo(uint32_t token, const std::shared_ptr<CompileInfoSlot>& slot) {
  Json reply;
  reply["t"] = "cinfo";
  reply["k"] = token;
  reply["m"] = Json::array();
  // The page always gets its reply: without a slot or a message the list stays empty.
  if (slot) {
    if (std::optional<CompileMessage> message = slot->Load()) {
      reply["m"].push_back(CompileMessageJson(*message));
    }
  }
  PostJson(reply);
}

zb::Status Wire::CompInfo(const RecordReader& record) {
  TRY_ASSIGN(const auto words, record.Fixed<2>());
  const uint32_t id = words[0];
  const uint32_t token = words[1];
  std::shared_ptr<CompileInfoSlot> slot = compile_info(id);
  if (slot) {
    if (auto* pending = std::get_if<PendingSlot>(&Slot(id)); pending != nullptr) {
      if (pending->job->PeekState().state == PipeJobSlot::State::kRunning) {
        // Parked with its own reference to the slot; PumpCompileInfos answers it once the job
        // ends.
        pending_cinfo_.push_back(PendingCompileInfo{pending->job, token, std::move(slot)});
        return zb::Ok();
      }
      // Finished, its event perhaps not yet pumped: the job's error goes out first.
      PumpJobsDone();
    }
  }
  CompilationInfo(token, slot);
  return zb::Ok();
}

void Wire::PumpCompileInfos() {
  const bool any_done = std::any_of(pending_cinfo_.begin(), pending_cinfo_.end(), [](const auto& p) {
    return p.job->PeekState().state != PipeJobSlot::State::kRunning;
  });
  if (!any_done) return;
  // A job's result is published before its event is queued: the job's own error goes out
  // before its compilation information even when this pass came before that event.
  PumpJobsDone();
  for (size_t i = 0; i < pending_cinfo_.size();) {
    if (pending_cinfo_[i].job->PeekState().state == PipeJobSlot::State::kRunning) {
      ++i;
      continue;
    }
    // The last entry fills the gap, so i stays put to look at the one moved in. This does not keep
    // the order of requests. The check on the next line avoids moving an entry onto itself.
    PendingCompileInfo done = std::move(pending_cinfo_[i]);
    if (i + 1 != pending_cinfo_.size()) pending_cinfo_[i] = std::move(pending_cinfo_.back());
    pending_cinfo_.pop_back();
    CompilationInfo(done.token, done.slot);
  }
}

void Wire::ResetPipelineState() {
  job_holds_.clear();
  compile_infos_.clear();
  // Waiting requests are answered rather than dropped, whatever their jobs' state, so no token
  // stays open. They own their slots, so clearing the table above does not take those away.
  std::vector<PendingCompileInfo> waiting = std::move(pending_cinfo_);
  pending_cinfo_.clear();
  for (const PendingCompileInfo& request : waiting) CompilationInfo(request.token, request.slot);
}

}  // namespace zantrel_host::wire
