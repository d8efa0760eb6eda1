// EventItemBlocks and EventItem2's own allocation: every item carries a header
// naming its block (or none), so that delete frees it the way it was made.
#include "eventdb/event_item_blocks.h"

#include <algorithm>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QDLQL_ITEM_POISON 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QDLQL_ITEM_POISON 1
#endif
#ifdef QDLQL_ITEM_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {

using eventitems::ItemBlock;
using eventitems::ItemHeader;

// Storage for an item is a header with the item right behind it. Take cuts such slots in order
// from the current block, whose hold count starts at its capacity; Release gives back the slots
// not handed out, and each deleted item gives back its own. Both ways of deleting step back from
// the item to its header to choose between a plain free and the block's count.
constexpr std::size_t kAlign = alignof(ItemHeader);
constexpr std::size_t RoundUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
constexpr std::size_t kSlotBytes = RoundUp(sizeof(ItemHeader) + sizeof(EventItem2));
constexpr std::size_t kBlockHeadBytes = RoundUp(sizeof(ItemBlock));

// Gives back n holds; the last one frees the block.
void DropHolds(ItemBlock* block, u32 n) {
  if (n == 0) return;
  // fetch_sub returns the count before the subtraction, so equality with n means none remain. The
  // acquire-release order makes other threads' work on their items visible before the memory goes.
  if (block->holds.fetch_sub(n, std::memory_order_acq_rel) == n) {
    block->~ItemBlock();
    ::operator delete(static_cast<void*>(block), std::align_val_t{kAlign});
  }
}

}  // namespace

void* EventItemBlocks::Take(std::size_t size) {
  // Slots have one fixed size; a larger derived class gets null, and its constructor does not run.
  if (size != sizeof(EventItem2)) return nullptr;
  if (current_ == nullptr || current_->used == current_->capacity) {
    Release();
    const u32 capacity = next_capacity_;
    void* raw = ::operator new(kBlockHeadBytes + capacity * kSlotBytes, std::align_val_t{kAlign}, std::nothrow);
    if (raw == nullptr) return nullptr;
    // Holds count unused slots too: with 3 of 16 taken and deleted, 13 remain and the block stays.
    current_ = new (raw) ItemBlock{{capacity}, 0, capacity};
    // Capacities run 16, 32, 64, 128, 256, then stay at 256; a failed allocation leaves the size
    // unchanged for the next try.
    next_capacity_ = std::min(capacity * 2, kLargestBlockItems);
  }
  unsigned char* slot = reinterpret_cast<unsigned char*>(current_) + kBlockHeadBytes + current_->used * kSlotBytes;
  ++current_->used;
  auto* header = new (slot) ItemHeader{current_};
  return header + 1;
}

void EventItemBlocks::Release() {
  if (current_ == nullptr) return;
  DropHolds(current_, current_->capacity - current_->used);
  current_ = nullptr;
}

void* EventItem2::operator new(std::size_t size) {
  void* raw = ::operator new(sizeof(ItemHeader) + size, std::align_val_t{kAlign});
  return new (raw) ItemHeader{nullptr} + 1;
}

void* EventItem2::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* raw = ::operator new(sizeof(ItemHeader) + size, std::align_val_t{kAlign}, std::nothrow);
  return raw == nullptr ? nullptr : new (raw) ItemHeader{nullptr} + 1;
}

void* EventItem2::operator new(std::size_t size, EventItemBlocks& blocks) noexcept { return blocks.Take(size); }

void EventItem2::operator delete(void* item) noexcept {
  if (item == nullptr) return;
  ItemHeader* header = static_cast<ItemHeader*>(item) - 1;
  ItemBlock* block = header->block;
  if (block == nullptr) {
    ::operator delete(static_cast<void*>(header), std::align_val_t{kAlign});
    return;
  }
#ifdef QDLQL_ITEM_POISON
  ASAN_POISON_MEMORY_REGION(header, kSlotBytes);  // a use after delete shows, as for any heap item
#endif
  DropHolds(block, 1);
}

// Holds are dropped once per run: items from blocks A, A, B, A give back 2, 1 and 1. Nulls and
// items without a block do not end a run.
void DeleteEventItems(EventItem2* const* items, std::size_t n) {
  ItemBlock* run = nullptr;  // the block of the items just destroyed
  u32 run_length = 0;
  constexpr std::size_t kAhead = 16;  // items fetched ahead: whole lists seldom sit in the cache
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n && items[i + kAhead] != nullptr) {
      const char* next = reinterpret_cast<const char*>(items[i + kAhead]);
      for (std::size_t at = 0; at < sizeof(EventItem2); at += 64) __builtin_prefetch(next + at, 1);
      // An item need not start on a 64-byte boundary, so the steps above can miss its last cache
      // line.
      __builtin_prefetch(next + sizeof(EventItem2) - 1, 1);
    }
    EventItem2* item = items[i];
    if (item == nullptr) continue;
    ItemHeader* header = reinterpret_cast<ItemHeader*>(item) - 1;
    ItemBlock* block = header->block;
    if (block == nullptr) {
      delete item;
      continue;
    }
    // Only the destructor runs here; a delete would also give back the hold that run_length
    // counts.
    item->~EventItem2();
#ifdef QDLQL_ITEM_POISON
    ASAN_POISON_MEMORY_REGION(header, kSlotBytes);
#endif
    if (block != run) {
      if (run != nullptr) DropHolds(run, run_length);
      run = block;
      run_length = 0;
    }
    ++run_length;
  }
  if (run != nullptr) DropHolds(run, run_length);
}

void EventItem2::operator delete(void* item, const std::nothrow_t&) noexcept { operator delete(item); }

// Called when a constructor throws after placement new, so the slot's hold is not lost.
void EventItem2::operator delete(void* item, EventItemBlocks&) noexcept { operator delete(item); }
