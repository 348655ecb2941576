// One record at a time: the opcode table and the pass records. Words are mapped to the API's
// values, never passed through; every implementation call runs in its own error capture.
#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "host/src/presentation/swapchain.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/opcodes.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

namespace {

// All bits set marks a value the page left out, where 0 would be a real value, such as query index
// 0 or depth slice 0.
constexpr uint32_t kNotGiven = 0xffffffff;
constexpr size_t kMaxDynamicOffsets = 16;

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}
zb::Error Fail(std::string_view text) { return Fail(std::string(text)); }

// Floats travel as their raw bits, so the word is reinterpreted and not converted: 0x3f800000
// gives 1.0, where a cast would give about a billion.
float F32(uint32_t word) { return std::bit_cast<float>(word); }

// Both 0 and the marker for a missing value mean the rest of the buffer from the offset on. Any
// other word is the size in bytes, so 256 stays 256.
uint64_t SizeWord(uint32_t word) { return word == 0 || word == kNotGiven ? WGPU_WHOLE_SIZE : word; }

// Only 2 clears. Any other word, 0 included, loads, so a colour attachment never reaches the API
// with an undefined load operation.
WGPULoadOp ColorLoad(uint32_t word) { return word == 2 ? WGPULoadOp_Clear : WGPULoadOp_Load; }
WGPUStoreOp ColorStore(uint32_t word) {
  return word == 2 ? WGPUStoreOp_Discard : WGPUStoreOp_Store;
}
// Unlike colour, depth and stencil can be left undefined, which the API wants for an aspect that
// the format lacks or that is read-only. Here 0 and unknown words give that result.
WGPULoadOp DepthLoad(uint32_t word) {
  switch (word) {
    case 1:
      return WGPULoadOp_Load;
    case 2:
      return WGPULoadOp_Clear;
    default:
      return WGPULoadOp_Undefined;
  }
}
// The fallback differs from DepthLoad: 0 is undefined and 2 discards, but 1 and every unknown word
// store, so a stray value keeps the contents.
WGPUStoreOp DepthStore(uint32_t word) {
  switch (word) {
    case 0:
      return WGPUStoreOp_Undefined;
    case 2:
      return WGPUStoreOp_Discard;
    default:
      return WGPUStoreOp_Store;
  }
}

// The pass or bundle encoder that per-draw records go to.
struct Target {
  // At most one of the three is set. All stay null when the selected slot is empty or holds
  // another kind of object, and the callers take that as "no pass".
  WGPURenderPassEncoder render = nullptr;
  WGPUComputePassEncoder compute = nullptr;
  WGPURenderBundleEncoder bundle = nullptr;
};

}  // namespace

// The dispatcher's cases, with the Wire's state at hand.
class WireDispatch {
 public:
  // Made anew for each record, so it must not keep anything itself. What has to last from one
  // record to the next, such as the selected pass, lives in the Wire.
  explicit WireDispatch(Wire& wire) : w_(wire) {}

  zb::Status Run(const RecordReader& r);

 private:
  // Looks the slot up again for every record, so a pass that was ended in between is no longer
  // found. The pointers are borrowed from the slot and are good only until that slot is changed.
  Target Selected() const {
    const WireSlot& slot = w_.Slot(w_.selected_pass_);
    Target target;
    if (auto* pass = std::get_if<gpu::RenderPassEncoderHandle>(&slot)) {
      target.render = pass->get();
    } else if (auto* compute = std::get_if<gpu::ComputePassEncoderHandle>(&slot)) {
      target.compute = compute->get();
    } else if (auto* bundle = std::get_if<gpu::RenderBundleEncoderHandle>(&slot)) {
      target.bundle = bundle->get();
    }
    return target;
  }

