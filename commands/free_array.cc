// QenFreeArray and the allocators of the result arrays it releases.
#define QDLQL_BUILDING_LIBRARY 1
#include "commands/free_array.h"

#include <cstdlib>
#include <new>

#include "core/utils.h"
#include "eventdb/event_item_list.h"

namespace {

constexpr std::size_t kMaxDayLists = std::size_t{1} << 20;

}  // namespace

void* NetArrayAlloc(std::size_t size) {
  if (size == 0 || size > kSafeAllocLimit) return nullptr;
  return std::calloc(1, size);
}

void NetArrayFree(void* block) { std::free(block); }

U32List* NewDayListArray(std::size_t count) {
  if (count == 0 || count > kMaxDayLists) return nullptr;
  return new (std::nothrow) U32List[count];
}

U32List* NewU32List() { return new (std::nothrow) U32List(); }

NetPointerList* NewPointerList() { return new (std::nothrow) NetPointerList(); }

EventItemList* NewEventItemList() { return new (std::nothrow) EventItemList(); }

extern "C" QDLQL_API void QenFreeArray(uint32_t type, void** pointer) {
  if (pointer == nullptr) return;
  void* block = *pointer;
  *pointer = nullptr;
  if (block == nullptr) return;
  try {
    switch (type) {
      case kFreeArrayU16:
      case kFreeArrayU32:
      case kFreeArrayPlain:
      case kFreeArrayTexts:
        NetArrayFree(block);
        break;
      case kFreeArrayDayLists:
        delete[] static_cast<U32List*>(block);
        break;
      case kFreeArrayEventItemList:
        delete static_cast<EventItemList*>(block);
        break;
      case kFreeArrayU32List:
        delete static_cast<U32List*>(block);
        break;
      case kFreeArrayPointerList:
        delete static_cast<NetPointerList*>(block);
        break;
      default:  // unknown type: nothing is released
        break;
    }
  } catch (...) {
  }
}
