// The two arrays of events the event databases work with: EventItemList, a
// growable array of whole EventItem2 values (what queries hand out as copies),
// and EventItemArray, an ordered array of EventItem2 pointers (the item lists of
// a database and the arrays callers hand in).
#pragma once

#include <cstddef>
#include <vector>

#include "core/qd_types.h"
#include "eventdb/event_item2.h"

// Whole copies of events. The list owns its elements; a pointer from AddNew or
// GetAt stays valid until the next change of the list.
class EventItemList {
 public:
  EventItemList() = default;

  // Appends a copy of the item (a default item for null); the stored element.
  EventItem2* AddNew(const EventItem2* item);
  // Appends a copy; its index.
  int Add(const EventItem2& item);
  int GetCount() const { return static_cast<int>(items_.size()); }
  bool IsEmpty() const { return items_.empty(); }
  // The element, or null when the index is out of range.
  EventItem2* GetAt(int index);
  const EventItem2* GetAt(int index) const;
  // Appends copies of every element of other.
  void AppendAll(const EventItemList& other);
  void RemoveAll() { items_.clear(); }
  const std::vector<EventItem2>& Items() const { return items_; }

 private:
  std::vector<EventItem2> items_;
};

// Pointers to events in an order. Whether the array owns its items is fixed
// when it is made: an owning array (the item lists of a database) destroys an
// item in DeleteAt, DeleteAll and its own destructor; a borrowing array (result
// arrays, arrays a caller hands in) never does. RemoveAt, RemoveLast and
// RemoveAll only take entries out, in either kind.
class EventItemArray {
 public:
  explicit EventItemArray(bool owns_items = false) : owns_items_(owns_items) {}
  ~EventItemArray();
  EventItemArray(const EventItemArray&) = delete;
  EventItemArray& operator=(const EventItemArray&) = delete;

  bool OwnsItems() const { return owns_items_; }
  int GetSize() const { return static_cast<int>(items_.size()); }
  int GetCount() const { return GetSize(); }
  bool IsEmpty() const { return items_.empty(); }

  // The item at index, or null when out of range.
  EventItem2* GetAtOrZero(int index) const;
  EventItem2* operator[](int index) const { return GetAtOrZero(index); }
  EventItem2* Last() const { return items_.empty() ? nullptr : items_.back(); }

  // Appends; the index.
  int Add(EventItem2* item);
  // Inserts at index when the array is not empty and index is below its size,
  // otherwise appends; the index where the item went.
  int InsertAt(int index, EventItem2* item);
  // Takes the entry out without destroying its item; 0 when out of range.
  BOOL RemoveAt(int index);
  void RemoveLast();
  void RemoveAll() { items_.clear(); }
  // Takes the entry out and, in an owning array, destroys its item.
  void DeleteAt(int index);
  // Empties the array, destroying the items of an owning array.
  void DeleteAll();

  // The first index from start whose item has the same time name; -1 when none.
  int FindFrom(const EventItem2* item, int start) const;
  // Ascending by time name; items of equal time names keep their order.
  void Sort();
  // Reverses the order (a load that met the records newest first).
  void Reverse();
  // Whether the items are ascending by time name.
  bool IsSorted() const;
  // Assigns item to the entry's item; 0 when out of range.
  BOOL CopyAt(int index, const EventItem2& item);

  // Whether the storage is full, so that the next append moves the array of
  // pointers to new storage. The array object itself never moves: a caller that
  // keeps the EventItemArray* (the lists a database hands out) is not affected;
  // only one that kept the address of the storage would be. Kept because the
  // incremental update reports it as a change.
  bool IsFull() const { return items_.size() == items_.capacity(); }
  void Reserve(std::size_t n) { items_.reserve(n); }

  static bool TimeLess(const EventItem2* a, const EventItem2* b) { return *a < *b; }

  std::vector<EventItem2*>::const_iterator begin() const { return items_.begin(); }
  std::vector<EventItem2*>::const_iterator end() const { return items_.end(); }

 private:
  bool owns_items_;
  std::vector<EventItem2*> items_;
};