  // The returned pointer is borrowed and the slot stays the owner. An id whose slot is empty or
  // holds another type gives an error that names the id.
  zb::Result<WGPUBuffer> LookupBuffer(uint32_t id) const {
    if (auto* buffer = std::get_if<gpu::BufferHandle>(&w_.Slot(id))) return buffer->get();
    return Fail(msg::NotABuffer(id));
  }
  // Id 0 is a valid request for no group and gives a null pointer without an error, so callers
  // must not treat null as a failure.
  zb::Result<WGPUBindGroup> LookupBindGroup(uint32_t id) const {
    if (id == 0) return static_cast<WGPUBindGroup>(nullptr);
    if (auto* group = std::get_if<gpu::BindGroupHandle>(&w_.Slot(id))) return group->get();
    return Fail(msg::NotABindGroup(id));
  }
  // Has no special case for 0. Callers for which a view is optional test the id before they call.
  zb::Result<WGPUTextureView> LookupView(uint32_t id) const {
    if (auto* view = std::get_if<gpu::TextureViewHandle>(&w_.Slot(id))) return view->get();
    return Fail(msg::NotATextureView(id));
  }
  // [query set, beginning index, end index]; none for query set 0.
  zb::Result<std::optional<WGPUPassTimestampWrites>> TimestampWrites(
      const std::array<uint32_t, 3>& words) const {
    // An empty optional means that the pass writes no timestamps, which is different from an
    // error. With a query set, either index may still be missing and is then passed as undefined.
    if (words[0] == 0) return std::optional<WGPUPassTimestampWrites>();
    auto* set = std::get_if<gpu::QuerySetHandle>(&w_.Slot(words[0]));
    if (set == nullptr) return Fail(msg::NotATimestampQuerySet(words[0]));
    WGPUPassTimestampWrites writes{};
    writes.querySet = set->get();
    writes.beginningOfPassWriteIndex =
        words[1] == kNotGiven ? WGPU_QUERY_SET_INDEX_UNDEFINED : words[1];
    writes.endOfPassWriteIndex = words[2] == kNotGiven ? WGPU_QUERY_SET_INDEX_UNDEFINED : words[2];
    return std::optional<WGPUPassTimestampWrites>(writes);
  }

  zb::Status SetPipeline(const RecordReader& r);
  zb::Status SetBindGroup(const RecordReader& r);
  zb::Status SetVertexBuffer(const RecordReader& r);
  zb::Status SetIndexBuffer(const RecordReader& r);
  zb::Status Draw(const RecordReader& r);
  zb::Status DrawIndexed(const RecordReader& r);
  zb::Status RenderOnly(const RecordReader& r);
  zb::Status EndPass();
  zb::Status DrawIndirect(const RecordReader& r, bool indexed);
  zb::Status Dispatch(const RecordReader& r);
  zb::Status DispatchIndirect(const RecordReader& r);
  zb::Status ExecuteBundles(const RecordReader& r);
  zb::Status BeginRenderPass(const RecordReader& r);
  zb::Status BeginComputePass(const RecordReader& r);
  zb::Status BundleFinish(const RecordReader& r);
  zb::Status Encoder(const RecordReader& r);
  zb::Status Finish(const RecordReader& r);
  zb::Status DeviceDestroy();

  Wire& w_;
};

// Builds the reader over this one record, and each handler takes its words through it. That is
// where a record shorter than its opcode needs is caught.
zb::Status Wire::Dispatch(uint32_t op, uint64_t pos, uint32_t len) {
  return WireDispatch(*this).Run(RecordReader(view_, op, pos, len));
}

