// QD_DataBase: the binary searches of the item lists by time (whole stamps and
// times of day relative to the loaded date) and the collection of the events of
// a time range as copies.
#include <algorithm>

#include "eventdb/qd_database.h"

namespace {

// Where an item lies against a time: 0 it contains or names it, 1 the time is
// after it, 2 before it, 3 neither (a range whose ends disagree).
int CompareItem(const EventItem2& item, const std::string& t, bool by_time_name) {
  if (!by_time_name && HasTimeRange(item)) {
    if (item.start <= t && t <= item.end) return 0;
    if (t > item.end) return 1;
    if (t < item.start) return item.time_name == t ? 0 : 2;
    return 3;
  }
  if (item.time_name == t) return 0;
  return item.time_name < t ? 1 : 2;
}

void CopyOut(const EventItem2* item, EventItem2* out) {
  if (out != nullptr && item != nullptr) *out = *item;
}

}  // namespace

i32 QD_DataBase::FindItemIndex(u32 list, const std::string& time, EventItem2* out, i32 low, i32 high,
                               BOOL by_time_name, BOOL exact) {
  EventItemArray* items = ListOf(list);
  if (items == nullptr || items->IsEmpty()) return -1;
  const i32 n = items->GetSize();
  if (high < 0 || high >= n) high = n - 1;
  low = std::max(low, 0);
  if (low > high) return -1;
  for (;;) {
    const i32 mid = (low + high) / 2;
    const EventItem2* it = (*items)[mid];
    switch (CompareItem(*it, time, by_time_name != 0)) {
      case 0:
        CopyOut(it, out);
        return mid;
      case 1:
        if (mid < high) {
          low = mid + 1;
          continue;
        }
        if (exact) return -1;
        CopyOut(it, out);
        return mid;  // the item before the time
      case 2:
        if (mid > low) {
          high = mid;
          continue;
        }
        if (!exact && mid >= 1) {
          CopyOut((*items)[mid - 1], out);
          return mid - 1;
        }
        return -1;
      default:
        return -1;
    }
  }
}

i32 QD_DataBase::FindItemIndexAll(u32 list, const std::string& time, EventItem2* out, BOOL by_time_name,
                                  BOOL exact) {
  return FindItemIndex(list, time, out, 0, -1, by_time_name, exact);
}

EventItem2* QD_DataBase::FindItem(u32 list, const std::string& time, BOOL by_time_name, BOOL exact) {
  i32 i = FindItemIndex(list, time, nullptr, 0, -1, by_time_name, exact);
  return i >= 0 ? GetItem(list, i, kGetExact) : nullptr;
}

i32 QD_DataBase::FindItemIndexRel(u32 list, const std::string& suffix, EventItem2* out, i32 low, i32 high,
                                  BOOL by_time_name, BOOL exact) {
  return FindItemIndex(list, from_text_ + suffix, out, low, high, by_time_name, exact);
}

i32 QD_DataBase::FindItemIndexRelLocked(u32 list, const std::string& suffix, EventItem2* out, BOOL by_time_name,
                                        BOOL exact) {
  if (!IsOpen()) return -1;
  // Serialised with the recorder through the header mutex when there is a
  // record file; a database of media files has none to take.
  const bool locked = !path().empty();
  if (locked && !OpenForAccess(kInfiniteWait, FALSE)) return -1;
  i32 i = GetItemCount(list) > 0 ? FindItemIndex(list, from_text_ + suffix, out, 0, -1, by_time_name, exact) : -1;
  if (locked) CloseFile();
  return i;
}

EventItem2* QD_DataBase::FindItemRel(u32 list, const std::string& suffix, BOOL by_time_name, BOOL exact) {
  i32 i = FindItemIndexRelLocked(list, suffix, nullptr, by_time_name, exact);
  return i >= 0 ? GetItem(list, i, kGetExact) : nullptr;
}

// ---- Ranges ---------------------------------------------------------------------------

void QD_DataBase::GetItemsInRange(u32 list, const std::string& from, const std::string& to, EventItemList* out,
                                  i32 start) {
  if (out == nullptr) return;
  out->RemoveAll();
  EventItemArray* items = ListOf(list);
  if (items == nullptr || items->IsEmpty()) return;
  start = std::max(start, 0);
  const i32 n = items->GetSize();
  EventItem2* prev = start > 0 ? items->GetAtOrZero(start - 1) : nullptr;
  bool done = false;
  for (i32 i = start; i < n; ++i) {
    EventItem2* cur = (*items)[i];
    bool added = false;
    // An event that began before from and may run into the range.
    if (!done && prev != nullptr && prev->time_name < from && cur->time_name > from) {
      if (!HasTimeRange(*prev)) prev->LoadTimeRange(TRUE);
      if (HasTimeRange(*prev) && prev->end >= from) out->Add(*prev);
      done = true;
    }
    if (i == n - 1 && !HasTimeRange(*cur)) cur->LoadTimeRange(TRUE);
    if (HasTimeRange(*cur)) {
      if (cur->start >= to) break;
      const bool start_in = from <= cur->start && cur->start <= to;
      const bool end_in = from <= cur->end && cur->end <= to;
      const bool spans = cur->start <= from && cur->end >= to;
      if (start_in || end_in || spans) {
        out->Add(*cur);
        added = true;
      }
    } else {
      if (cur->time_name > to) break;
      if (from <= cur->time_name) {
        out->Add(*cur);
        added = true;
      }
    }
    prev = added ? nullptr : cur;
  }
}

void QD_DataBase::GetItemsInRangeRel(u32 list, const std::string& from_suffix, const std::string& to_suffix,
                                     EventItemList* out, i32 start) {
  GetItemsInRange(list, from_text_ + from_suffix, to_text_ + to_suffix, out, start);
}

void QD_DataBase::GetItemsAtTimeRel(u32 list, const std::string& suffix, EventItemList* out) {
  if (out == nullptr) return;
  out->RemoveAll();
  EventItemArray* items = ListOf(list);
  if (items == nullptr) return;
  const std::string t = from_text_ + suffix;
  const i32 n = items->GetSize();
  EventItem2* prev = nullptr;
  bool done = false;
  for (i32 i = 0; i < n; ++i) {
    EventItem2* cur = (*items)[i];
    bool added = false;
    if (!done && prev != nullptr && prev->time_name < t && cur->time_name > t) {
      if (!HasTimeRange(*prev)) prev->LoadTimeRange(TRUE);
      if (HasTimeRange(*prev) && prev->end >= t) out->Add(*prev);
      done = true;
    }
    if (i == n - 1 && !HasTimeRange(*cur)) cur->LoadTimeRange(TRUE);
    if (HasTimeRange(*cur) ? (t <= cur->start || t <= cur->end) : t <= cur->time_name) {
      out->Add(*cur);
      added = true;
    }
    prev = added ? nullptr : cur;
  }
}

EventItem2 QD_DataBase::GetItemAtTime(u32 list, const QD_Time* time, i32 start) {
  EventItemArray* items = ListOf(list);
  if (items == nullptr || time == nullptr || from_text_.size() < 8) return EventItem2();
  QD_Time probe(from_text_.substr(0, 8));
  probe.CopyTimePart(*time);
  const std::string t = probe.ToText();
  for (i32 i = std::max(start, 0); i < items->GetSize(); ++i) {
    const EventItem2* it = (*items)[i];
    if (it->ContainsTime(t)) return *it;
  }
  return EventItem2();
}
