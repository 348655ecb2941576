// COPY_JSON (the encoder's copies between buffers and textures) and WRITE_TEX (the queue's
// texture writes): JSON locations and extents, read by texel_copy.h.
#include "host/src/wire/descriptor_reader.h"
#include "host/src/wire/json_record.h"
#include "host/src/wire/messages.h"
#include "host/src/wire/texel_copy.h"
#include "host/src/wire/wire.h"
#include "platform/clock/clock.h"

namespace zantrel_host::wire {

namespace gpu = zplatform::gpu;

namespace {

// Values of the second word of COPY_JSON; any other value is handled as a copy from texture to
// texture.
constexpr uint32_t kBufferToTexture = 1;
constexpr uint32_t kTextureToBuffer = 2;

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// Returns a reference in both cases, so the null for a missing key is a static that outlives the
// call. The location parsers then get a JSON null to judge.
const Json& MemberOrNull(const Json& object, std::string_view key) {
  static const Json kNull;
  const Json* member = Member(object, key);
  return member == nullptr ? kNull : *member;
}

// Ids arrive from JSON as 64-bit numbers. A plain cast would wrap 4294967297 to 1 and name an
// unrelated slot, so larger ids become UINT32_MAX. The returned function refers to the wire and
// must not outlive it.
SlotAt SlotLookup(const Wire& wire) {
  return [&wire](uint64_t id) -> const WireSlot& {
    return wire.Slot(id > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(id));
  };
}

}  // namespace

// The fixed words are the encoder's id and the direction; the JSON holds "s", "d" and "size". Both
// locations are parsed before the encoder is called, so a location that fails to parse returns its
// error with no copy recorded.
zb::Status Wire::CopyJsonRecord(const RecordReader& r) {
  TRY_ASSIGN(const auto words, r.Fixed<2>());
  // A slot that holds anything other than a command encoder gives null here and is reported as a
  // copy on a finished encoder.
  auto* slot = std::get_if<gpu::CommandEncoderHandle>(&Slot(words[0]));
  if (slot == nullptr) return Fail(std::string(msg::kCopyOnFinished));
  const WGPUCommandEncoder encoder = slot->get();
  TRY_ASSIGN(const Json text, ReadJsonRecord(r));
  const WGPUExtent3D size = ReadExtent(Member(text, "size"));
  const Json& source = MemberOrNull(text, "s");
  const Json& destination = MemberOrNull(text, "d");
  const SlotAt slots = SlotLookup(*this);
  if (words[1] == kBufferToTexture) {
    TRY_ASSIGN(const WGPUTexelCopyBufferInfo from, ParseTexelCopyBuffer(source, slots));
    TRY_ASSIGN(const WGPUTexelCopyTextureInfo to, ParseTexelCopyTexture(destination, slots));
    Captured([&] { wgpuCommandEncoderCopyBufferToTexture(encoder, &from, &to, &size); });
  } else if (words[1] == kTextureToBuffer) {
    TRY_ASSIGN(const WGPUTexelCopyTextureInfo from, ParseTexelCopyTexture(source, slots));
    TRY_ASSIGN(const WGPUTexelCopyBufferInfo to, ParseTexelCopyBuffer(destination, slots));
    Captured([&] { wgpuCommandEncoderCopyTextureToBuffer(encoder, &from, &to, &size); });
  } else {
    TRY_ASSIGN(const WGPUTexelCopyTextureInfo from, ParseTexelCopyTexture(source, slots));
    TRY_ASSIGN(const WGPUTexelCopyTextureInfo to, ParseTexelCopyTexture(destination, slots));
    Captured([&] { wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &size); });
  }
  return zb::Ok();
}

// Of the three fixed words, the first is the data's length in bytes and the third the text's. A
// text of 10 bytes fills (10 + 3) / 4 = 3 words, so its data start at word 3 + 3 = 6.
zb::Status Wire::WriteTextureRecord(const RecordReader& r) {
  // The clock starts before the JSON is read, so write_texture_ms covers parsing as well as the
  // queue's write.
  const int64_t start = zplatform::QpcNow();
  if (!queue_) return Fail(std::string(msg::kNoQueue));
  TRY_ASSIGN(const auto words, r.Fixed<3>());
  const uint64_t n = words[0];
  TRY_ASSIGN(const Json text, ReadJsonRecord(r));
  TRY_ASSIGN(const WGPUTexelCopyTextureInfo destination,
             ParseTexelCopyTexture(MemberOrNull(text, "dst"), SlotLookup(*this)));
  const WGPUTexelCopyBufferLayout layout = ReadWriteLayout(Member(text, "layout"));
  const WGPUExtent3D size = ReadExtent(Member(text, "size"));
  // The data start at the first whole word after the text.
  const size_t data_word = 3 + (static_cast<size_t>(words[2]) + 3) / 4;
  // Read in place: the queue's write is the one copy.
  TRY_ASSIGN(const std::span<const uint8_t> bytes, r.SharedBytes(data_word, n));
  // wgpuQueueWriteTexture takes its copy of the data before it returns, so the span into the
  // shared region is needed only during this call.
  Captured([&] {
    wgpuQueueWriteTexture(queue_.get(), &destination, bytes.data(), n, &layout, &size);
  });
  // Every early return above skips these figures, so a record that fails to parse adds neither
  // time, count nor bytes.
  data_stats_.write_texture_ms += zplatform::TicksToMs(zplatform::QpcNow() - start);
  data_stats_.tex_writes += 1;
  data_stats_.tex_bytes += n;
  return zb::Ok();
}

}  // namespace zantrel_host::wire
