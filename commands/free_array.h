// The result arrays that commands hand to the host and QenFreeArray releases:
// how each type code is allocated, so that the allocation and the release always
// match.
#pragma once

#include <cstddef>
#include <vector>

#include "QDLQLServer.h"
#include "core/qd_types.h"
#include "core/u32_list.h"

class EventItemList;

// Type 7: a list object of pointer values.
class NetPointerList {
 public:
  NetPointerList() = default;
  std::vector<void*>& values() { return values_; }
  const std::vector<void*>& values() const { return values_; }

 private:
  std::vector<void*> values_;
};

// A plain heap block for types 0, 1, 2 and 5: `size` bytes, zero-filled, or null
// when size is 0, above kSafeAllocLimit or memory is short. Never throws. The
// receiver releases it with QenFreeArray (or NetArrayFree).
void* NetArrayAlloc(std::size_t size);
void NetArrayFree(void* block);

// Type 3: `count` empty day lists made as one array; null when count is 0, the
// count is unreasonable (above 1 << 20) or memory is short.
U32List* NewDayListArray(std::size_t count);
// Type 6 and 7: one new empty list, null when memory is short.
U32List* NewU32List();
NetPointerList* NewPointerList();

// Type 4: one new empty event list, null when memory is short.
EventItemList* NewEventItemList();