zb::Status WireDispatch::Run(const RecordReader& r) {
  switch (r.op()) {
    case kOpSelect: {
      // The id is stored without a look at its slot. A wrong one shows only when a later record
      // finds no pass there; selecting 0 and then ending the pass gives "end() without a pass".
      TRY_ASSIGN(const uint32_t id, r.Word(0));
      w_.selected_pass_ = id;
      return zb::Ok();
    }
    case kOpSetPipeline:
      return SetPipeline(r);
    case kOpSetBindGroup:
      return SetBindGroup(r);
    case kOpSetVertexBuffer:
      return SetVertexBuffer(r);
    case kOpSetIndexBuffer:
      return SetIndexBuffer(r);
    case kOpDraw:
      return Draw(r);
    case kOpDrawIndexed:
      return DrawIndexed(r);
    case kOpViewport:
    case kOpScissor:
    case kOpBlend:
    case kOpStencil:
      return RenderOnly(r);
    case kOpEndPass:
      return EndPass();
    case kOpDrawIndirect:
      return DrawIndirect(r, false);
    case kOpDrawIndexedIndirect:
      return DrawIndirect(r, true);
    case kOpDispatch:
      return Dispatch(r);
    case kOpDispatchIndirect:
      return DispatchIndirect(r);
    case kOpExecuteBundles:
      return ExecuteBundles(r);
    case kOpBeginRenderPass:
      return BeginRenderPass(r);
    case kOpBeginComputePass:
      return BeginComputePass(r);
    case kOpBundleFinish:
      return BundleFinish(r);
    case kOpEncoder:
      return Encoder(r);
    case kOpFinish:
      return Finish(r);
    case kOpDeviceDestroy:
      return DeviceDestroy();
    // From here on the cases hand the record to the Wire itself. The dispatcher keeps the pass,
    // bundle, encoder and device records, which work on the selected target or create it.
    case kOpCopyBufferToBuffer:
      return w_.CopyBufferToBufferRecord(r);
    case kOpClearBuffer:
      return w_.ClearBufferRecord(r);
    case kOpResolveQuerySet:
      return w_.ResolveQuerySetRecord(r);
    case kOpWriteBuffer:
      return w_.WriteBufferRecord(r);
    case kOpSubmit:
      return w_.SubmitRecord(r);
    case kOpDestroy:
      return w_.DestroyRecord(r);
    case kOpCopyJson:
      return w_.CopyJsonRecord(r);
    case kOpWriteTexture:
      return w_.WriteTextureRecord(r);
    case kOpOnDone:
      return w_.OnDoneRecord(r);
    case kOpMap:
      return w_.MapRecord(r);
    case kOpUnmap:
      return w_.UnmapRecord(r);
    case kOpUnmapRange:
      return w_.UnmapRangeRecord(r);
    case kOpDrop:
      return w_.DropRecord(r);
    case kOpCreate:
      return w_.CreateRecord(r);
    case kOpViewDef:
      return w_.ViewDefRecord(r);
    case kOpGetBindGroupLayout:
      return w_.GetBindGroupLayoutRecord(r);
    case kOpPushScope:
      return w_.PushScope(r);
    case kOpPopScope:
      return w_.PopScope(r);
    case kOpSnap:
      return w_.SnapRecord(r);
    case kOpMapPull:
      return w_.MapPullRecord(r);
    case kOpCompInfo:
      return w_.CompInfo(r);
    case kOpConfigure:
      return w_.ConfigureRecord(r);
    case kOpCurrentTexture:
      return w_.CurrentTextureRecord(r);
    case kOpPresent:
      return w_.PresentRecord(r);
    case kOpFrameEnd:
      return w_.FrameEndRecord(r);
    case kOpBuildAs:
      return w_.build_acceleration_structures(r);
    case kOpUp:
      return w_.UpRecord(r);
    case kOpUpEval:
      return w_.UpEvalRecord(r);
    case kOpFgPrep:
      return w_.FgPrepRecord(r);
    default:
      // Opcodes of the records whose behaviour has not landed yet fail like numbers without a
      // case.
      return Fail(msg::UnknownOp(r.op(), r.len()));
  }
}

zb::Status WireDispatch::SetPipeline(const RecordReader& r) {
  TRY_ASSIGN(const uint32_t id, r.Word(0));
  // Must come before the slot is read, so that a job still working on this id is done and the slot
  // shows its result.
  w_.AwaitPipeJob(id);
  const WireSlot& slot = w_.Slot(id);
  const Target target = Selected();
  // The kind of pipeline must match the kind of pass. A render pipeline fits a render pass or a
  // bundle; with a compute pass selected it fails in the same way as with no pass at all.
  if (auto* render = std::get_if<gpu::RenderPipelineHandle>(&slot)) {
    if (target.render) {
      w_.Captured([&] { wgpuRenderPassEncoderSetPipeline(target.render, render->get()); });
    } else if (target.bundle) {
      w_.Captured([&] { wgpuRenderBundleEncoderSetPipeline(target.bundle, render->get()); });
    } else {
      return Fail(msg::kSetPipelineOutsidePass);
    }
    return zb::Ok();
  }
  if (auto* compute = std::get_if<gpu::ComputePipelineHandle>(&slot)) {
    if (!target.compute) return Fail(msg::kSetPipelineOutsidePass);
    w_.Captured([&] { wgpuComputePassEncoderSetPipeline(target.compute, compute->get()); });
    return zb::Ok();
  }
  // Reached when the slot holds neither kind of pipeline, whichever pass is selected.
  return Fail(msg::NotAPipeline(id));
}

