// QD_VideoSvrDB: stepping through the loaded events, the searches by time of
// day on the loaded date, the events at a time and the first active event.
#include <cstdio>

#include "eventdb/qd_database.h"
#include "eventdb/qd_videosvr_db.h"

namespace {

bool Skipped(const EventItem2* item) { return SkippedByStepping(item); }

// A full stamp has 17 characters, the date yyyymmdd and then nine for the time of day down to
// milliseconds. Having a fixed width, stamps compare as text in time order, which the searches
// below rely on.
std::string DateOf(const std::string& stamp) { return stamp.substr(0, 8); }

}  // namespace

// Start with *index at 0. Null means the index is outside the list, and the index then stays as it
// was.
EventItem2* QD_VideoSvrDB::GetNextItem(u32 list, i32* index) {
  EventItemArray* items = GetItemList(list);
  if (items == nullptr || index == nullptr) return nullptr;
  if (*index < 0 || *index >= items->GetSize()) return nullptr;
  EventItem2* item = (*items)[*index];
  ++*index;
  return item;
}

EventItem2* QD_VideoSvrDB::GetPrevItem(u32 list, i32* index) {
  EventItemArray* items = GetItemList(list);
  if (items == nullptr || index == nullptr) return nullptr;
  const i32 n = items->GetSize();
  // With three items, an index of -1 gives item 2, then 1, then 0 and leaves the index at -1
  // again. The next call would start over at the last item, so a backward walk ends when the index
  // turns negative, not on null.
  if (*index < 0) {
    if (n == 0) return nullptr;  // no last item
    *index = n - 2;
    return (*items)[n - 1];
  }
  if (*index >= n) return nullptr;
  EventItem2* item = (*items)[*index];
  --*index;
  return item;
}

// Binary search over the items low to high for the time t9 on the first date of the loaded range.
// With exact unset, a miss gives the last item before t, or -1 when there is none. For names at
// 08, 10 and 12 o'clock and t at 11, mid goes 1, then 2, and item 1 is returned.
i32 QD_VideoSvrDB::FindItemIndexRel(u32 list, const std::string& t9, EventItem2* out, i32 low, i32 high,
                                    BOOL name_only, BOOL exact) {
  EventItemArray* items = GetItemList(list);
  if (items == nullptr || t9.size() != 9) return -1;
  const i32 n = items->GetSize();
  if (n == 0) return -1;
  if (high < 0 || high >= n) high = n - 1;
  if (low < 0) low = 0;
  if (low > high) return -1;
  const std::string t = from_text_ + t9;
  auto found = [&](i32 i) {
    if (out != nullptr) out->Assign((*items)[i]);
    return i;
  };
  for (;;) {
    const i32 mid = (low + high) / 2;
    const EventItem2* item = (*items)[mid];
    int where;  // 0 found, -1 the item lies before t, 1 after it
    // With known times, any t from start to end is a hit, both ends included. Otherwise, or with
    // name_only, just the time name counts.
    if (!name_only && HasTimeRange(*item)) {
      if (item->start <= t && t <= item->end) {
        where = 0;
      } else if (t > item->end) {
        where = -1;
      } else {
        where = item->time_name == t ? 0 : 1;
      }
    } else {
      where = item->time_name == t ? 0 : (item->time_name < t ? -1 : 1);
    }
    if (where == 0) return found(mid);
    if (where < 0) {
      if (mid < high) {
        low = mid + 1;
        continue;
      }
      return exact ? -1 : found(mid);
    }
    if (low < mid) {
      // mid stays in the range here, yet the loop ends: mid is below high whenever low is, so the
      // range shrinks each time.
      high = mid;
      continue;
    }
    // The item before mid can lie one below the low the caller passed.
    return !exact && mid > 0 ? found(mid - 1) : -1;
  }
}

