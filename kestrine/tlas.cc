// GPUTlas: its instance slots, the script methods that edit them, and the device's createTlas.
//
// The methods read their arguments with the runtime's loose integer rule and their own texts
// rather than WebIDL conversions; every test runs before anything is written, so a throw leaves
// the record as it was.
#include <v8-array-buffer.h>
#include <v8-context.h>
#include <v8-exception.h>
#include <v8-primitive.h>
#include <v8-typed-array.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "kestrine/class_table.h"
#include "kestrine/device.h"
#include "kestrine/device_entries.h"
#include "kestrine/error_sink_capture.h"
#include "kestrine/glue.h"
#include "kestrine/ray_tracing.h"
#include "kestrine/ray_tracing_messages.h"
#include "kestrine/webidl_keys.h"

namespace kestrine::ray_tracing {

// ---- Slots ---------------------------------------------------------------------------------

InstanceSlots::Edit::Edit(InstanceSlots& slots) : slots_(slots) {
  if (slots_.editing_ || slots_.readers_ > 0) FatalError(msg::kInstanceSlotsBorrowed);
  slots_.editing_ = true;
}

InstanceSlots::Read::Read(const InstanceSlots& slots) : slots_(&slots) {
  if (slots.editing_) FatalError(msg::kInstanceSlotsBorrowed);
  ++slots.readers_;
}

GPUTlas::~GPUTlas() {
  if (backend) backend->DropTlas(id);
}

Outcome<void> GPUTlas::CheckIndex(uint32_t index) const {
  if (index >= max_instances) {
    return zrt::OpError::Range(msg::InstanceIndexOutOfRange(index, max_instances));
  }
  return {};
}

void GPUTlas::EmptySlot(uint32_t index) {
  InstanceSlots::Edit edit(slots);
  // A slot past the storage was never filled.
  if (index < edit->size()) (*edit)[index].blas.reset();
}

Outcome<void> GPUTlas::FillSlot(uint32_t index, const std::shared_ptr<BlasHandle>& blas,
                                const Transform& transform, uint32_t custom_data, uint8_t mask) {
  InstanceSlots::Edit edit(slots);
  if (index >= edit->size()) {
    // The storage grows to the highest index filled, never to max_instances up front. An index
    // whose slots cannot be had is refused rather than ending the process.
    try {
      edit->resize(static_cast<size_t>(index) + 1);
    } catch (const std::bad_alloc&) {
      return zrt::OpError::Range(msg::InstanceSlotsUnavailable(index));
    } catch (const std::length_error&) {
      return zrt::OpError::Range(msg::InstanceSlotsUnavailable(index));
    }
  }
  TlasInstanceSlot& slot = (*edit)[index];
  if (slot.blas != blas) slot.blas = blas;
  slot.transform = transform;
  slot.custom_data = custom_data;
  slot.mask = mask;
  if (index >= used) used = index + 1;
  return {};
}

Outcome<void> GPUTlas::SetTransforms(uint32_t first, std::span<const std::byte> bytes) {
  constexpr size_t kTransformBytes = sizeof(Transform);
  const uint64_t count = bytes.size() / kTransformBytes;
  // In 64 bits: first + count may pass 2^32 with a large first.
  if (static_cast<uint64_t>(first) + count > max_instances) {
    return zrt::OpError::Range(std::string(msg::kTransformsOutOfRange));
  }
  InstanceSlots::Edit edit(slots);
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t index = first + k;
    if (index >= edit->size()) break;  // past the storage every slot is empty
    TlasInstanceSlot& slot = (*edit)[index];
    if (!slot.blas) continue;
    std::memcpy(slot.transform.data(), bytes.data() + k * kTransformBytes, kTransformBytes);
  }
  return {};
}

void GPUTlas::Clear() {
  InstanceSlots::Edit edit(slots);
  // Keeps the storage: a script that clears and refills every frame reuses it.
  edit->clear();
  used = 0;
}

