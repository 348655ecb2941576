// The per-runtime store of native values, one per type. Extensions put their state here when
// the runtime is created and operations find it by type. Main thread only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zrt {

class StateStore {
 public:
  StateStore() = default;
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;
  // Values go in reverse order of insertion, so a later entry may refer to an earlier one.
  ~StateStore() { Clear(); }

  // Stores `value`, replacing any earlier value of the same type.
  template <typename T>
  T& Put(T value) {
    auto holder = std::make_unique<Holder<T>>(std::move(value));
    T& ref = holder->value;
    auto key = std::type_index(typeid(T));
    auto it = index_.find(key);
    if (it != index_.end()) {
      entries_[it->second] = std::move(holder);
    } else {
      index_.emplace(key, entries_.size());
      entries_.push_back(std::move(holder));
    }
    return ref;
  }

  template <typename T>
  T* TryGet() {
    auto it = index_.find(std::type_index(typeid(T)));
    if (it == index_.end()) return nullptr;
    return &static_cast<Holder<T>*>(entries_[it->second].get())->value;
  }

  // The value of type T, which the caller knows to be there: its absence is a broken
  // invariant of the extension that should have put it, so the process stops.
  template <typename T>
  T& Get() {
    T* value = TryGet<T>();
    if (value == nullptr) {
      std::fprintf(stderr, "runtime state of type %s is missing\n", typeid(T).name());
      std::abort();
    }
    return *value;
  }

  template <typename T>
  bool Has() const {
    return index_.count(std::type_index(typeid(T))) != 0;
  }

  void Clear() {
    while (!entries_.empty()) entries_.pop_back();
    index_.clear();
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

  std::vector<std::unique_ptr<HolderBase>> entries_;
  std::unordered_map<std::type_index, size_t> index_;
};

}  // namespace zrt
