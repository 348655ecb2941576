// The copies and clears a command encoder records outside passes: COPY_B2B, CLEAR_BUF and
// RESOLVE_QS. Checks of the wire fail the record; the implementation's errors are reported while
// the record succeeds.
#include "host/src/wire/messages.h"
#include "host/src/wire/wire.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

namespace {

constexpr uint32_t kToTheEnd = 0xffffffff;

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// Borrows the encoder from its slot. Null covers an empty slot as well as one holding another
// kind; the caller turns it into the text of its own operation.
WGPUCommandEncoder EncoderAt(const Wire& wire, uint32_t id) {
  if (auto* encoder = std::get_if<gpu::CommandEncoderHandle>(&wire.Slot(id))) {
    return encoder->get();
  }
  return nullptr;
}

// Unlike EncoderAt, this makes the error itself, since the text needs only the id.
zb::Result<WGPUBuffer> BufferAt(const Wire& wire, uint32_t id) {
  if (auto* buffer = std::get_if<gpu::BufferHandle>(&wire.Slot(id))) return buffer->get();
  return Fail(msg::NotABuffer(id));
}

}  // namespace

// The words are encoder, source, source offset, destination, destination offset and size. The
// lookups run in the order encoder, source, destination, so the first bad id decides the error and
// nothing is recorded. Offsets and size go to the implementation unchecked.
zb::Status Wire::CopyBufferToBufferRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<6>());
  const WGPUCommandEncoder encoder = EncoderAt(*this, words[0]);
  if (encoder == nullptr) return Fail(std::string(msg::kCopyOnFinished));
  TRY_ASSIGN(const WGPUBuffer source, BufferAt(*this, words[1]));
  TRY_ASSIGN(const WGPUBuffer destination, BufferAt(*this, words[3]));
  Captured([&] {
    wgpuCommandEncoderCopyBufferToBuffer(encoder, source, words[2], destination, words[4],
                                         words[5]);
  });
  return zb::Ok();
}

zb::Status Wire::ClearBufferRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<4>());
  const WGPUCommandEncoder encoder = EncoderAt(*this, words[0]);
  if (encoder == nullptr) return Fail(std::string(msg::kClearOnFinished));
  TRY_ASSIGN(const WGPUBuffer buffer, BufferAt(*this, words[1]));
  // A 32-bit word cannot carry the 64-bit WGPU_WHOLE_SIZE, so 0xffffffff is mapped to it. Other
  // sizes pass unchanged: 256 stays 256 and 0 stays 0.
  const uint64_t size = words[3] == kToTheEnd ? WGPU_WHOLE_SIZE : words[3];
  Captured([&] { wgpuCommandEncoderClearBuffer(encoder, buffer, words[2], size); });
  return zb::Ok();
}

// The words are encoder, query set, first query, query count, destination and destination offset.
// The query range is left to the implementation to judge.
zb::Status Wire::ResolveQuerySetRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<6>());
  const WGPUCommandEncoder encoder = EncoderAt(*this, words[0]);
  if (encoder == nullptr) return Fail(std::string(msg::kResolveOnFinished));
  auto* set = std::get_if<gpu::QuerySetHandle>(&Slot(words[1]));
  if (set == nullptr) return Fail(msg::NotAQuerySet(words[1]));
  TRY_ASSIGN(const WGPUBuffer destination, BufferAt(*this, words[4]));
  const WGPUQuerySet query_set = set->get();
  Captured([&] {
    wgpuCommandEncoderResolveQuerySet(encoder, query_set, words[2], words[3], destination,
                                      words[5]);
  });
  return zb::Ok();
}

}  // namespace zantrel_host::wire
