// EventItemBlocks: makes the items of a load in blocks of many items, so that a
// load of a whole database does not allocate and free every item on its own.
// An item made here is destroyed with a plain delete, like any other item.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/qd_types.h"
#include "eventdb/event_item2.h"

namespace eventitems {

// A block of item slots. It frees itself when its last item is deleted and its
// maker has moved on (holds counts the slots not yet given back, the unused
// ones included until the maker lets them go).
struct ItemBlock {
  std::atomic<u32> holds;
  u32 used;
  u32 capacity;
};

// What stands before every EventItem2 made with new: the block the item lies
// in, or null for an item allocated on its own.
struct alignas(16) ItemHeader {
  ItemBlock* block;
};
static_assert(sizeof(ItemHeader) == 16);

}  // namespace eventitems

// Deletes n items as delete would, one after the other; the items of one block
// that follow each other give back their slots at once. Null entries are passed over.
void DeleteEventItems(EventItem2* const* items, std::size_t n);

// Owned by whoever makes the items (a database); not copyable. The items it
// makes are owned by whoever holds them (the database's lists) and may outlive
// the maker: each block goes when its last item does.
class EventItemBlocks {
 public:
  EventItemBlocks() = default;
  ~EventItemBlocks() { Release(); }
  EventItemBlocks(const EventItemBlocks&) = delete;
  EventItemBlocks& operator=(const EventItemBlocks&) = delete;

  // Storage for one item (with its header in front), or null when no block can
  // be had. Only EventItem2's placement new calls it.
  void* Take(std::size_t size);
  // Lets the rest of the current block go; the next Take starts a new one.
  void Release();

  // Slots in the first block; each new block doubles up to the largest.
  static constexpr u32 kFirstBlockItems = 16;
  static constexpr u32 kLargestBlockItems = 256;

 private:
  eventitems::ItemBlock* current_ = nullptr;  // the block being filled, or null
  u32 next_capacity_ = kFirstBlockItems;
};
