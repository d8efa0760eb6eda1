// U32List: a growable array of 32-bit values kept in ascending order by its
// users (compared as signed 32-bit numbers), with floor and ceiling search.
#pragma once

#include <cstddef>
#include <vector>

#include "core/qd_types.h"

// A plain value: copies copy the elements. Indexes passed to GetAt, SetAt and
// operator[] must be below GetSize(); GetAtOrZero and the searches never go
// outside the array.
class U32List {
 public:
  U32List() = default;

  // The element at `index`, or 0 when index is not below the count.
  u32 GetAtOrZero(u32 index) const;
  // The index of the last element not greater than *key (signed comparison),
  // -1 when there is none or key is null. Assumes ascending order.
  int FindFloorIndex(const u32* key) const;
  // The index of the first element equal to or greater than *key (signed
  // comparison), -1 when there is none or key is null.
  int FindCeilIndex(const u32* key) const;

  // Appends at the end (the caller keeps the order).
  void Add(u32 value) { values_.push_back(value); }
  // Inserts after every element not greater than value (signed comparison), so
  // that an ascending list stays ascending; returns the new element's index.
  int InsertSorted(u32 value);
  // Whether value is in the list.
  bool Contains(u32 value) const;

  int GetSize() const { return static_cast<int>(values_.size()); }
  bool IsEmpty() const { return values_.empty(); }
  void Clear() { values_.clear(); }
  void Reserve(std::size_t n) { values_.reserve(n); }

  u32 GetAt(int index) const { return values_[static_cast<std::size_t>(index)]; }
  void SetAt(int index, u32 value) { values_[static_cast<std::size_t>(index)] = value; }
  u32& operator[](int index) { return values_[static_cast<std::size_t>(index)]; }
  u32 operator[](int index) const { return values_[static_cast<std::size_t>(index)]; }
  const u32* GetData() const { return values_.data(); }
  const std::vector<u32>& Values() const { return values_; }

 private:
  std::vector<u32> values_;
};
