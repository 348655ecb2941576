/*
 * Turns a script's data value, with an offset and size counted in elements, into a span over the
 * value's own memory or into the error to throw. BufferSourceRange classifies the value and finds
 * how many bytes one element takes. SelectBytes then does all the arithmetic and range checks on
 * plain integers, without touching V8. Nothing is copied, so the span stays tied to the script's
 * memory.
 */
#include "kestrine/buffer_source.h"

#include <v8-array-buffer.h>
#include <v8-typed-array.h>

#include <limits>
#include <string>

#include "kestrine/buffer_source_messages.h"

namespace kestrine {
namespace {

constexpr std::string_view kOperationError = "OperationError";

zrt::OpError RangeFailure(std::string_view text) {
  return zrt::OpError::Dom(kOperationError, std::string(text));
}

bool MultiplyOverflows(uint64_t a, uint64_t b, uint64_t* out) {
  return __builtin_mul_overflow(a, b, out);
}

// Zero length or a null base gives an empty span, so the offset is never added to a null pointer.
std::span<const uint8_t> BytesOf(v8::Local<v8::ArrayBuffer> buffer, size_t offset,
                                 size_t length) {
  if (length == 0) return {};
  const auto* base = static_cast<const uint8_t*>(buffer->Data());
  if (base == nullptr) return {};
  return {base + offset, length};
}

}  // namespace

ByteRange SelectBytes(std::span<const uint8_t> bytes, uint64_t element_size, uint64_t offset,
                      std::optional<uint64_t> size) {
  uint64_t offset_bytes = 0;
  if (MultiplyOverflows(offset, element_size, &offset_bytes)) {
    return RangeFailure(msg::kDataOffsetOverflow);
  }
  const uint64_t length = bytes.size();
  uint64_t size_bytes = 0;
  if (size.has_value()) {
    if (MultiplyOverflows(*size, element_size, &size_bytes)) {
      return RangeFailure(msg::kDataSizeOverflow);
    }
    uint64_t end = 0;
    // Checked before the bound, since a wrapped sum could pass it: offset 2^64 - 4 plus 8 bytes
    // would give 4.
    if (__builtin_add_overflow(offset_bytes, size_bytes, &end)) {
      return RangeFailure(msg::kDataEndOverflow);
    }
    if (end > length) return RangeFailure(msg::kDataEndOutOfBounds);
  } else {
    if (offset_bytes > length) return RangeFailure(msg::kDataOffsetOutOfBounds);
    // Cannot wrap after the check above; an offset equal to the length leaves 0 bytes, which is
    // accepted.
    size_bytes = length - offset_bytes;
  }
  if (size_bytes % 4 != 0) return RangeFailure(msg::kDataSizeNotMultipleOf4);
  if (size_bytes == 0) return std::span<const uint8_t>();
  return bytes.subspan(static_cast<size_t>(offset_bytes), static_cast<size_t>(size_bytes));
}

ByteRange BufferSourceRange(v8::Local<v8::Value> data, uint64_t offset,
                            std::optional<uint64_t> size) {
  std::span<const uint8_t> bytes;
  uint64_t element_size = 1;
  if (data->IsArrayBufferView()) {
    v8::Local<v8::ArrayBufferView> view = data.As<v8::ArrayBufferView>();
    const size_t byte_length = view->ByteLength();
    if (data->IsTypedArray()) {
      const size_t count = data.As<v8::TypedArray>()->Length();
      // The width comes from the array itself: 16 bytes over 2 elements gives 8. An empty array
      // would divide by zero, so it keeps 1, as a DataView does.
      if (count > 0) element_size = byte_length / count;
    }
    if (byte_length > 0) bytes = BytesOf(view->Buffer(), view->ByteOffset(), byte_length);
  } else if (data->IsArrayBuffer()) {
    v8::Local<v8::ArrayBuffer> buffer = data.As<v8::ArrayBuffer>();
    bytes = BytesOf(buffer, 0, buffer->ByteLength());
  } else if (data->IsSharedArrayBuffer()) {
    v8::Local<v8::SharedArrayBuffer> buffer = data.As<v8::SharedArrayBuffer>();
    const size_t length = buffer->ByteLength();
    if (length > 0 && buffer->Data() != nullptr) {
      bytes = {static_cast<const uint8_t*>(buffer->Data()), length};
    }
  } else {
    return zrt::OpError::Type(std::string(msg::kDataNotBufferSource));
  }
  return SelectBytes(bytes, element_size, offset, size);
}

}  // namespace kestrine
