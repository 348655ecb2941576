/*
 * Finds a slot by splitting the id into a page index (the high bits) and a position in that page
 * (the low 6 bits); reads allocate nothing, while writes make the page they need.
 */
#include "host/src/wire/id_table.h"

namespace zantrel_host::wire {
namespace {

const WireSlot kEmptySlot;

}  // namespace

const WireSlot& IdTable::Get(uint32_t id) const {
  if (id >= size_) return kEmptySlot;
  const std::unique_ptr<Page>& page = pages_[id >> kPageBits];
  return page ? (*page)[id & (kPageSlots - 1)] : kEmptySlot;
}

WireSlot& IdTable::At(uint32_t id) {
  // Id 130 falls in page 2 at position 2.
  const size_t page_index = id >> kPageBits;
  if (page_index >= pages_.size()) pages_.resize(page_index + 1);
  std::unique_ptr<Page>& page = pages_[page_index];
  if (!page) page = std::make_unique<Page>();
  if (id >= size_) size_ = static_cast<size_t>(id) + 1;
  return (*page)[id & (kPageSlots - 1)];
}

}  // namespace zantrel_host::wire