zb::Status WireDispatch::SetBindGroup(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<3>());
  // The words are the group's index, its id and the number of offsets. Since three words were
  // read, the subtraction below cannot wrap. Two offsets need a payload of at least 5 words;
  // twenty need 23, of which the first 16 offsets are used.
  const uint32_t count = words[2];
  // The record spans all its offsets; only the first 16 are passed.
  if (count > r.payload_words() - 3) return r.Overrun();
  std::array<uint32_t, kMaxDynamicOffsets> offsets{};
  const size_t passed = std::min<size_t>(count, kMaxDynamicOffsets);
  TRY(r.ReadWords(3, std::span(offsets.data(), passed)));
  // Looked up before the pass is checked, so a bad group id is reported first when both are wrong.
  // The index in words[0] is not checked here and is left to the implementation.
  TRY_ASSIGN(const WGPUBindGroup group, LookupBindGroup(words[1]));
  const Target target = Selected();
  if (target.render) {
    w_.Captured([&] {
      wgpuRenderPassEncoderSetBindGroup(target.render, words[0], group, passed, offsets.data());
    });
  } else if (target.bundle) {
    w_.Captured([&] {
      wgpuRenderBundleEncoderSetBindGroup(target.bundle, words[0], group, passed, offsets.data());
    });
  } else if (target.compute) {
    w_.Captured([&] {
      wgpuComputePassEncoderSetBindGroup(target.compute, words[0], group, passed, offsets.data());
    });
  } else {
    return Fail(msg::kSetBindGroupOutsidePass);
  }
  return zb::Ok();
}

zb::Status WireDispatch::SetVertexBuffer(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<4>());
  WGPUBuffer buffer = nullptr;
  // Id 0 leaves the pointer null, which clears the vertex slot. It must skip the lookup, which
  // would fail for an id without a buffer.
  if (words[1] != 0) {
    TRY_ASSIGN(buffer, LookupBuffer(words[1]));
  }
  const uint64_t size = SizeWord(words[3]);
  const Target target = Selected();
  if (target.render) {
    w_.Captured([&] {
      wgpuRenderPassEncoderSetVertexBuffer(target.render, words[0], buffer, words[2], size);
    });
  } else if (target.bundle) {
    w_.Captured([&] {
      wgpuRenderBundleEncoderSetVertexBuffer(target.bundle, words[0], buffer, words[2], size);
    });
  } else {
    // Also the answer when a compute pass is selected, as just a render pass or a bundle can take
    // vertex buffers.
    return Fail(msg::kNoRenderPass);
  }
  return zb::Ok();
}

zb::Status WireDispatch::SetIndexBuffer(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<4>());
  // Here a buffer is required: unlike a vertex slot, there is no id that means "none".
  TRY_ASSIGN(const WGPUBuffer buffer, LookupBuffer(words[0]));
  // Only 1 selects 32-bit indices; every other word means 16-bit.
  const WGPUIndexFormat format = words[1] == 1 ? WGPUIndexFormat_Uint32 : WGPUIndexFormat_Uint16;
  const uint64_t size = SizeWord(words[3]);
  const Target target = Selected();
  if (target.render) {
    w_.Captured([&] {
      wgpuRenderPassEncoderSetIndexBuffer(target.render, buffer, format, words[2], size);
    });
  } else if (target.bundle) {
    w_.Captured([&] {
      wgpuRenderBundleEncoderSetIndexBuffer(target.bundle, buffer, format, words[2], size);
    });
  } else {
    return Fail(msg::kNoRenderPass);
  }
  return zb::Ok();
}

zb::Status WireDispatch::Draw(const RecordReader& r) {
  // The words are in the order of the API's arguments: vertex count, instance count, first vertex,
  // first instance. They go through unchanged, and the implementation judges their ranges.
  TRY_ASSIGN(const auto words, r.Fixed<4>());
  const Target target = Selected();
  if (target.render) {
    w_.Captured([&] {
      wgpuRenderPassEncoderDraw(target.render, words[0], words[1], words[2], words[3]);
    });
  } else if (target.bundle) {
    w_.Captured([&] {
      wgpuRenderBundleEncoderDraw(target.bundle, words[0], words[1], words[2], words[3]);
    });
  } else {
    return Fail(msg::kNoRenderPass);
  }
  return zb::Ok();
}

zb::Status WireDispatch::DrawIndexed(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<5>());
  // The one signed value in the record: it travels as unsigned bits, so 0xffffffff becomes -1.
  const int32_t base_vertex = static_cast<int32_t>(words[3]);
  const Target target = Selected();
  if (target.render) {
    w_.Captured([&] {
      wgpuRenderPassEncoderDrawIndexed(target.render, words[0], words[1], words[2], base_vertex,
                                       words[4]);
    });
  } else if (target.bundle) {
    w_.Captured([&] {
      wgpuRenderBundleEncoderDrawIndexed(target.bundle, words[0], words[1], words[2],
                                         base_vertex, words[4]);
    });
  } else {
    return Fail(msg::kNoRenderPass);
  }
  return zb::Ok();
}

