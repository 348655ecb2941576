// The bytes a script's data argument selects (`GPUQueue.writeBuffer`, `setImmediates`): an
// ArrayBuffer, a SharedArrayBuffer or any ArrayBufferView, with an offset and an optional size
// counted in elements of a typed array and in bytes otherwise.
#pragma once

#include <v8-local-handle.h>
#include <v8-value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "runtime/op_error.h"

namespace kestrine {

// The selected bytes, read in place: valid while no script runs (the caller hands them to the
// implementation, which copies them, before it returns). Or the error the caller throws: the
// TypeError of a value that holds no bytes, else a DOMException "OperationError" for ranges.
// Checks in this order: offset overflow, then with a size its overflows and end, without one
// the offset's bound, then the multiple of 4.
using ByteRange = std::variant<std::span<const uint8_t>, zrt::OpError>;
ByteRange BufferSourceRange(v8::Local<v8::Value> data, uint64_t offset,
                            std::optional<uint64_t> size);

// The same rule over bytes already classified (`element_size` 1 for non-typed data).
ByteRange SelectBytes(std::span<const uint8_t> bytes, uint64_t element_size, uint64_t offset,
                      std::optional<uint64_t> size);

}  // namespace kestrine
