// The wire's id table: client ids of the page to what they stand for. Stored in pages of 64
// slots made on first use, so a record at a high id (anything below kMaxClientId is allowed)
// costs one page, not a table up to that id, and a slot never moves while others are stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/src/wire/wire_slot.h"

namespace zantrel_host::wire {

class IdTable {
 public:
  // One past the highest id ever stored: ids from here on are beyond the table.
  size_t size() const { return size_; }

  // The slot of `id`; Empty for ids never stored.
  const WireSlot& Get(uint32_t id) const;
  // The slot of `id`, which must be below kMaxClientId; the table grows to include it.
  WireSlot& At(uint32_t id);

  // Hands every slot to `release`, in id order, and empties the table.
  template <typename Release>
  void Clear(Release&& release) {
    for (std::unique_ptr<Page>& page : pages_) {
      if (!page) continue;
      for (WireSlot& slot : *page) release(std::move(slot));
    }
    pages_.clear();
    size_ = 0;
  }

 private:
  static constexpr uint32_t kPageBits = 6;
  static constexpr uint32_t kPageSlots = 1u << kPageBits;
  using Page = std::array<WireSlot, kPageSlots>;

  std::vector<std::unique_ptr<Page>> pages_;
  size_t size_ = 0;
};

}  // namespace zantrel_host::wire
