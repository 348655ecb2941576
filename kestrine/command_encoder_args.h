// Argument forms shared by the recording classes: values a body examines itself, integers with
// an IDL default, and the dynamic offsets of `setBindGroup`.
#pragma once

#include <v8-local-handle.h>
#include <v8-typed-array.h>
#include <v8-value.h>

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kestrine/commands_gen.h"
#include "kestrine/glue.h"
#include "kestrine/sequence_or_dictionary.h"
#include "kestrine/webidl_error.h"
#include "kestrine/webidl_scope.h"
#include "runtime/op_error.h"

namespace kestrine {

// The argument as the script gave it, for the bodies that examine it themselves.
inline Converted<v8::Local<v8::Value>> PassValue(ConvScope& /*scope*/,
                                                 v8::Local<v8::Value> value, Prefix /*prefix*/,
                                                 const ErrorContext& /*context*/) {
  return value;
}

// An argument with an IDL default: undefined takes the default, anything else is converted.
template <typename T, auto kConvert, T kDefault>
Converted<T> WithDefault(ConvScope& scope, v8::Local<v8::Value> value, Prefix prefix,
                         const ErrorContext& context) {
  if (value->IsUndefined()) return kDefault;
  return kConvert(scope, value, prefix, context);
}

// `dynamic_offsets_from_u32_array`: `length` offsets from element `start`, read in place; a
// range past the array's end (or overflowing) is the RangeError of
// msg::kDynamicOffsetsOutOfRange, checked before a length of 0 is considered.
std::variant<std::span<const uint32_t>, zrt::OpError> DynamicOffsetsFromU32Array(
    v8::Local<v8::Uint32Array> array, uint64_t start, uint64_t length);

// The dynamic offsets of a full `setBindGroup`, from the call's arguments 2 to 4: a Uint32Array
// with a start ("Argument 4") and a length ("Argument 5"), or an optional sequence of unsigned
// longs ("Argument 3"), converted with `prefix`. `offsets` views `storage` or the array.
struct DynamicOffsets {
  std::span<const uint32_t> offsets;
  std::vector<uint32_t> storage;
};
// False when a conversion failed; the failure has then been thrown.
bool ReadDynamicOffsets(Call& call, Prefix prefix, DynamicOffsets& out);

// The data of `setImmediates`, from the call's arguments 1 to 3 (data, then the already
// converted offset and size); false when it threw.
bool ReadImmediateData(Call& call, v8::Local<v8::Value> data, uint64_t offset,
                       std::optional<uint64_t> size, std::span<const uint8_t>& out);

// The implementation's forms of the texture and buffer sides of copies and writes. A presented
// canvas frame's texture gives its stand-in, so that the use fails the implementation's
// validation.
WGPUTexelCopyTextureInfo TexelCopyTextureOf(const GPUTexelCopyTextureInfo& info);
WGPUTexelCopyBufferLayout TexelCopyLayoutOf(uint64_t offset, std::optional<uint32_t> bytes_per_row,
                                            std::optional<uint32_t> rows_per_image);
inline WGPUExtent3D ExtentOf(const GPUExtent3D& extent) {
  return WGPUExtent3D{extent.width, extent.height, extent.depthOrArrayLayers};
}

}  // namespace kestrine
