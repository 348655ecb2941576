// Member-name strings of the dictionary conversions, made once per isolate.
//
// Each member name is static text behind a `StaticKeyString`. Each member of each dictionary
// (and each key of the iteration protocol) has a `KeySlot`; the first conversion that reads the
// member in an isolate makes the string, internalized (the engine reads a property by an
// internalized name without looking the name up first), and keeps it in an eternal handle of
// that isolate; later conversions only read the slot. The cache belongs to the isolate (one
// `KeyCache` per runtime), so several isolates on one thread each keep their own strings.
#pragma once

#include <v8-local-handle.h>
#include <v8-persistent-handle.h>
#include <v8-primitive.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrine {

class StaticKeyString final : public v8::String::ExternalOneByteStringResource {
 public:
  explicit constexpr StaticKeyString(std::string_view text) : text_(text) {}
  const char* data() const override { return text_.data(); }
  size_t length() const override { return text_.size(); }
  std::string_view text() const { return text_; }

 protected:
  // The text is static: V8 releases nothing.
  void Dispose() override {}

 private:
  std::string_view text_;
};

// One per member of one dictionary. Its index into the per-isolate caches is handed out on first
// use, from any thread.
class KeySlot {
 public:
  explicit KeySlot(const StaticKeyString& key) : key_(key) {}
  KeySlot(const KeySlot&) = delete;
  KeySlot& operator=(const KeySlot&) = delete;

  const StaticKeyString& key() const { return key_; }
  uint32_t Index() const {
    uint32_t index = index_.load(std::memory_order_acquire);
    return index != kUnassigned ? index : Assign();
  }

 private:
  static constexpr uint32_t kUnassigned = UINT32_MAX;
  uint32_t Assign() const;

  const StaticKeyString& key_;
  mutable std::atomic<uint32_t> index_{kUnassigned};
};

// The iteration keys of sequence conversions, shared by all of them.
const KeySlot& NextKeySlot();
const KeySlot& DoneKeySlot();
const KeySlot& ValueKeySlot();

class KeyCache {
 public:
  explicit KeyCache(v8::Isolate* isolate = nullptr) : isolate_(isolate) {}
  void set_isolate(v8::Isolate* isolate) { isolate_ = isolate; }
  v8::Isolate* isolate() const { return isolate_; }

  // The member's string, made on first use; empty only when V8 cannot make the string.
  v8::MaybeLocal<v8::String> Get(const KeySlot& slot) {
    uint32_t index = slot.Index();
    if (index < strings_.size() && !strings_[index].IsEmpty()) {
      return strings_[index].Get(isolate_);
    }
    return Make(slot, index);
  }

 private:
  v8::MaybeLocal<v8::String> Make(const KeySlot& slot, uint32_t index);

  v8::Isolate* isolate_;
  std::vector<v8::Eternal<v8::String>> strings_;
};

}  // namespace kestrine
