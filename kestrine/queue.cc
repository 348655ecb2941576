/*
 * Defines the script class of `GPUQueue` and the bodies behind its methods. The class table
 * converts a call's arguments first, in the order they are listed, and the body then passes the
 * result, with the queue's raw handle, to the device worker's job functions. Script memory is
 * turned into a byte span only inside the bodies. Bad arguments are thrown by the conversions, a
 * bad data range comes back from the writeBuffer body as an error, and a failed work-done wait
 * rejects its promise.
 */
#include "kestrine/queue.h"

#include <v8-array-buffer.h>
#include <v8-exception.h>
#include <v8-primitive.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestrine/async_ops.h"
#include "kestrine/buffer.h"
#include "kestrine/buffer_source.h"
#include "kestrine/class_table.h"
#include "kestrine/command_buffer.h"
#include "kestrine/command_encoder_args.h"
#include "kestrine/commands_gen.h"
#include "kestrine/queue_messages.h"
#include "kestrine/release.h"
#include "kestrine/sequence_or_dictionary.h"
#include "kestrine/small_list.h"
#include "kestrine/texture.h"
#include "kestrine/webidl_refs.h"
#include "kestrine/worker_jobs.h"

namespace kestrine {
namespace queue {

// A default-constructed or moved-from record has no worker, so it releases nothing; only the
// record that ends up holding both members gives the queue up.
GPUQueue::~GPUQueue() {
  if (worker && queue) ReleaseQueue(*worker, std::move(queue));
}

namespace {

// writeTexture's data, checked where the arguments' order puts it. The bytes are taken only in
// the body, after every conversion: a getter run by a later conversion may detach the buffer.
// The TypeErrors carry no prefix, so they are thrown here and the conversion ends with them.
Converted<v8::Local<v8::Value>> ConvertBufferOrView(ConvScope& scope, v8::Local<v8::Value> value,
                                                    Prefix /*prefix*/,
                                                    const ErrorContext& /*context*/) {
  // Throws and returns the pending-exception marker in one step, so a caller can return it
  // directly. The length is passed explicitly because a string_view need not end in a null
  // character.
  auto throw_type_error = [&](std::string_view text) {
    scope.isolate->ThrowException(v8::Exception::TypeError(
        v8::String::NewFromUtf8(scope.isolate, text.data(), v8::NewStringType::kNormal,
                                static_cast<int>(text.size()))
            .ToLocalChecked()));
    return PendingException();
  };
  // V8 does not count a SharedArrayBuffer as an ArrayBuffer, so one passed directly is refused
  // here, although writeBuffer takes it.
  if (value->IsArrayBuffer()) return value;
  if (!value->IsArrayBufferView()) return throw_type_error(msg::kExpectedBufferOrView);
  if (value.As<v8::ArrayBufferView>()->Buffer().IsEmpty()) {
    return throw_type_error(msg::kBufferMissing);
  }
  return value;
}

// The bytes of an ArrayBuffer, or of a view cut to its buffer's length.
std::span<const uint8_t> BytesOfBufferOrView(v8::Local<v8::Value> value) {
  v8::Local<v8::ArrayBuffer> buffer;
  size_t offset = 0;
  size_t length = 0;
  if (value->IsArrayBuffer()) {
    buffer = value.As<v8::ArrayBuffer>();
    length = buffer->ByteLength();
  } else {
    v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
    buffer = view->Buffer();
    offset = view->ByteOffset();
    length = view->ByteLength();
    const size_t total = buffer->ByteLength();
    // The offset is cut first so that total - offset cannot wrap below zero. With a total of 16,
    // an offset of 4 and a length of 20, the length becomes 12; with a total of 0 both end at 0.
    if (offset > total) offset = total;
    if (length > total - offset) length = total - offset;
  }
  // The null check comes before the offset is added to the pointer. The span returned otherwise
  // points into the script's own memory, with no copy made here.
  if (length == 0 || buffer->Data() == nullptr) return {};
  return {static_cast<const uint8_t*>(buffer->Data()) + offset, length};
}

// A frame submits one or two command buffers: they stay inside the list.
using SubmittedList = SmallList<ObjectRef, 4>;

// Keeps the script's order and drops no duplicates. An empty list is posted like any other.
v8::Local<v8::Value> Submit(Call& call, GPUQueue& queue, SubmittedList buffers) {
  SmallList<SubmittedCommandBuffer, 4> submitted;
  for (ObjectRef ref : buffers) {
    auto& buffer = RecordOf<command_buffer::GPUCommandBuffer>(ref);
    // The buffer's own worker travels with its cell, because CollectSubmitCells is given the
    // queue's worker separately.
    submitted.push_back({buffer.worker.get(), buffer.cell});
  }
  PostSubmit(*queue.worker, queue.raw(), CollectSubmitCells(*queue.worker, submitted.span()));
  return v8::Undefined(call.isolate());
}

// The promise moves into the callback and from there into Settle, so the callback can settle it
// only once. A result that holds a value is the failure; an empty one resolves the promise with
// null, not undefined.
void OnSubmittedWorkDoneBody(Call& /*call*/, GPUQueue& queue, zrt::PendingPromise pending) {
  OnSubmittedWorkDone(
      *queue.worker, queue.raw(),
      [pending = std::move(pending)](WorkDoneResult result) mutable {
        std::move(pending).Settle([result = std::move(result)](zrt::Settlement& settlement) {
          if (result) {
            settlement.Reject(zrt::OpError::Generic(*result));
          } else {
            settlement.Resolve(v8::Null(settlement.isolate()));
          }
        });
      });
}

Outcome<v8::Local<v8::Value>> WriteBufferBody(Call& call, GPUQueue& queue, ObjectRef buffer,
                                              uint64_t buffer_offset, v8::Local<v8::Value> data,
                                              uint64_t data_offset,
                                              std::optional<uint64_t> size) {
  // A range error returns before anything reaches the worker. The destination offset is not
  // checked here: a write past the buffer's end is left to the implementation to report.
  ByteRange range = BufferSourceRange(data, data_offset, size);
  if (auto* error = std::get_if<zrt::OpError>(&range)) return std::move(*error);
  WriteBuffer(*queue.worker, queue.raw(), RecordOf<buffer::GPUBuffer>(buffer).raw(),
              buffer_offset, std::get<std::span<const uint8_t>>(range));
  return v8::Local<v8::Value>(v8::Undefined(call.isolate()));
}

// Returns void, which the script sees as null, whereas submit and writeBuffer return undefined
// explicitly.
void WriteTextureBody(Call& /*call*/, GPUQueue& queue, GPUTexelCopyTextureInfo destination,
                      v8::Local<v8::Value> data, GPUTexelCopyBufferLayout layout,
                      GPUExtent3D size) {
  WGPUTexelCopyTextureInfo target = TexelCopyTextureOf(destination);
  WGPUTexelCopyBufferLayout data_layout =
      TexelCopyLayoutOf(layout.offset, layout.bytesPerRow, layout.rowsPerImage);
  WGPUExtent3D extent = ExtentOf(size);
  WriteTexture(*queue.worker, queue.raw(), target, BytesOfBufferOrView(data), data_layout,
               extent);
}

using U64 = Arg<&ConvertUnsignedLongLong<kEnforceRange>>;

}  // namespace
}  // namespace queue

const ClassDef& GPUQueueClass() {
  using namespace queue;  // NOLINT: the class's own bodies
  // Built on the first call and shared afterwards. The Arg order is the order of conversion, and
  // so decides which of several bad arguments is reported. writeBuffer numbers its arguments from
  // 1 in messages, the others from 0. Its data passes through unconverted, so bad data is reported
  // by the body, after the data offset and size have been converted.
  static const ClassDef kDef{
      ClassId::kGPUQueue,
      {LabelGetter<GPUQueue>(), LabelSetter(),
       Method<&Submit,
              Arg<&ConvertSequenceInto<SubmittedList, &ConvertRef<ClassId::kGPUCommandBuffer>>>>(
           "submit", {.required = 1}),
       AsyncMethod<&OnSubmittedWorkDoneBody>("onSubmittedWorkDone"),
       Method<&WriteBufferBody, Arg<&ConvertRef<ClassId::kGPUBuffer>>, U64, Arg<&PassValue>,
              Arg<&WithDefault<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>, 0>>,
              Arg<&ConvertOptional<uint64_t, &ConvertUnsignedLongLong<kEnforceRange>>>>(
           "writeBuffer", {.required = 3, .first_argument = 1}),
       Method<&WriteTextureBody, Arg<&ConvertGPUTexelCopyTextureInfo>, Arg<&ConvertBufferOrView>,
              Arg<&ConvertGPUTexelCopyBufferLayout>, Arg<&ConvertGPUExtent3D>>(
           "writeTexture", {.required = 4})}};
  return kDef;
}

}  // namespace kestrine