zb::Status WireDispatch::RenderOnly(const RecordReader& r) {
  std::array<uint32_t, 6> words{};
  // One reader serves four opcodes: a viewport has 6 words, a stencil reference 1, and a scissor
  // or blend record 4. The array is sized for the longest.
  const size_t count = r.op() == kOpViewport ? 6 : (r.op() == kOpStencil ? 1 : 4);
  // Read before the pass is checked, so a record that is too short is reported as such even with
  // no pass selected.
  TRY(r.ReadWords(0, std::span(words.data(), count)));
  const WGPURenderPassEncoder pass = Selected().render;
  if (pass == nullptr) return Fail(msg::kNoRenderPass);
  switch (r.op()) {
    case kOpViewport:
      w_.Captured([&] {
        wgpuRenderPassEncoderSetViewport(pass, F32(words[0]), F32(words[1]), F32(words[2]),
                                         F32(words[3]), F32(words[4]), F32(words[5]));
      });
      break;
    case kOpScissor:
      w_.Captured(
          [&] { wgpuRenderPassEncoderSetScissorRect(pass, words[0], words[1], words[2], words[3]); });
      break;
    case kOpBlend: {
      const WGPUColor color{F32(words[0]), F32(words[1]), F32(words[2]), F32(words[3])};
      w_.Captured([&] { wgpuRenderPassEncoderSetBlendConstant(pass, &color); });
      break;
    }
    // Stands for the stencil reference alone, because Run sends just four opcodes here. A new
    // opcode routed to this method needs its own case and its own word count above.
    default:
      w_.Captured([&] { wgpuRenderPassEncoderSetStencilReference(pass, words[0]); });
      break;
  }
  return zb::Ok();
}

zb::Status WireDispatch::EndPass() {
  const Target target = Selected();
  if (target.render) {
    w_.Captured([&] { wgpuRenderPassEncoderEnd(target.render); });
  } else if (target.compute) {
    w_.Captured([&] { wgpuComputePassEncoderEnd(target.compute); });
  } else {
    // A selected bundle encoder ends up here too, since bundles are closed by their own finish
    // record.
    return Fail(msg::kEndWithoutPass);
  }
  // Emptied last, because target points at the object the slot owns. The selected id stays as it
  // is, but the slot is now empty, so a second end or a late draw finds no pass and gets an error
  // instead of reaching a finished encoder.
  w_.SetSlot(w_.selected_pass_, std::monostate());
  return zb::Ok();
}

zb::Status WireDispatch::DrawIndirect(const RecordReader& r, bool indexed) {
  // Both forms have the same two words, buffer id and offset; only the call differs. The commands'
  // own arguments lie in the buffer and are not seen here.
  TRY_ASSIGN(const auto words, r.Fixed<2>());
  TRY_ASSIGN(const WGPUBuffer buffer, LookupBuffer(words[0]));
  const Target target = Selected();
  if (target.render) {
    w_.Captured([&] {
      if (indexed) {
        wgpuRenderPassEncoderDrawIndexedIndirect(target.render, buffer, words[1]);
      } else {
        wgpuRenderPassEncoderDrawIndirect(target.render, buffer, words[1]);
      }
    });
  } else if (target.bundle) {
    w_.Captured([&] {
      if (indexed) {
        wgpuRenderBundleEncoderDrawIndexedIndirect(target.bundle, buffer, words[1]);
      } else {
        wgpuRenderBundleEncoderDrawIndirect(target.bundle, buffer, words[1]);
      }
    });
  } else {
    return Fail(msg::kNoRenderPass);
  }
  return zb::Ok();
}

zb::Status WireDispatch::Dispatch(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<3>());
  const WGPUComputePassEncoder pass = Selected().compute;
  // A render pass or a bundle does not count: work can only be dispatched in a compute pass.
  if (pass == nullptr) return Fail(msg::kNoComputePass);
  w_.Captured(
      [&] { wgpuComputePassEncoderDispatchWorkgroups(pass, words[0], words[1], words[2]); });
  return zb::Ok();
}

zb::Status WireDispatch::DispatchIndirect(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<2>());
  // The buffer is looked up before the pass, so a bad id wins when both are wrong.
  TRY_ASSIGN(const WGPUBuffer buffer, LookupBuffer(words[0]));
  const WGPUComputePassEncoder pass = Selected().compute;
  if (pass == nullptr) return Fail(msg::kNoComputePass);
  w_.Captured([&] { wgpuComputePassEncoderDispatchWorkgroupsIndirect(pass, buffer, words[1]); });
  return zb::Ok();
}