BOOL QD_VideoSvrDB::GetItemsAtTime(u32 list, const QD_Time* time, EventItemList* out) {
  if (time == nullptr || out == nullptr || GetItemList(list) == nullptr) return FALSE;
  // Loading comes first because it can change the list and the range start that the search puts
  // before t9. If it fails, out keeps its old content.
  if (!LoadDate(time->ToYmdNumber())) return FALSE;
  out->RemoveAll();
  EventItemArray* items = GetItemList(list);
  const std::string stamp = time->ToText();
  if (stamp.size() != 17) return FALSE;
  const i32 n = items->GetSize();
  const i32 i = FindItemIndexRel(list, stamp.substr(8), nullptr, 0, n - 1, TRUE, TRUE);
  if (i >= 0 && i < n) {
    const std::string date = DateOf(stamp);
    // The exact match only marks the place; the items after it are collected.
    for (i32 k = i + 1; k < n; ++k) {
      const EventItem2* item = (*items)[k];
      if (Skipped(item)) continue;
      // LoadDate may merely narrow a wider range and keep its items, so the list can run on into
      // later dates.
      if (item->time_name.compare(0, 8, date) != 0) break;
      out->Add(*item);
    }
  }
  return !out->IsEmpty();
}

BOOL QD_VideoSvrDB::HasActiveRecords(EventItem2* out, BOOL include_protected) {
  if (out == nullptr) return FALSE;
  auto candidate = [&](const EventItem2* item) {
    return !Skipped(item) && (include_protected || item->state != kEventProtected);
  };
  for (int d = 0; d < dates_.GetSize(); ++d) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08u", dates_.GetAt(d));
    // Each day is read into local lists, so the search does not depend on which date is loaded.
    // They own their items, hence the copy into out before they go.
    EventItemArray day[2] = {EventItemArray(true), EventItemArray(true)};
    if (!LoadDayRecords(text, day)) continue;
    const EventItem2* first[2] = {nullptr, nullptr};
    for (u32 l = 0; l < 2; ++l) {
      for (const EventItem2* item : day[l]) {
        if (candidate(item)) {
          first[l] = item;
          break;
        }
      }
    }
    if (first[0] == nullptr && first[1] == nullptr) continue;
    const EventItem2* pick = first[0];
    // On equal names the ordinary event of list 0 wins.
    if (pick == nullptr || (first[1] != nullptr && first[1]->time_name < pick->time_name)) pick = first[1];
    out->Assign(pick);
    return TRUE;
  }
  out->Clear();
  return FALSE;
}

// Needs dates_ in ascending order. Loading the other day changes the lists, so item pointers taken
// earlier are no longer valid.
EventItem2* QD_VideoSvrDB::PrevDayLast(u32 list, const std::string& day) {
  const u32 date = static_cast<u32>(DateTextNumber(day));
  u32 prev = 0;
  for (int i = 0; i < dates_.GetSize() && dates_.GetAt(i) < date; ++i) prev = dates_.GetAt(i);
  if (prev == 0 || !LoadDate(prev)) return nullptr;
  return GetItemList(list)->Last();
}

EventItem2* QD_VideoSvrDB::NextDayFirst(u32 list, const std::string& day) {
  const u32 date = static_cast<u32>(DateTextNumber(day));
  u32 next = 0;
  for (int i = 0; i < dates_.GetSize(); ++i) {
    if (dates_.GetAt(i) > date) {
      next = dates_.GetAt(i);
      break;
    }
  }
  if (next == 0 || !LoadDate(next)) return nullptr;
  return (*GetItemList(list))[0];
}

EventItem2* QD_VideoSvrDB::FindItemAtOrBefore(u32 list, const std::string& stamp, BOOL binary) {
  EventItemArray* items = GetItemList(list);
  if (items == nullptr || stamp.size() < 17) return nullptr;
  const std::string day = stamp.substr(0, 8);
  if (binary) {
    // This searches the list as it is loaded and takes the date from the range, not from stamp, so
    // the range has to begin on the stamp's day. A miss falls through to the scan.
    const i32 i = FindItemIndexRel(list, stamp.substr(stamp.size() - 9), nullptr, 0, -1, TRUE, TRUE);
    if (i > 0) return (*items)[i - 1];
    if (i == 0) return PrevDayLast(list, day);
  }
  if (!LoadDate(static_cast<u32>(DateTextNumber(day)))) return nullptr;
  const i32 n = items->GetSize();
  for (i32 k = 0; k < n; ++k) {
    const EventItem2* item = (*items)[k];
    if (Skipped(item) || item->time_name < stamp) continue;
    // The item in front of the first one named at or after stamp: with names at 08, 10 and 12,
    // both 09 and 10 give 08.
    return k > 0 ? (*items)[k - 1] : PrevDayLast(list, day);
  }
  return items->Last();
}