namespace {

static_assert(sizeof(Transform) == 48, "a transform is the 48 bytes scripts pass");

// ---- Script values -------------------------------------------------------------------------

// The runtime's loose integer rule: a Number that is a 32-bit integer modulo 2^32, any other
// Number truncated toward zero into 64 bits (NaN and negatives as 0, saturating) and cut to its
// low 32 bits, a BigInt's low 32 bits; none for anything else.
std::optional<uint32_t> LooseU32(v8::Local<v8::Value> value) {
  if (value->IsInt32()) return static_cast<uint32_t>(value.As<v8::Int32>()->Value());
  if (value->IsNumber()) {
    const double number = value.As<v8::Number>()->Value();
    if (!(number > 0)) return 0;
    constexpr double kTwo64 = 18446744073709551616.0;
    if (number >= kTwo64) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(static_cast<uint64_t>(number));
  }
  if (value->IsBigInt()) return static_cast<uint32_t>(value.As<v8::BigInt>()->Uint64Value());
  return std::nullopt;
}

const StaticKeyString kKeyBlas("blas");
const StaticKeyString kKeyTransform("transform");
const StaticKeyString kKeyCustomData("customData");
const StaticKeyString kKeyMask("mask");
const KeySlot kSlotBlas(kKeyBlas);
const KeySlot kSlotTransform(kKeyTransform);
const KeySlot kSlotCustomData(kKeyCustomData);
const KeySlot kSlotMask(kKeyMask);

// A member of the instance; a read that throws counts as an absent member (undefined).
v8::Local<v8::Value> ReadMember(Call& call, v8::Local<v8::Object> object, const KeySlot& slot) {
  v8::Isolate* isolate = call.isolate();
  v8::Local<v8::String> key;
  v8::Local<v8::Value> value;
  v8::TryCatch try_catch(isolate);
  if (!call.scope().keys->Get(slot).ToLocal(&key) ||
      !object->Get(call.context(), key).ToLocal(&value)) {
    return v8::Undefined(isolate);
  }
  return value;
}

// customData and mask: absent gives `absent`; otherwise ToUint32, whose failure counts as absent.
uint32_t U32Member(Call& call, v8::Local<v8::Value> value, uint32_t absent) {
  if (value->IsUndefined()) return absent;
  v8::TryCatch try_catch(call.isolate());
  uint32_t converted = 0;
  if (!value->Uint32Value(call.context()).To(&converted)) return absent;
  return converted;
}

v8::Local<v8::Value> Undefined(Call& call) { return v8::Undefined(call.isolate()); }

Outcome<v8::Local<v8::Value>> SetInstance(Call& call, GPUTlas& tlas) {
  const std::optional<uint32_t> index = LooseU32(call.info()[0]);
  if (!index) return zrt::OpError::Type(std::string(msg::kTlasExpectedU32));
  if (auto checked = tlas.CheckIndex(*index); !checked.ok()) return std::move(checked.error());

  v8::Local<v8::Value> instance = call.info()[1];
  if (instance->IsNullOrUndefined()) {
    tlas.EmptySlot(*index);
    return Undefined(call);
  }
  v8::Local<v8::Object> object;
  if (!instance->ToObject(call.context()).ToLocal(&object)) {
    return zrt::OpError::Type(std::string(msg::kInstanceBlasRequired));
  }

  v8::Local<v8::Value> blas_value = ReadMember(call, object, kSlotBlas);
  if (blas_value->IsUndefined()) return zrt::OpError::Type(std::string(msg::kInstanceBlasRequired));
  GPUBlas* blas = Unwrap<GPUBlas>(blas_value);
  if (blas == nullptr) return zrt::OpError::Type(std::string(msg::kInstanceBlasNotBlas));

  v8::Local<v8::Value> transform_value = ReadMember(call, object, kSlotTransform);
  if (transform_value->IsUndefined()) {
    return zrt::OpError::Type(std::string(msg::kInstanceTransformRequired));
  }
  // The first 48 bytes of any view, read as twelve little-endian floats whatever its type.
  Transform transform{};
  if (!transform_value->IsArrayBufferView() ||
      transform_value.As<v8::ArrayBufferView>()->CopyContents(transform.data(),
                                                              sizeof(Transform)) <
          sizeof(Transform)) {
    return zrt::OpError::Type(std::string(msg::kInstanceTransformShape));
  }

  const uint32_t custom_data = U32Member(call, ReadMember(call, object, kSlotCustomData), 0);
  const uint32_t mask = U32Member(call, ReadMember(call, object, kSlotMask), 0xFF);

  // The reads above may have run script; the index and the BLAS are still what was checked (a
  // TLAS never changes its maxInstances, and `blas_value` keeps the BLAS object alive).
  if (auto filled = tlas.FillSlot(*index, blas->handle, transform, custom_data,
                                  static_cast<uint8_t>(mask & 0xFF));
      !filled.ok()) {
    return std::move(filled.error());
  }
  return Undefined(call);
}

Outcome<v8::Local<v8::Value>> SetTransformsFrom(Call& call, GPUTlas& tlas, uint32_t first,
                                                std::span<const std::byte> bytes) {
  if (auto set = tlas.SetTransforms(first, bytes); !set.ok()) return std::move(set.error());
  return Undefined(call);
}

// The engine keeps typed arrays of at most this many bytes inside its heap.
constexpr size_t kSmallViewBytes = 64;

Outcome<v8::Local<v8::Value>> SetInstanceTransforms(Call& call, GPUTlas& tlas) {
  const std::optional<uint32_t> first = LooseU32(call.info()[0]);
  if (!first) return zrt::OpError::Type(std::string(msg::kTlasExpectedU32));

  v8::Local<v8::Value> value = call.info()[1];
  if (value->IsArrayBuffer()) {
    // The backing store is held for the copy.
    std::shared_ptr<v8::BackingStore> store = value.As<v8::ArrayBuffer>()->GetBackingStore();
    return SetTransformsFrom(
        call, tlas, *first, {static_cast<const std::byte*>(store->Data()), store->ByteLength()});
  }
  if (!value->IsArrayBufferView()) {
    return zrt::OpError::Type(std::string(msg::kTransformsNotBufferSource));
  }
  v8::Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
  // A small typed array may keep its bytes inside the engine's heap; asking for its buffer would
  // move them out (an allocation per call), so they are copied instead.
  if (!view->HasBuffer() && view->ByteLength() <= kSmallViewBytes) {
    std::array<std::byte, kSmallViewBytes> small;
    const size_t length = view->CopyContents(small.data(), small.size());
    return SetTransformsFrom(call, tlas, *first, std::span(small.data(), length));
  }
  v8::Local<v8::ArrayBuffer> buffer = view->Buffer();
  if (buffer.IsEmpty()) return zrt::OpError::Type(std::string(msg::kTransformsBufferMissing));
  const size_t length = view->ByteLength();  // 0 once the buffer is detached
  if (length == 0) return SetTransformsFrom(call, tlas, *first, {});
  std::shared_ptr<v8::BackingStore> store = buffer->GetBackingStore();
  return SetTransformsFrom(
      call, tlas, *first,
      {static_cast<const std::byte*>(store->Data()) + view->ByteOffset(), length});
}

uint32_t MaxInstances(Call& /*call*/, GPUTlas& tlas) { return tlas.max_instances; }

Outcome<void> Clear(BindingState& /*state*/, GPUTlas& tlas) {
  tlas.Clear();
  return {};
}

// ---- createTlas ----------------------------------------------------------------------------

constexpr uint32_t kFirstInvalidFlag = 0x80;

Outcome<std::unique_ptr<GPUTlas>> CreateTlas(Call& call, device::GPUDevice& device,
                                             GPUTlasDescriptor descriptor) {
  if (descriptor.flags >= kFirstInvalidFlag) {
    return zrt::OpError::Type(std::string(msg::kInvalidAccelerationStructureFlags));
  }
  auto tlas = std::make_unique<GPUTlas>();
  tlas->backend = BackendOf(call.runtime());
  Created created = tlas->backend->CreateTlas({.device = device.raw(),
                                               .label = descriptor.label,
                                               .max_instances = descriptor.maxInstances,
                                               .flags = descriptor.flags,
                                               .update_mode = descriptor.updateMode});
  std::optional<ImplError> error;
  if (created.error) error = ImplError{WGPUErrorType_Validation, std::move(*created.error)};
  ReportInline(*device.worker, InlineOp::kCreateTlas, std::move(error));
  tlas->label = std::move(descriptor.label);
  tlas->instance = device.instance;
  tlas->id = created.id;
  tlas->max_instances = descriptor.maxInstances;
  return tlas;
}

}  // namespace
}  // namespace kestrine::ray_tracing

namespace kestrine {

// No entry checks an argument count: a missing argument is undefined, so `setInstance(i)` empties
// slot i.
const ClassDef& GPUTlasClass() {
  using namespace ray_tracing;
  static const ClassDef kDef{ClassId::kGPUTlas,
                             {LabelGetter<GPUTlas>(), Getter<&MaxInstances>("maxInstances"),
                              Method<&SetInstance>("setInstance"),
                              Method<&SetInstanceTransforms>("setInstanceTransforms"),
                              FastMethod<&Clear>("clear")}};
  return kDef;
}

EntryDef CreateTlasEntry() {
  return Method<&ray_tracing::CreateTlas, Arg<&ConvertGPUTlasDescriptor>>("createTlas",
                                                                         {.required = 1});
}

}  // namespace kestrine
