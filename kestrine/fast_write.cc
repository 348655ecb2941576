#include "kestrine/fast_write.h"

#include <v8-array-buffer.h>
#include <v8-fast-api-calls.h>
#include <v8-primitive.h>

#include <cmath>
#include <span>
#include <string>

#include "kestrine/buffer.h"
#include "kestrine/object.h"
#include "kestrine/queue.h"
#include "kestrine/worker_jobs.h"

namespace kestrine {
namespace {

constexpr uint32_t kDone = 0;
constexpr uint32_t kDeclined = 1;

constexpr std::string_view kOpName = "op_webgpu_queue_write_buffer";

thread_local FastWriteCounts g_counts;

using Value = v8::Local<v8::Value>;

// The wrapper passes only the integers 0 to 2^53 - 1; anything else declines.
bool OffsetOf(double value, uint64_t* out) {
  constexpr double kMaxSafeInteger = 9007199254740991.0;
  if (!(value >= 0 && value <= kMaxSafeInteger) || std::trunc(value) != value) return false;
  *out = static_cast<uint64_t>(value);
  return true;
}

// Everything the implementation checks before it writes, read from the binding's own records:
// true only when the write of `size` bytes at `offset` cannot be refused.
bool WriteCannotFail(const queue::GPUQueue& queue, const buffer::GPUBuffer& buffer,
                     uint64_t offset, uint64_t size) {
  return buffer.created && !buffer.destroyed && buffer.worker == queue.worker &&
         queue.worker != nullptr && !queue.worker->lost() &&
         (buffer.usage & WGPUBufferUsage_CopyDst) != 0 &&
         buffer.mapping.state == MapState::kUnmapped && buffer.mapping.maps_in_flight == 0 &&
         offset % 4 == 0 && size % 4 == 0 && offset <= buffer.size && size <= buffer.size - offset;
}

// The write, once the data's bytes are in hand.
uint32_t Write(Value queue_value, Value buffer_value, uint64_t offset,
               std::span<const uint8_t> bytes) {
  auto* queue = Unwrap<queue::GPUQueue>(queue_value);
  auto* buffer = Unwrap<buffer::GPUBuffer>(buffer_value);
  if (queue == nullptr || buffer == nullptr ||
      !WriteCannotFail(*queue, *buffer, offset, bytes.size())) {
    return kDeclined;
  }
  WriteBuffer(*queue->worker, queue->raw(), buffer->raw(), offset, bytes);
  return kDone;
}

// The whole of an ArrayBuffer or an ArrayBufferView, as the full method selects it without a
// data offset or size; none (declined) for any other value and for no bytes at all, which the
// full method handles. Neither runs script or allocates on the script heap. A view is tested
// first (games write typed arrays), and a small one is copied out whether or not it has a
// buffer: one engine call instead of asking for the buffer, its data and its offset, and the
// elements of a small typed array that lives inside its object can only be copied anyway
// (reading them in place would first materialise its buffer).
template <typename F>
uint32_t WithWholeData(Value data, F&& use) {
  constexpr size_t kCopiedBytes = 256;
  if (data->IsArrayBufferView()) {
    auto view = data.As<v8::ArrayBufferView>();
    const size_t length = view->ByteLength();  // 0 once detached
    if (length == 0) return kDeclined;
    // The engine makes a handle of the view inside CopyContents; a fast call runs inside no
    // scope of its own, so without this one every call would leave a handle in the caller's
    // scope until its task ends (a block of them malloc'd per thousand calls). V8 10.2's
    // fast-call options carry no isolate; it comes from the view.
    v8::HandleScope handles(view->GetIsolate());
    if (length <= kCopiedBytes) {
      uint8_t copy[kCopiedBytes];
      view->CopyContents(copy, length);
      return use(std::span<const uint8_t>(copy, length));
    }
    if (!view->HasBuffer()) return kDeclined;
    v8::Local<v8::ArrayBuffer> buffer = view->Buffer();
    const size_t offset = view->ByteOffset();
    if (buffer.IsEmpty() || buffer->Data() == nullptr || offset > buffer->ByteLength() ||
        length > buffer->ByteLength() - offset) {
      return kDeclined;
    }
    return use(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer->Data()) + offset,
                                         length));
  }
  if (!data->IsArrayBuffer()) return kDeclined;
  auto buffer = data.As<v8::ArrayBuffer>();
  const size_t length = buffer->ByteLength();  // 0 once detached
  if (length == 0 || buffer->Data() == nullptr) return kDeclined;
  return use(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer->Data()), length));
}

uint32_t Run(Value queue, Value buffer, double offset_number, Value data) {
  uint64_t offset = 0;
  uint32_t result = kDeclined;
  if (OffsetOf(offset_number, &offset)) {
    result = WithWholeData(
        data, [&](std::span<const uint8_t> bytes) { return Write(queue, buffer, offset, bytes); });
  }
  if (result != kDone) ++g_counts.declined;
  return result;
}

// Flattened: the data read, the identity tests and the checks are inlined into the entry.
[[gnu::flatten]] uint32_t Fast(v8::Local<v8::Object> /*receiver*/, Value queue, Value buffer,
                               double offset, Value data,
                               v8::FastApiCallbackOptions& /*options*/) {
  ++g_counts.fast;
  return Run(queue, buffer, offset, data);
}

void Slow(zrt::OpCall& call) {
  ++g_counts.slow;
  const Value offset = call[2];
  const double offset_number = offset->IsNumber() ? offset.As<v8::Number>()->Value() : -1;
  call.Return(Run(call[0], call[1], offset_number, call[3]));
}

}  // namespace

FastWriteCounts& FastWriteCallCounts() { return g_counts; }

void AddFastWriteOps(std::vector<zrt::OpDecl>& ops) {
  ops.push_back(zrt::OpDecl{std::string(kOpName), &Slow, v8::CFunction::Make(&Fast)});
}

}  // namespace kestrine