zb::Status WireDispatch::ExecuteBundles(const RecordReader& r) {
  TRY_ASSIGN(const uint32_t count, r.Word(0));
  // Checked before anything is allocated, so a huge count in a short record cannot ask for
  // gigabytes. Three bundles need a payload of 4 words: the count and three ids.
  if (count > r.payload_words() - 1) return r.Overrun();
  std::vector<uint32_t> ids(count);
  TRY(r.ReadWords(1, ids));
  std::vector<WGPURenderBundle> bundles;
  bundles.reserve(count);
  for (const uint32_t id : ids) {
    auto* bundle = std::get_if<gpu::RenderBundleHandle>(&w_.Slot(id));
    // One bad id fails the whole record, and as the call comes after the loop, none of the bundles
    // has run by then.
    if (bundle == nullptr) return Fail(msg::NotABundle(id));
    bundles.push_back(bundle->get());
  }
  const WGPURenderPassEncoder pass = Selected().render;
  if (pass == nullptr) return Fail(msg::kNoRenderPass);
  w_.Captured(
      [&] { wgpuRenderPassEncoderExecuteBundles(pass, bundles.size(), bundles.data()); });
  return zb::Ok();
}

zb::Status WireDispatch::BeginRenderPass(const RecordReader& r) {
  // The record holds the four head words, then one block per colour attachment, one block for
  // depth and stencil, the occlusion query set and three timestamp words. The head gives the new
  // pass's id, the encoder's id and the number of colour attachments.
  TRY_ASSIGN(const auto head, r.Fixed<4>());
  const uint32_t pass_id = head[0];
  // Kept in 64 bits so that the length check below cannot wrap for a count near 2^32. That check
  // also has to come before the vector is sized by the count.
  const uint64_t color_count = head[2];
  if (r.len() < kBeginRenderPassFixedWords + kAttachmentWords * color_count) return r.Overrun();
  if (pass_id >= kMaxClientId) return Fail(msg::IdOutOfRange(pass_id));
  // This points into the slot table, so the raw encoder is copied out of it before the new pass is
  // stored, which may make the table grow.
  auto* encoder = std::get_if<gpu::CommandEncoderHandle>(&w_.Slot(head[1]));
  if (encoder == nullptr) return Fail(msg::kRenderPassOnFinished);

  std::vector<WGPURenderPassColorAttachment> colors(color_count);
  for (uint64_t i = 0; i < color_count; ++i) {
    TRY_ASSIGN(const auto words, r.Fixed<kAttachmentWords>(4 + kAttachmentWords * i));
    WGPURenderPassColorAttachment& color = colors[i];
    // Set before an empty slot is skipped, as the zero the vector starts with would be a real
    // slice number.
    color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    if (words[0] == 0) continue;  // an empty attachment slot
    TRY_ASSIGN(color.view, LookupView(words[0]));
    // A resolve target is optional and 0 means none. Any other id must be a texture view, or the
    // record fails.
    if (words[1] != 0) {
      TRY_ASSIGN(color.resolveTarget, LookupView(words[1]));
    }
    color.loadOp = ColorLoad(words[2]);
    color.storeOp = ColorStore(words[3]);
    color.depthSlice = words[4] == kNotGiven ? WGPU_DEPTH_SLICE_UNDEFINED : words[4];
    color.clearValue = {F32(words[5]), F32(words[6]), F32(words[7]), F32(words[8])};
  }
  // With two colour attachments and blocks of A words, depth starts at 4 + 2A, the occlusion id is
  // at 4 + 3A and the timestamps start at 5 + 3A.
  const size_t depth_at = 4 + kAttachmentWords * color_count;
  // The depth block is there even when the pass has no depth attachment; a first word of 0 then
  // says so. It must still be read past, or the words after it would be taken from the wrong
  // place.
  TRY_ASSIGN(const auto depth, r.Fixed<kAttachmentWords>(depth_at));
  WGPURenderPassDepthStencilAttachment depth_stencil{};
  if (depth[0] != 0) {
    TRY_ASSIGN(depth_stencil.view, LookupView(depth[0]));
    depth_stencil.depthLoadOp = DepthLoad(depth[1]);
    depth_stencil.depthStoreOp = DepthStore(depth[2]);
    depth_stencil.depthClearValue = F32(depth[3]);
    depth_stencil.depthReadOnly = depth[4] != 0;
    depth_stencil.stencilLoadOp = DepthLoad(depth[5]);
    depth_stencil.stencilStoreOp = DepthStore(depth[6]);
    // Stencil values are whole numbers, so this word is used as it is, while the depth clear value
    // above is a float's bits.
    depth_stencil.stencilClearValue = depth[7];
    depth_stencil.stencilReadOnly = depth[8] != 0;
  }
  TRY_ASSIGN(const uint32_t occlusion_id, r.Word(depth_at + kAttachmentWords));
  TRY_ASSIGN(const auto ts_words, r.Fixed<3>(depth_at + kAttachmentWords + 1));
  TRY_ASSIGN(const std::optional<WGPUPassTimestampWrites> timestamps, TimestampWrites(ts_words));
  WGPUQuerySet occlusion = nullptr;
  if (occlusion_id != 0) {
    auto* set = std::get_if<gpu::QuerySetHandle>(&w_.Slot(occlusion_id));
    // Query sets are found by handle type, so this catches an id that is no query set. Whether the
    // set is of the right kind is left to the implementation.
    if (set == nullptr) return Fail(msg::NotAnOcclusionQuerySet(occlusion_id));
    occlusion = set->get();
  }

  // The descriptor only points at the vector and the locals above, so they must stay alive and
  // unmoved until the begin call has returned.
  WGPURenderPassDescriptor descriptor{};
  descriptor.colorAttachmentCount = colors.size();
  descriptor.colorAttachments = colors.data();
  descriptor.depthStencilAttachment = depth[0] != 0 ? &depth_stencil : nullptr;
  descriptor.occlusionQuerySet = occlusion;
  descriptor.timestampWrites = timestamps ? &*timestamps : nullptr;
  WGPURenderPassEncoder pass = nullptr;
  const WGPUCommandEncoder raw_encoder = encoder->get();
  // The pass is stored and selected even when the begin raised an error: later pass records go
  // to it and the implementation reports theirs.
  w_.Captured([&] { pass = wgpuCommandEncoderBeginRenderPass(raw_encoder, &descriptor); });
  w_.SetSlot(pass_id, gpu::RenderPassEncoderHandle(pass));
  // Beginning a pass also selects it, so the records that follow need no select of their own.
  w_.selected_pass_ = pass_id;
  return zb::Ok();
}

