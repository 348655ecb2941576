#include "kestrine/webidl_keys.h"

namespace kestrine {
namespace {

std::atomic<uint32_t> g_next_slot_index{0};

const StaticKeyString kNextKey("next");
const StaticKeyString kDoneKey("done");
const StaticKeyString kValueKey("value");

}  // namespace

uint32_t KeySlot::Assign() const {
  uint32_t expected = kUnassigned;
  uint32_t fresh = g_next_slot_index.fetch_add(1, std::memory_order_relaxed);
  if (index_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  return expected;  // another thread assigned it first; `fresh` stays unused
}

const KeySlot& NextKeySlot() {
  static const KeySlot slot(kNextKey);
  return slot;
}
const KeySlot& DoneKeySlot() {
  static const KeySlot slot(kDoneKey);
  return slot;
}
const KeySlot& ValueKeySlot() {
  static const KeySlot slot(kValueKey);
  return slot;
}

v8::MaybeLocal<v8::String> KeyCache::Make(const KeySlot& slot, uint32_t index) {
  v8::Local<v8::String> made;
  // Internalized: a property read with a name that is not looks the name up in the engine's
  // string table on every read (an external string cannot be replaced by its internalized copy),
  // which a dictionary conversion of a dozen members paid on every call.
  const std::string_view text = slot.key().text();
  if (!v8::String::NewFromOneByte(isolate_, reinterpret_cast<const uint8_t*>(text.data()),
                                  v8::NewStringType::kInternalized, static_cast<int>(text.size()))
           .ToLocal(&made)) {
    return {};
  }
  if (index >= strings_.size()) strings_.resize(index + 1);
  strings_[index].Set(isolate_, made);
  return made;
}

}  // namespace kestrine
