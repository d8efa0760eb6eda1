// U32List searches and sorted insertion, comparing elements as signed numbers.
#include "core/u32_list.h"

#include <algorithm>

namespace {

bool SignedLess(u32 a, u32 b) { return static_cast<i32>(a) < static_cast<i32>(b); }

}  // namespace

u32 U32List::GetAtOrZero(u32 index) const { return index < values_.size() ? values_[index] : 0; }

int U32List::FindFloorIndex(const u32* key) const {
  if (key == nullptr || values_.empty()) return -1;
  const u32 k = *key;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (values_[i] == k) return static_cast<int>(i);
    if (SignedLess(k, values_[i])) return static_cast<int>(i) - 1;
  }
  return GetSize() - 1;
}

int U32List::FindCeilIndex(const u32* key) const {
  if (key == nullptr) return -1;
  const u32 k = *key;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (values_[i] == k || SignedLess(k, values_[i])) return static_cast<int>(i);
  }
  return -1;
}

int U32List::InsertSorted(u32 value) {
  auto at = std::upper_bound(values_.begin(), values_.end(), value, SignedLess);
  at = values_.insert(at, value);
  return static_cast<int>(at - values_.begin());
}

bool U32List::Contains(u32 value) const { return std::find(values_.begin(), values_.end(), value) != values_.end(); }
