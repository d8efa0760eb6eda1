// The parameter blocks of the event-database deletions and state changes
// (commands 4, 5, 6, 10, 11, 32) as they lie on 64-bit Linux, and their
// handlers in the family's table.
#pragma once

#include <string>

#include "core/qd_types.h"

class EventItem2;
class EventItemArray;

struct NetDbDeleteUpToParams {  // 4
  u32 with_media;
  u32 date;  // yyyymmdd: a whole date
  i32 list;  // 0, 1 or -1 for both
};
struct NetDbDeleteItemsParams {  // 5
  u32 with_media;
  u32 pad;
  EventItemArray* items;  // kept: the events that were not deleted
};
struct NetDbSetItemParams {  // 6
  u32 write;
  u32 force;
  i32 index;  // < 0: found by its time name
  u32 pad;
  EventItem2* item;
};
struct NetDbSetDayStateParams {  // 10
  u32 write;
  u32 date;  // yyyymmdd: a whole date
  u32 state;
  u32 list;  // 1 = list 1, any other value list 0
};
struct NetDbSetItemsStateParams {  // 11
  u32 write;
  u32 state;
  EventItemArray* items;
};
struct NetDbApplyStatesParams {  // 32
  u32 write;
  u32 force;
  EventItemArray* items;
};

// A date number that is a whole yyyymmdd date (8 digits, a valid day).
bool IsWholeDateNumber(u32 date);

u32 NetDbDeleteUpToLocal(void* context, void* parameters);
u32 NetDbDeleteUpToRemote(void* context, void* parameters);
u32 NetDbDeleteItemsLocal(void* context, void* parameters);
u32 NetDbDeleteItemsRemote(void* context, void* parameters);
u32 NetDbSetItemLocal(void* context, void* parameters);
u32 NetDbSetItemRemote(void* context, void* parameters);
u32 NetDbSetDayStateLocal(void* context, void* parameters);
u32 NetDbSetDayStateRemote(void* context, void* parameters);
u32 NetDbSetItemsStateLocal(void* context, void* parameters);
u32 NetDbSetItemsStateRemote(void* context, void* parameters);
u32 NetDbApplyStatesLocal(void* context, void* parameters);
