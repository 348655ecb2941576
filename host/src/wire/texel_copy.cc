/*
 * Turns the JSON for one side of a copy into the WebGPU structures the copy takes. Both Parse
 * functions first resolve an object id through the caller's slot lookup, fail when the slot holds
 * another kind of object, and then fill in the numbers. A number that is absent or unusable is no
 * failure: it becomes 0, or the undefined stride for bytesPerRow and rowsPerImage.
 */
#include "host/src/wire/texel_copy.h"

#include "host/src/wire/descriptor_reader.h"
#include "host/src/wire/messages.h"

namespace zantrel_host::wire {

namespace {

zb::Error Fail(std::string text) {
  return zb::MakeError(zb::ErrorKind::kInvalidInput, std::move(text));
}

// The fallback covers only an absent value. A present one keeps its low 32 bits, so 4294967297
// comes back as 1.
uint32_t Low32(std::optional<uint64_t> value, uint32_t fallback) {
  return value ? static_cast<uint32_t>(*value) : fallback;
}

// Writes the id out before the lookup, so that the caller can name it when the slot holds the
// wrong kind.
const WireSlot& SlotOf(const Json& value, std::string_view key, const SlotAt& slot_at,
                       uint64_t& id) {
  id = ReadClientId(value, key);
  return slot_at(id);
}

}  // namespace

WGPUOrigin3D ReadOrigin(const Json* member) {
  WGPUOrigin3D origin{0, 0, 0};
  if (member == nullptr) return origin;
  if (member->is_array()) {
    // A short array is filled up with zeros: [4, 8] gives x 4, y 8, z 0. The size tests keep the
    // indexing in range, and elements past the third are ignored.
    const size_t n = member->size();
    origin.x = n > 0 ? Low32(WholeNumber(&(*member)[0]), 0) : 0;
    origin.y = n > 1 ? Low32(WholeNumber(&(*member)[1]), 0) : 0;
    origin.z = n > 2 ? Low32(WholeNumber(&(*member)[2]), 0) : 0;
  } else if (member->is_object()) {
    origin.x = Low32(WholeNumber(Member(*member, "x")), 0);
    origin.y = Low32(WholeNumber(Member(*member, "y")), 0);
    origin.z = Low32(WholeNumber(Member(*member, "z")), 0);
  }
  return origin;
}

zb::Result<WGPUTexelCopyTextureInfo> ParseTexelCopyTexture(const Json& value,
                                                          const SlotAt& slot_at) {
  uint64_t id = 0;
  const auto* texture = std::get_if<TextureSlot>(&SlotOf(value, "texture", slot_at, id));
  if (texture == nullptr) return Fail(msg::NotATexture(id));
  WGPUTexelCopyTextureInfo info{};
  info.texture = texture->texture.get();
  info.mipLevel = Low32(WholeNumber(Member(value, "mipLevel")), 0);
  info.origin = ReadOrigin(Member(value, "origin"));
  TRY_ASSIGN(const auto aspect,
             ReadEnum<WGPUTextureAspect>(value, "aspect", "aspect", DecodeTextureAspect));
  // Only a missing aspect takes this default, since a failed decode has already returned.
  info.aspect = aspect.value_or(WGPUTextureAspect_All);
  return info;
}

zb::Result<WGPUTexelCopyBufferInfo> ParseTexelCopyBuffer(const Json& value,
                                                        const SlotAt& slot_at) {
  uint64_t id = 0;
  const auto* buffer = std::get_if<gpu::BufferHandle>(&SlotOf(value, "buffer", slot_at, id));
  if (buffer == nullptr) return Fail(msg::NotABuffer(id));
  WGPUTexelCopyBufferInfo info{};
  info.buffer = buffer->get();
  info.layout.offset = WholeNumber(Member(value, "offset")).value_or(0);
  info.layout.bytesPerRow =
      Low32(WholeNumber(Member(value, "bytesPerRow")), WGPU_COPY_STRIDE_UNDEFINED);
  info.layout.rowsPerImage =
      Low32(WholeNumber(Member(value, "rowsPerImage")), WGPU_COPY_STRIDE_UNDEFINED);
  return info;
}

WGPUTexelCopyBufferLayout ReadWriteLayout(const Json* member) {
  WGPUTexelCopyBufferLayout layout{};
  layout.offset = 0;
  // Set before the null test, because the zeroed structure would otherwise return strides of 0
  // rather than undefined ones.
  layout.bytesPerRow = WGPU_COPY_STRIDE_UNDEFINED;
  layout.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
  if (member == nullptr) return layout;
  layout.bytesPerRow =
      Low32(WholeNumber(Member(*member, "bytesPerRow")), WGPU_COPY_STRIDE_UNDEFINED);
  layout.rowsPerImage =
      Low32(WholeNumber(Member(*member, "rowsPerImage")), WGPU_COPY_STRIDE_UNDEFINED);
  return layout;
}

}  // namespace zantrel_host::wire
