// CREATE, VIEW_DEF and GET_BGL: the records, the kinds' table and the creation's timing.
#include "host/src/wire/wire_create.h"

#include <algorithm>

#include "host/src/process/stderr_writer.h"
#include "host/src/wire/json_record.h"
#include "host/src/wire/messages.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

namespace {

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// The compact JSON of a descriptor member for the slow-creation line; "null" when absent.
std::string MemberText(const Json& d, std::string_view key) {
  // Indent -1 keeps the JSON on one line, and the replace handler substitutes invalid UTF-8, where
  // the default handler would throw in the middle of a log line.
  const Json* value = Member(d, key);
  return value ? value->dump(-1, ' ', false, Json::error_handler_t::replace) : "null";
}

}  // namespace

// Wire::Create lets only kinds 1 to 14 through, so from there the default case is met by 8, 9 and
// 10. It gives the same text as a kind outside the range.
zb::Status WireCreate::Run(uint32_t kind, uint32_t id, const Json& d) {
  switch (kind) {
    case 1:
      return Buffer(id, d);
    case 2:
      return Texture(id, d);
    case 3:
      return View(id, d);
    case 4:
      return Sampler(id, d);
    case 5:
      return BindGroupLayout(id, d);
    case 6:
      return PipelineLayout(id, d);
    case 7:
      return BindGroup(id, d);
    case 11:
      return QuerySet(id, d);
    case 12:
      return BundleEncoder(id, d);
    case 13:
      return Blas(id, d);
    case 14:
      return Tlas(id, d);
    default:
      // Shader modules and pipelines (8-10) have no creation here yet.
      return Fail(msg::CreateKind(kind));
  }
}

// The device is checked first: without one, even an unknown kind reports the missing device.
zb::Status Wire::Create(uint32_t kind, uint32_t id, const Json& descriptor) {
  if (!device_) return Fail(std::string(msg::kNoDevice));
  if (kind < 1 || kind > 14) return Fail(msg::CreateKind(kind));
  return WireCreate(*this).Run(kind, id, descriptor);
}

// The descriptor is parsed before the id is checked, so a record with both broken reports the
// JSON.
zb::Status Wire::CreateRecord(const RecordReader& record) {
  TRY_ASSIGN(const auto words, record.Fixed<2>());
  const uint32_t kind = words[0];
  const uint32_t id = words[1];
  TRY_ASSIGN(const Json descriptor, ReadJsonRecord(record));
  if (id >= kMaxClientId) return Fail(msg::IdOutOfRange(id));
  // Parsing is already done here; the measured time is that of the creation alone.
  const int64_t start = zplatform::QpcNow();
  // A failed creation returns here and enters neither the time total nor the count of its kind.
  // One that only the implementation complained about can still succeed and be counted.
  TRY(Create(kind, id, descriptor));
  const double ms = zplatform::TicksToMs(zplatform::QpcNow() - start);
  create_stats_.create_ms_total += ms;
  // hitch_ms only switches the line on; the threshold is the fixed 1.5 ms. A creation of 2.04 ms
  // is reported, one of exactly 1.5 ms is not.
  if (ms > 1.5 && settings_.hitch_ms > 0) {
    WriteStderrLine(msg::SlowCreate(kind, ms, MemberText(descriptor, "label"),
                                    MemberText(descriptor, "size"),
                                    MemberText(descriptor, "format")));
  }
  create_stats_.creates_by_kind[std::min<uint32_t>(kind, 31)] += 1;
  return zb::Ok();
}

// The short form of a view creation: no JSON follows, and the null descriptor asks for the
// texture's default view. It bypasses CreateRecord, so it appears in none of the creation
// statistics.
zb::Status Wire::ViewDefRecord(const RecordReader& record) {
  TRY_ASSIGN(const auto words, record.Fixed<2>());
  const uint32_t texture_id = words[0];
  const uint32_t view_id = words[1];
  const auto* texture = std::get_if<TextureSlot>(&Slot(texture_id));
  if (texture == nullptr) return Fail(msg::NotATexture(texture_id));
  if (view_id >= kMaxClientId) return Fail(msg::IdOutOfRange(view_id));
  WGPUTextureView view = nullptr;
  const WGPUTexture raw_texture = texture->texture.get();
  Captured([&] { view = wgpuTextureCreateView(raw_texture, nullptr); });
  // The view is stored whatever the implementation reported, so later records find an entry under
  // the id.
  SetSlot(view_id, gpu::TextureViewHandle(view));
  WireCreate(*this).NoteView(texture_id, view_id);
  return zb::Ok();
}

// Finds the pipeline, then checks that its kind agrees with the last word: 0 for render, 1 for
// compute. The layout id is checked only after that, so a wrong pipeline is reported ahead of a
// bad layout id.
zb::Status Wire::GetBindGroupLayoutRecord(const RecordReader& record) {
  TRY_ASSIGN(const auto words, record.Fixed<4>());
  const uint32_t pipeline_id = words[0];
  const uint32_t index = words[1];
  const uint32_t layout_id = words[2];
  const uint32_t compute = words[3];
  // This has to come before the slot is read: a pipeline still being built has its entry only once
  // its job's result is in.
  AwaitPipeJob(pipeline_id);
  const WireSlot& slot = Slot(pipeline_id);
  WGPUBindGroupLayout layout = nullptr;
  if (const auto* render = std::get_if<gpu::RenderPipelineHandle>(&slot); render && compute == 0) {
    if (layout_id >= kMaxClientId) return Fail(msg::IdOutOfRange(layout_id));
    Captured([&] { layout = wgpuRenderPipelineGetBindGroupLayout(render->get(), index); });
  } else if (const auto* pipeline = std::get_if<gpu::ComputePipelineHandle>(&slot);
             pipeline && compute == 1) {
    if (layout_id >= kMaxClientId) return Fail(msg::IdOutOfRange(layout_id));
    Captured([&] { layout = wgpuComputePipelineGetBindGroupLayout(pipeline->get(), index); });
  } else {
    // Reached for an id that holds no pipeline, for a pipeline of the other kind, and for a last
    // word other than 0 or 1.
    return Fail(msg::GetBindGroupLayoutOn(pipeline_id));
  }
  SetSlot(layout_id, gpu::BindGroupLayoutHandle(layout));
  return zb::Ok();
}

}  // namespace zantrel_host::wire
