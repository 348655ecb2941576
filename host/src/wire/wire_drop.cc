// DROP: the page collected an object and gives its id back. The slot empties at once, so a
// reused id never meets the old object; the object itself goes once no pipeline job that was
// built from it still runs.
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

zb::Status Wire::DropRecord(const RecordReader& r) {
  const int64_t start = zplatform::QpcNow();
  TRY_ASSIGN(const uint32_t id, r.Word(0));
  data_stats_.drops += 1;
  AwaitPipeJob(id);
  ForgetCompileInfo(id);
  WireSlot slot = TakeSlot(id);
  if (std::holds_alternative<gpu::CommandEncoderHandle>(slot) ||
      std::holds_alternative<gpu::CommandBufferHandle>(slot)) {
    slot = std::monostate();
  } else {
    if (auto* buffer = std::get_if<gpu::BufferHandle>(&slot)) {
      const WGPUBuffer raw = buffer->get();
      std::erase_if(kept_maps_, [&](const auto& kept) { return kept.second.buffer.get() == raw; });
    }
    // A job that already finished holds nothing back: the object goes now.
    ReleaseWhenJobsDone(std::move(slot), TakeJobHolds(id));
  }
  data_stats_.drop_ms += zplatform::TicksToMs(zplatform::QpcNow() - start);
  return zb::Ok();
}

}  // namespace zantrel_host::wire