zb::Status WireDispatch::BeginComputePass(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<5>());
  const uint32_t pass_id = words[0];
  if (pass_id >= kMaxClientId) return Fail(msg::IdOutOfRange(pass_id));
  auto* encoder = std::get_if<gpu::CommandEncoderHandle>(&w_.Slot(words[1]));
  if (encoder == nullptr) return Fail(msg::kComputePassOnFinished);
  using Writes = std::optional<WGPUPassTimestampWrites>;
  // Words 2 to 4 have the same layout as the timestamp words of a render pass, so both share one
  // reader; a query set of 0 means none.
  TRY_ASSIGN(const Writes timestamps, TimestampWrites({words[2], words[3], words[4]}));
  WGPUComputePassDescriptor descriptor{};
  descriptor.timestampWrites = timestamps ? &*timestamps : nullptr;
  WGPUComputePassEncoder pass = nullptr;
  const WGPUCommandEncoder raw_encoder = encoder->get();
  w_.Captured([&] { pass = wgpuCommandEncoderBeginComputePass(raw_encoder, &descriptor); });
  // Stored and selected whatever the begin reported, as for a render pass.
  w_.SetSlot(pass_id, gpu::ComputePassEncoderHandle(pass));
  w_.selected_pass_ = pass_id;
  return zb::Ok();
}

zb::Status WireDispatch::BundleFinish(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<2>());
  const uint32_t encoder_id = words[0];
  const uint32_t bundle_id = words[1];
  // Checked before the encoder is taken out of its slot, so a bad bundle id leaves the encoder
  // usable.
  if (bundle_id >= kMaxClientId) return Fail(msg::IdOutOfRange(bundle_id));
  if (encoder_id >= w_.id_table_size()) return Fail(msg::kUnknownBundleEncoder);
  // Moves the encoder into this function, which releases it on return. Its id leads nowhere from
  // here on, so the same encoder cannot be finished twice.
  WireSlot taken = w_.TakeSlot(encoder_id);
  auto* encoder = std::get_if<gpu::RenderBundleEncoderHandle>(&taken);
  if (encoder == nullptr) return Fail(msg::NotABundleEncoder(encoder_id));
  WGPURenderBundle bundle = nullptr;
  w_.Captured([&] { bundle = wgpuRenderBundleEncoderFinish(encoder->get(), nullptr); });
  w_.SetSlot(bundle_id, gpu::RenderBundleHandle(bundle));
  return zb::Ok();
}

