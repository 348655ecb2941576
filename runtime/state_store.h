// The per-runtime store of native values, one per type. Extensions put their state here when
// the runtime is created and operations find it by type. Main thread only.
//
// Operations look their state up at every call, several times a frame, so a look-up is an
// index into a vector: every type stored in any runtime gets a small number of its own, once
// per process, and each store keeps a slot per number up to the largest it has seen.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

namespace zrt {

namespace state_store_internal {

// The next number to hand out. Zero-initialised before any code runs, so a type may be
// numbered from any static initialiser or thread.
inline std::atomic<uint32_t> next_type_number{0};

// A type's number plus one; 0 until the type is first stored or looked up. Constant-
// initialised, so it is never read before it holds a valid value.
template <typename T>
inline std::atomic<uint32_t> type_number_plus_one{0};

template <typename T>
[[gnu::noinline]] uint32_t NumberTypeSlow() {
  const uint32_t fresh = next_type_number.fetch_add(1, std::memory_order_relaxed) + 1;
  uint32_t expected = 0;
  // Two threads numbering the same type at once: the first one's number stands, the other's
  // is left unused.
  if (type_number_plus_one<T>.compare_exchange_strong(expected, fresh,
                                                      std::memory_order_relaxed)) {
    return fresh - 1;
  }
  return expected - 1;
}

template <typename T>
inline uint32_t TypeNumber() {
  const uint32_t plus_one = type_number_plus_one<T>.load(std::memory_order_relaxed);
  if (plus_one != 0) [[likely]] {
    return plus_one - 1;
  }
  return NumberTypeSlow<T>();
}

}  // namespace state_store_internal

class StateStore {
 public:
  StateStore() = default;
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;
  // Values go in reverse order of insertion, so a later entry may refer to an earlier one.
  ~StateStore() { Clear(); }

  // Stores `value`, replacing any earlier value of the same type. A replaced value keeps its
  // place in the order of destruction.
  template <typename T>
  T& Put(T value) {
    auto holder = std::make_unique<Holder<T>>(std::move(value));
    T& ref = holder->value;
    const uint32_t number = state_store_internal::TypeNumber<T>();
    if (number >= slots_.size()) slots_.resize(number + 1);
    if (slots_[number] == nullptr) order_.push_back(number);
    // The earlier value goes here, after its successor exists, as it always did.
    slots_[number] = std::move(holder);
    return ref;
  }

  template <typename T>
  T* TryGet() {
    const uint32_t number = state_store_internal::TypeNumber<T>();
    if (number >= slots_.size()) return nullptr;
    HolderBase* holder = slots_[number].get();
    if (holder == nullptr) return nullptr;
    return &static_cast<Holder<T>*>(holder)->value;
  }

  // The value of type T, which the caller knows to be there: its absence is a broken
  // invariant of the extension that should have put it, so the process stops.
  template <typename T>
  T& Get() {
    T* value = TryGet<T>();
    if (value == nullptr) [[unlikely]] {
      std::fprintf(stderr, "runtime state of type %s is missing\n", typeid(T).name());
      std::abort();
    }
    return *value;
  }

  template <typename T>
  bool Has() const {
    const uint32_t number = state_store_internal::TypeNumber<T>();
    return number < slots_.size() && slots_[number] != nullptr;
  }

  // Destroys the values newest first. Each leaves its slot before its destructor runs, so a
  // destructor finds the older values still there and the newer ones already gone.
  void Clear() {
    while (!order_.empty()) {
      const uint32_t number = order_.back();
      order_.pop_back();
      std::unique_ptr<HolderBase> holder = std::move(slots_[number]);
      holder.reset();
    }
    slots_.clear();
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <typename T>
  struct Holder final : HolderBase {
    explicit Holder(T v) : value(std::move(v)) {}
    T value;
  };

  // By type number; empty where this store holds no value of that type.
  std::vector<std::unique_ptr<HolderBase>> slots_;
  // The numbers of the stored types, oldest first.
  std::vector<uint32_t> order_;
};

}  // namespace zrt
