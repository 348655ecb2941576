/*
 * Turns converted or raw script arguments into the structs and spans that encoder and pass
 * commands hand to the implementation. Helpers that can fail on script input either return the
 * error or throw it and return false, so callers must stop on false. Spans may point straight into
 * script memory and should be used before script runs again.
 */
#include "kestrine/command_encoder_args.h"

#include <v8-array-buffer.h>

#include <array>
#include <string>

#include "kestrine/buffer_source.h"
#include "kestrine/command_encoder_messages.h"
#include "kestrine/texture.h"
#include "kestrine/webidl_primitives.h"

namespace kestrine {
namespace {

// Indexed by the numeric value of GPUTextureAspect, so the order must match the enum; the
// assertion below pins only depth-only, at index 2.
constexpr std::array<WGPUTextureAspect, kGPUTextureAspectCount> kAspects = {
    WGPUTextureAspect_All,          // all
    WGPUTextureAspect_StencilOnly,  // stencil-only
    WGPUTextureAspect_DepthOnly,    // depth-only
};
static_assert(static_cast<size_t>(GPUTextureAspect::kDepthOnly) == 2);

}  // namespace

WGPUTexelCopyTextureInfo TexelCopyTextureOf(const GPUTexelCopyTextureInfo& info) {
  texture::GPUTexture& texture = RecordOf<texture::GPUTexture>(info.texture);
  WGPUTexelCopyTextureInfo copy{};
  copy.texture = TextureForUse(texture.canvas.get(), texture.raw());
  copy.mipLevel = info.mipLevel;
  copy.origin = WGPUOrigin3D{info.origin.x, info.origin.y, info.origin.z};
  copy.aspect = kAspects[static_cast<size_t>(info.aspect)];
  return copy;
}

WGPUTexelCopyBufferLayout TexelCopyLayoutOf(uint64_t offset, std::optional<uint32_t> bytes_per_row,
                                            std::optional<uint32_t> rows_per_image) {
  WGPUTexelCopyBufferLayout layout{};
  layout.offset = offset;
  // A missing stride becomes the undefined marker, while an explicit 0 stays 0.
  layout.bytesPerRow = bytes_per_row.value_or(WGPU_COPY_STRIDE_UNDEFINED);
  layout.rowsPerImage = rows_per_image.value_or(WGPU_COPY_STRIDE_UNDEFINED);
  return layout;
}

std::variant<std::span<const uint32_t>, zrt::OpError> DynamicOffsetsFromU32Array(
    v8::Local<v8::Uint32Array> array, uint64_t start, uint64_t length) {
  uint64_t end = 0;
  // Counted in elements. For an array of 8, start 6 with length 2 ends at 8 and passes; length 3
  // ends at 9 and fails. The overflow test stops a huge start from wrapping to a small end.
  if (__builtin_add_overflow(start, length, &end) || end > array->Length()) {
    return zrt::OpError::Range(std::string(msg::kDynamicOffsetsOutOfRange));
  }
  if (length == 0) return std::span<const uint32_t>();
  const auto* base = static_cast<const uint8_t*>(array->Buffer()->Data());
  // With a byte offset of 16 and start 2, the first element is at byte 24 of the buffer.
  const auto* first =
      reinterpret_cast<const uint32_t*>(base + array->ByteOffset()) + static_cast<size_t>(start);
  return std::span<const uint32_t>(first, static_cast<size_t>(length));
}

bool ReadDynamicOffsets(Call& call, Prefix prefix, DynamicOffsets& out) {
  const v8::FunctionCallbackInfo<v8::Value>& info = call.info();
  v8::Local<v8::Value> third = info[2];
  if (third->IsUint32Array()) {
    // Argument contexts count from 1, so info[3] is argument 4.
    auto start = ConvertUnsignedLongLong<kEnforceRange>(call.scope(), info[3], prefix,
                                                        ArgumentContext(4));
    if (!start.ok()) {
      glue::ThrowConversionError(call, *start.error());
      return false;
    }
    auto length =
        ConvertUnsignedLong<kEnforceRange>(call.scope(), info[4], prefix, ArgumentContext(5));
    if (!length.ok()) {
      glue::ThrowConversionError(call, *length.error());
      return false;
    }
    // The array's length is checked after both conversions, since these can run script that
    // detaches its buffer.
    auto offsets =
        DynamicOffsetsFromU32Array(third.As<v8::Uint32Array>(), start.value(), length.value());
    if (auto* error = std::get_if<zrt::OpError>(&offsets)) {
      call.Throw(*error);
      return false;
    }
    out.offsets = std::get<std::span<const uint32_t>>(offsets);
    return true;
  }
  auto list = ConvertOptional<std::vector<uint32_t>,
                              &ConvertSequence<uint32_t, &ConvertUnsignedLong<kEnforceRange>>>(
      call.scope(), third, prefix, ArgumentContext(3));
  if (!list.ok()) {
    glue::ThrowConversionError(call, *list.error());
    return false;
  }
  if (list.value().has_value()) out.storage = std::move(*list.value());
  // The offsets point into storage, which must stay unchanged while they are used.
  out.offsets = out.storage;
  return true;
}

bool ReadImmediateData(Call& call, v8::Local<v8::Value> data, uint64_t offset,
                       std::optional<uint64_t> size, std::span<const uint8_t>& out) {
  ByteRange range = BufferSourceRange(data, offset, size);
  if (auto* error = std::get_if<zrt::OpError>(&range)) {
    call.Throw(*error);
    return false;
  }
  out = std::get<std::span<const uint8_t>>(range);
  return true;
}

}  // namespace kestrine