zb::Status WireDispatch::Encoder(const RecordReader& r) {
  TRY_ASSIGN(const uint32_t id, r.Word(0));
  // Comes before the device check, so an id out of range is reported as that even when there is no
  // device.
  if (id >= kMaxClientId) return Fail(msg::IdOutOfRange(id));
  // The page may send records after a refused replacement, when the wire has no device; they get
  // an error message and not a null call.
  if (!w_.device_) return Fail(msg::kNoDevice);
  WGPUCommandEncoder encoder = nullptr;
  w_.Captured([&] { encoder = wgpuDeviceCreateCommandEncoder(w_.device_.get(), nullptr); });
  w_.SetSlot(id, gpu::CommandEncoderHandle(encoder));
  return zb::Ok();
}

zb::Status WireDispatch::Finish(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<2>());
  const uint32_t encoder_id = words[0];
  const uint32_t buffer_id = words[1];
  if (buffer_id >= kMaxClientId) return Fail(msg::IdOutOfRange(buffer_id));
  // Tested before the slot is taken, so the std::get below cannot throw. An empty slot, id 0 and
  // an object of another type all get the same message.
  if (!std::holds_alternative<gpu::CommandEncoderHandle>(w_.Slot(encoder_id))) {
    return Fail(msg::kFinishOnFinished);
  }
  // The slot empties here: a finished encoder never reaches Dawn again through its id (a pass
  // begun on one deadlocks this Dawn).
  const int64_t start = zplatform::QpcNow();
  auto encoder = std::get<gpu::CommandEncoderHandle>(w_.TakeSlot(encoder_id));
  WGPUCommandBuffer commands = nullptr;
  w_.Captured([&] { commands = wgpuCommandEncoderFinish(encoder.get(), nullptr); });
  // Released by hand so that the cost of letting the encoder go falls inside the measured time;
  // left to the end of the function it would come after the clock is read.
  encoder.reset();
  w_.SetSlot(buffer_id, gpu::CommandBufferHandle(commands));
  // Adds to a running total in milliseconds. Finishes that fail in the checks above never get here
  // and are not counted.
  w_.data_stats_.finish_ms += zplatform::TicksToMs(zplatform::QpcNow() - start);
  return zb::Ok();
}

zb::Status WireDispatch::DeviceDestroy() {
  // With no device there is nothing to destroy, and the page gets no error for asking.
  if (!w_.device_) return zb::Ok();
  // Writes the page made before destroying still reach the GPU ahead of the destroy.
  w_.SubmitWriteBatch();
  // Stays empty when there is no queue, and the poll at the end is then skipped.
  std::optional<WGPUFuture> work_done;
  if (w_.queue_) {
    // Nothing waits for the work itself; polling its future lets Dawn finish it before the
    // device goes.
    WGPUQueueWorkDoneCallbackInfo callback{};
    // In this mode the callback runs only when someone waits on the future, which is why the
    // future is handed to the poller below.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    // Uses none of its arguments and refers to no local, so it may run long after this function
    // has returned.
    callback.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
    w_.Captured([&] { work_done = wgpuQueueOnSubmittedWorkDone(w_.queue_.get(), callback); });
  }
  // The canvas's swapchain lives on this device and may hold the window's surface, which cannot
  // let the window go once its device is destroyed (the library crashes detaching it): it goes
  // first, as it would with the new device the page asks for next.
  if (w_.args_.own_swapchain) {
    w_.args_.own_swapchain->DropFramegenSwapchain();
    w_.args_.own_swapchain->Unconfigure();
  }
  // The loss this causes reaches the page through the device's lost hook.
  w_.Captured([&] { wgpuDeviceDestroy(w_.device_.get()); });
  // Polled only after the destroy, but the future was asked for before it, while the queue still
  // belonged to a live device.
  if (work_done) w_.PollFuture(*work_done);
  // The device handle stays in place. The wire counts as lost once the loss has been pumped, and
  // the next device request replaces it.
  return zb::Ok();
}

}  // namespace zantrel_host::wire