EventItem2* QD_VideoSvrDB::FindItemAtOrAfter(u32 list, const std::string& stamp, BOOL binary) {
  EventItemArray* items = GetItemList(list);
  if (items == nullptr || stamp.size() < 17) return nullptr;
  const std::string day = stamp.substr(0, 8);
  if (binary) {
    const i32 i = FindItemIndexRel(list, stamp.substr(stamp.size() - 9), nullptr, 0, -1, TRUE, TRUE);
    // A hit on the last item has no successor here; the scan below then goes on to the next day.
    if (i >= 0 && i + 1 < items->GetSize()) return (*items)[i + 1];
  }
  if (!LoadDate(static_cast<u32>(DateTextNumber(day)))) return nullptr;
  const i32 n = items->GetSize();
  for (i32 k = n - 1; k >= 0; --k) {
    const EventItem2* item = (*items)[k];
    if (Skipped(item) || item->time_name > stamp) continue;
    return k + 1 < n ? (*items)[k + 1] : NextDayFirst(list, day);
  }
  return (*items)[0];
}

namespace {

// Reads an item's times from its media when they are not known.
bool EndAtOrAfter(EventItem2* item, const std::string& t) {
  if (!HasTimeRange(*item)) item->LoadTimeRange(TRUE);
  // Tested again because the times may still be unknown after the load; such an item does not
  // count as reaching t.
  return HasTimeRange(*item) && item->end >= t;
}

}  // namespace

void QD_VideoSvrDB::GetItemsAtTimeRel(u32 list, const std::string& t9, EventItemList* out) {
  EventItemArray* items = GetItemList(list);
  if (out == nullptr) return;
  out->RemoveAll();
  if (items == nullptr) return;
  const std::string t = from_text_ + t9;
  const i32 n = items->GetSize();
  bool straddle_done = false;
  for (i32 k = 0; k < n; ++k) {
    EventItem2* item = (*items)[k];
    const bool ranged = HasTimeRange(*item);
    if ((!ranged && item->time_name >= t) || (ranged && (item->start >= t || item->end >= t))) {
      out->Add(*item);
      continue;
    }
    if (straddle_done) continue;
    const bool before = item->time_name < t;
    const bool next_after = k + 1 < n && (*items)[k + 1]->time_name > t;
    // Only the item directly before t can need its media read, so the costly test stands last. For
    // t at 10:30 and unranged events at 10:20 and 10:40, the first is added if it ends at 10:30 or
    // later.
    if (before && (next_after || k + 1 == n) && EndAtOrAfter(item, t)) {
      out->Add(*item);
      straddle_done = true;
    }
  }
}

void QD_VideoSvrDB::GetItemsInRangeRel(u32 list, const std::string& from9, const std::string& to9,
                                       EventItemList* out, i32 start) {
  EventItemArray* items = GetItemList(list);
  if (out == nullptr) return;
  out->RemoveAll();
  if (items == nullptr) return;
  const std::string t1 = from_text_ + from9, t2 = to_text_ + to9;
  const i32 n = items->GetSize();
  bool straddle_next = true;
  for (i32 k = start < 0 ? 0 : start; k < n; ++k) {
    EventItem2* item = (*items)[k];
    if (straddle_next && item->time_name < t1 && (k + 1 == n || (*items)[k + 1]->time_name > t1)) {
      if (EndAtOrAfter(item, t1)) {
        out->Add(*item);
        straddle_next = false;
        continue;
      }
    }
    bool copied = false;
    if (!HasTimeRange(*item)) {
      if (n == 1) {
        copied = EndAtOrAfter(item, t1);
      } else {
        // Names ascend, so no later item can fall into the range either.
        if (item->time_name > t2) break;
        copied = t1 <= item->time_name && item->time_name <= t2;
      }
    } else {
      if (t2 <= item->start) break;
      // Start inside, end inside, or the whole range covered. For 10:00 to 11:00 these take
      // 10:30-11:20, 09:50-10:05 and 09:00-12:00.
      copied = (t1 <= item->start && item->start <= t2) || (t1 <= item->end && item->end <= t2) ||
               (item->start <= t1 && t2 <= item->end);
    }
    if (copied) out->Add(*item);
    straddle_next = !copied;
  }
}
