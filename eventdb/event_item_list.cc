// EventItemList (copies of events) and EventItemArray (ordered event pointers,
// owning or borrowing).
#include "eventdb/event_item_list.h"

#include <algorithm>

#include "eventdb/event_item_blocks.h"

// The list stores copies of events, so pointers from AddNew and GetAt hold only until it grows;
// the array stores pointers and frees the events behind them only when owns_items_ is set. Index
// lookups in both give null when out of range.
EventItem2* EventItemList::AddNew(const EventItem2* item) {
  items_.push_back(item ? *item : EventItem2());
  return &items_.back();
}

int EventItemList::Add(const EventItem2& item) {
  items_.push_back(item);
  return GetCount() - 1;
}

EventItem2* EventItemList::GetAt(int index) {
  return index >= 0 && index < GetCount() ? &items_[static_cast<std::size_t>(index)] : nullptr;
}

const EventItem2* EventItemList::GetAt(int index) const {
  return index >= 0 && index < GetCount() ? &items_[static_cast<std::size_t>(index)] : nullptr;
}

void EventItemList::AppendAll(const EventItemList& other) {
  if (&other == this) {
    // A vector's insert must not read from its own elements, so the source is copied first; 3
    // items become 6.
    std::vector<EventItem2> copy = items_;
    items_.insert(items_.end(), copy.begin(), copy.end());
    return;
  }
  items_.insert(items_.end(), other.items_.begin(), other.items_.end());
}

EventItemArray::~EventItemArray() {
  if (owns_items_) DeleteAll();
}

EventItem2* EventItemArray::GetAtOrZero(int index) const {
  return index >= 0 && index < GetSize() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

int EventItemArray::Add(EventItem2* item) {
  items_.push_back(item);
  return GetSize() - 1;
}

int EventItemArray::InsertAt(int index, EventItem2* item) {
  // An index outside the array appends instead: with 3 items, both -1 and 3 put the item at 3, and
  // that is returned.
  if (!items_.empty() && index >= 0 && index < GetSize()) {
    items_.insert(items_.begin() + index, item);
    return index;
  }
  return Add(item);
}

// Takes out only the pointer, even in an owning array; freeing the item is then up to the caller.
BOOL EventItemArray::RemoveAt(int index) {
  if (index < 0 || index >= GetSize()) return FALSE;
  items_.erase(items_.begin() + index);
  return TRUE;
}

void EventItemArray::RemoveLast() {
  if (!items_.empty()) items_.pop_back();
}

void EventItemArray::DeleteAt(int index) {
  if (index < 0 || index >= GetSize()) return;
  EventItem2* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  if (owns_items_) delete item;
}

void EventItemArray::DeleteAll() {
  if (owns_items_) DeleteEventItems(items_.data(), items_.size());
  items_.clear();
}

int EventItemArray::FindFrom(const EventItem2* item, int start) const {
  if (item == nullptr) return -1;
  for (int i = std::max(start, 0); i < GetSize(); ++i) {
    // Equality compares time names alone, so a different item with the same time name matches.
    if (*items_[static_cast<std::size_t>(i)] == *item) return i;
  }
  return -1;
}

// Stable, so items that compare equal keep their earlier order.
void EventItemArray::Sort() { std::stable_sort(items_.begin(), items_.end(), TimeLess); }

void EventItemArray::Reverse() { std::reverse(items_.begin(), items_.end()); }

bool EventItemArray::IsSorted() const { return std::is_sorted(items_.begin(), items_.end(), TimeLess); }

BOOL EventItemArray::CopyAt(int index, const EventItem2& item) {
  // The item behind the pointer is overwritten and the pointer stays, so everyone else holding it
  // sees the new values; the order is not restored.
  EventItem2* target = GetAtOrZero(index);
  if (target == nullptr) return FALSE;
  *target = item;
  return TRUE;
}
