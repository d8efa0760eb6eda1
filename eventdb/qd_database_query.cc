// QD_DataBase: loading on demand, item access, stepping through a day's events
// and finding the event at, before or after a time, crossing to earlier or later
// recorded days through the month/day index.
#include <algorithm>

#include "eventdb/qd_database.h"

namespace {

// Event names begin with their date, so the first eight characters give the day; a shorter name
// comes back whole, because substr cuts at the end of the string.
std::string DateOf(const EventItem2* item) { return item->time_name.substr(0, 8); }

}  // namespace

// The index is unsigned, so a negative list number also fails the bound and counts as empty.
i32 QD_DataBase::GetItemCount(u32 list) const { return list < 2 ? lists_[list].GetSize() : 0; }

EventItemArray* QD_DataBase::GetItemList(u32 list) { return ListOf(list); }

// Makes one day current, loading it only when the mode needs that. It can change mode_ as well as
// the lists, so callers read the list again after the call.
BOOL QD_DataBase::EnsureDateLoaded(const std::string& date, BOOL force) {
  // Text too short to hold a date reports success and leaves the mode, dates and lists as they
  // were.
  if (date.size() < 8) return TRUE;
  if (!IsValidDateText(date)) return FALSE;
  BOOL result = FALSE;
  switch (mode_) {
    case kDbAllInMemory:
      SetDates(date, date);
      result = TRUE;
      break;
    case kDbIndexAndRange:
      // Date texts compare as strings in calendar order, and both ends count. With 20240105 to
      // 20240110 loaded, 20240107 is taken from memory: the mode drops to a single day and no load
      // is made.
      if (!force && from_text_ <= date && date <= to_text_) {
        mode_ = kDbIndexAndDay;
        ++generation_;
        SetDates(date, date);
        result = TRUE;
      } else {
        result = LoadDay(date);
      }
      break;
    case kDbIndexAndDay:
      result = date != from_text_ ? LoadDay(date) : TRUE;
      break;
    default:
      return FALSE;
  }
  // Reached whether or not the day loaded; only the early returns above bypass it.
  OpenSingleFile();
  return result;
}

BOOL QD_DataBase::EnsureRangeLoaded(const std::string& from, const std::string& to, BOOL force) {
  // A single day goes through EnsureDateLoaded, so its handling of short text and its switch to
  // day mode apply here too.
  if (from == to) return EnsureDateLoaded(from, force);
  if (!IsValidDateText(from) || !IsValidDateText(to)) return FALSE;
  switch (mode_) {
    case kDbAllInMemory:
      SetDates(from, to);
      return TRUE;
    case kDbIndexAndRange:
      // The wanted range must lie wholly inside the loaded one; an overlap at one end still means
      // a full LoadRange.
      if (!force && from_text_ <= from && to <= to_text_) {
        SetDates(from, to);
        return TRUE;
      }
      return LoadRange(from, to);
    case kDbIndexAndDay:
      return LoadRange(from, to);
    default:
      return FALSE;
  }
}

// For the two stepping directions the index itself is the first candidate, so callers pass index +
// 1 or index - 1 to move on. An index outside the list is pulled to the near end: -1 with
// kGetNextValid starts at item 0. Any other direction is an exact lookup.
EventItem2* QD_DataBase::GetItem(u32 list, i32 index, u32 direction) {
  EventItemArray* items = ListOf(list);
  if (items == nullptr) return nullptr;
  const i32 n = items->GetSize();
  if (direction == kGetNextValid) {
    for (i32 i = std::max(index, 0); i < n; ++i) {
      if (!SkippedByStepping((*items)[i])) return (*items)[i];
    }
    return nullptr;
  }
  if (direction == kGetPrevValid) {
    for (i32 i = std::min(index, n - 1); i >= 0; --i) {
      if (!SkippedByStepping((*items)[i])) return (*items)[i];
    }
    return nullptr;
  }
  return items->GetAtOrZero(index);
}

BOOL QD_DataBase::CopyItemAt(u32 list, i32 index, EventItem2* out) {
  EventItem2* item = GetItem(list, index, kGetExact);
  if (item == nullptr || out == nullptr) return FALSE;
  *out = *item;
  return TRUE;
}

// Returns a default-constructed event when there is no such item, so a caller cannot tell that
// from a stored event with the same content.
EventItem2 QD_DataBase::GetItemCopy(u32 list, i32 index) {
  EventItem2* item = GetItem(list, index, kGetExact);
  return item ? *item : EventItem2();
}

// On a tie list 0 wins, since b is taken only when a is strictly less.
EventItem2* QD_DataBase::LatestOfLists() {
  EventItem2* a = lists_[0].Last();
  EventItem2* b = lists_[1].Last();
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  return *a < *b ? b : a;
}

// Walks the month index from its end, trying the last day of each month entry. A day that fails to
// load is passed over; a day that loads with both lists empty ends the search unless search_back
// is set.
EventItem2* QD_DataBase::GetLatestItem(BOOL search_back) {
  for (i32 k = month_index_.GetCount() - 1; k >= 0; --k) {
    const std::string day = month_index_.At(k)->GetLastDay();
    if (!EnsureDateLoaded(day, FALSE)) continue;
    if (!lists_[0].IsEmpty() || !lists_[1].IsEmpty()) return LatestOfLists();
    if (!search_back) return nullptr;
  }
  return nullptr;
}

// Returns the first event at or after *index whose name starts with *date, and leaves *index one
// past it. Start at 0: a match at 3 leaves 4 for the next call. When nothing matches, FindItemFrom
// sets *index to -1.
EventItem2* QD_DataBase::GetNextItem(u32 list, i32* index, const std::string* date) {
  EventItemArray* items = ListOf(list);
  if (items == nullptr || index == nullptr || date == nullptr) return nullptr;
  // Only the leading from_text_.size() characters of the date are compared, so a date followed by
  // a time of day still counts as the loaded day. LoadDay's result is not needed: an empty list
  // makes FindItemFrom fail.
  if (mode_ == kDbIndexAndDay &&
      (from_text_.empty() || items->IsEmpty() || date->compare(0, from_text_.size(), from_text_) != 0)) {
    LoadDay(*date);
  }
  if (!FindItemFrom(*date, index, list)) return nullptr;
  EventItem2* item = (*items)[*index];
  *index += 1;
  return item;
}

// Steps backwards through one day; a negative *index means start at the last item. *date must be
// exactly eight characters, because it is compared whole with the first eight of each name.
EventItem2* QD_DataBase::GetPrevItem(u32 list, i32* index, const std::string* date) {
  EventItemArray* items = ListOf(list);
  if (items == nullptr || index == nullptr || date == nullptr) return nullptr;
  // Loading another day makes the caller's old position meaningless, so the index is reset to
  // start from the end.
  if (*date < from_text_ || *date > to_text_) {
    if (!EnsureDateLoaded(*date, FALSE)) return nullptr;
    *index = -1;
  }
  const i32 n = items->GetSize();
  if (n == 0) return nullptr;
  if (*index < 0) *index = n - 1;
  if (*index >= n) return nullptr;
  for (i32 i = *index; i >= 0; --i) {
    EventItem2* item = (*items)[i];
    if (item->time_name.compare(0, 8, *date) == 0) {
      *index = i - 1;
      return item;
    }
  }
  return nullptr;
}

BOOL QD_DataBase::FindItemFrom(const std::string& prefix, i32* index, u32 list) {
  EventItemArray* items = ListOf(list);
  if (index == nullptr) return FALSE;
  if (items == nullptr || items->IsEmpty() || *index < 0 || *index >= items->GetSize()) {
    *index = -1;
    return FALSE;
  }
  // A linear scan, so unlike FindItemIndexByPrefix it does not depend on the list being sorted.
  for (i32 i = *index; i < items->GetSize(); ++i) {
    const std::string& name = (*items)[i]->time_name;
    if (!name.empty() && name.compare(0, prefix.size(), prefix) == 0) {
      *index = i;
      return TRUE;
    }
  }
  *index = -1;
  return FALSE;
}

// Binary search, so the items from low to high must be sorted by time_name. A negative or too
// large high means the end of the list. The result is some match, not necessarily the first: if
// items 3 to 6 of 10 match, the first mid is (0 + 9) / 2 = 4 and 4 is returned.
i32 QD_DataBase::FindItemIndexByPrefix(u32 list, const std::string& prefix, i32 low, i32 high) {
  EventItemArray* items = ListOf(list);
  if (items == nullptr || items->IsEmpty()) return -1;
  if (high < 0 || high >= items->GetSize()) high = items->GetSize() - 1;
  low = std::max(low, 0);
  while (low <= high) {
    const i32 mid = (low + high) / 2;
    const int c = (*items)[mid]->time_name.compare(0, prefix.size(), prefix);
    if (c == 0) return mid;
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return -1;
}

// Looks in list 1 alone. A null prefix asks whether that list holds anything at all.
BOOL QD_DataBase::FindItemByTimePrefix(const char* prefix) {
  if (prefix == nullptr) return !lists_[1].IsEmpty();
  const std::string_view p(prefix);
  for (EventItem2* item : lists_[1]) {
    if (std::string_view(item->time_name).substr(0, p.size()) == p) return TRUE;
  }
  return FALSE;
}

// ---- At or before / at or after ------------------------------------------------------

EventItem2* QD_DataBase::SearchableItem(u32 list, i32 index, u32 direction) {
  // Like GetItem's stepping but filtered by SkippedBySearch; any direction other than
  // kGetNextValid walks backwards.
  EventItemArray* items = ListOf(list);
  if (items == nullptr) return nullptr;
  if (direction == kGetNextValid) {
    for (i32 i = std::max(index, 0); i < items->GetSize(); ++i) {
      if (!SkippedBySearch((*items)[i])) return (*items)[i];
    }
    return nullptr;
  }
  for (i32 i = std::min(index, items->GetSize() - 1); i >= 0; --i) {
    if (!SkippedBySearch((*items)[i])) return (*items)[i];
  }
  return nullptr;
}

// The searches never answer an event in state 0, 2, 5 or 6: where a step would
// take the raw neighbour of the event found, the nearest searchable one is
// taken (or the search crosses to the next recorded day when there is none).
EventItem2* QD_DataBase::FindItemAtOrBefore(u32 list, const std::string& time, BOOL binary_search) {
  EventItemArray* items = ListOf(list);
  if (items == nullptr) return nullptr;
  const bool in_memory = IsAllInMemory();
  // -1 stands both for no match and for no binary search, so the branches below test binary_search
  // again where the difference matters.
  const i32 idx = binary_search ? FindItemIndexByPrefix(list, time, 0, -1) : -1;
  if (idx > 0) return GetItem(list, idx - 1, kGetPrevValid);
  if (idx == 0 && in_memory) return nullptr;
  if (idx < 0 && in_memory) {
    // The last searchable item at or before the time.
    EventItem2* before = nullptr;
    for (i32 i = 0; i < items->GetSize(); ++i) {
      EventItem2* it = (*items)[i];
      if (SkippedBySearch(it)) continue;
      if (it->time_name == time) {
        before = it;
        break;
      }
      if (it->time_name > time) break;
      before = it;
    }
    // The in-memory branch of EnsureDateLoaded moves the current dates to the day of the event
    // found, without a load.
    if (before) EnsureDateLoaded(DateOf(before), FALSE);
    return before;
  }
  // Loads the day of the time itself first; if that fails or holds nothing early enough, control
  // falls through to the previous recorded day.
  if (idx < 0 && !binary_search) {
    if (EnsureDateLoaded(time.substr(0, 8), FALSE) && !items->IsEmpty()) {
      EventItem2* before = nullptr;
      for (i32 i = 0; i < items->GetSize(); ++i) {
        EventItem2* it = (*items)[i];
        if (SkippedBySearch(it)) continue;
        if (it->time_name > time) break;  // an event at the time itself is the answer
        before = it;
      }
      if (before) return before;
    }
  }
  // The last searchable event of the previous recorded day.
  const std::string_view month = std::string_view(time).substr(0, std::min<std::size_t>(6, time.size()));
  const int day = DayOfDateText(time);
  if (day < 0) return nullptr;
  std::string s;
  const i32 count = month_index_.GetCount();
  // Relies on months in ascending order. With 202401 and 202403 indexed, a time in 202402 stops at
  // 202403 and takes the last day of 202401, one in 202405 takes the last day of 202403, and one
  // in 202312 has nothing earlier.
  for (i32 k = 0; k < count; ++k) {
    const MonthDays* e = month_index_.At(k);
    if (e->Key() == month) {
      const int d = e->PrevDayIndex(day - 1);
      if (d >= 0) {
        s = e->DayText(d);
      } else if (k == 0 || !GetLastDayOfMonthAt(k - 1, &s)) {
        return nullptr;
      }
      break;
    }
    if (e->Key() > month) {
      if (k == 0) return nullptr;
      GetLastDayOfMonthAt(k - 1, &s);
      break;
    }
    if (k == count - 1) {
      e->FormatLastDay(&s);
      break;
    }
  }
  // An empty index leaves s empty. Just this one day is tried.
  if (s.empty() || !EnsureDateLoaded(s, FALSE) || items->IsEmpty()) return nullptr;
  return SearchableItem(list, items->GetSize() - 1, kGetPrevValid);
}

EventItem2* QD_DataBase::FindItemAtOrAfter(u32 list, const std::string& time, BOOL binary_search) {
  EventItemArray* items = ListOf(list);
  if (items == nullptr) return nullptr;
  const bool in_memory = IsAllInMemory();
  const i32 n = items->GetSize();
  const i32 idx = binary_search ? FindItemIndexByPrefix(list, time, 0, -1) : -1;
  // The match is the last item: in memory that is the end, otherwise the search goes on to the
  // next recorded day.
  if (idx + 1 >= n) {
    if (in_memory) return nullptr;
  } else if (idx >= 0) {
    return GetItem(list, idx + 1, kGetNextValid);
  } else if (in_memory) {
    for (i32 i = 0; i < n; ++i) {
      EventItem2* it = (*items)[i];
      if (SkippedBySearch(it) || it->time_name < time) continue;
      EnsureDateLoaded(DateOf(it), FALSE);
      return it;
    }
    return nullptr;
  } else if (!binary_search) {
    if (EnsureDateLoaded(time.substr(0, 8), FALSE) && !items->IsEmpty()) {
      EventItem2* after = nullptr;
      // Going backwards, each hit replaces the one before, so the earliest event not before the
      // time remains.
      for (i32 i = items->GetSize() - 1; i >= 0; --i) {
        EventItem2* it = (*items)[i];
        if (SkippedBySearch(it)) continue;
        if (it->time_name < time) break;  // an event at the time itself is the answer
        after = it;
      }
      if (after) return after;
    }
  }
  // The first searchable event of the next recorded day.
  const std::string_view month = std::string_view(time).substr(0, std::min<std::size_t>(6, time.size()));
  const int day = DayOfDateText(time);
  if (day < 0) return nullptr;
  std::string s;
  // Mirror of the backward search: with 202401 and 202403 indexed, a time in 202402 takes the
  // first day of 202403, and one in 202405 leaves s empty.
  for (i32 k = 0; k < month_index_.GetCount(); ++k) {
    const MonthDays* e = month_index_.At(k);
    if (e->Key() == month) {
      const int d = e->NextDayIndex(day - 1);
      if (d >= 0) {
        s = e->DayText(d);
      } else if (!GetFirstDayOfMonthAt(k + 1, &s)) {
        return nullptr;
      }
      break;
    }
    if (e->Key() > month) {
      e->FormatFirstDay(&s);
      break;
    }
  }
  if (s.empty() || !EnsureDateLoaded(s, FALSE) || items->IsEmpty()) return nullptr;
  // The list may open with earlier days when a loaded range was narrowed without a load, so the
  // scan starts at the first event of the wanted day.
  i32 first = 0;
  for (i32 i = 0; i < items->GetSize(); ++i) {
    if ((*items)[i]->time_name.compare(0, 8, s) == 0) {
      first = i;
      break;
    }
  }
  return SearchableItem(list, first, kGetNextValid);
}

// Reads until the first record that counts, which is then left in scratch for the caller. FALSE
// also covers a file that could not be opened or positioned.
BOOL QD_DataBase::HasActiveRecords(EventItem2* scratch, BOOL count_protected) {
  EventItem2 local;
  if (scratch == nullptr) scratch = &local;
  // The header mutex is held from here to CloseFile, so every later return must close the file
  // first.
  if (!OpenForAccess(kInfiniteWait, FALSE)) return FALSE;
  if (!SeekTo(record0_offset())) {
    CloseFile();
    return FALSE;
  }
  while (ReadUsedRecord(scratch, TRUE, FALSE) != 0) {
    const u32 s = scratch->state;
    if (s == kEventNormal || s == kEventNormal2 || (count_protected && s == kEventProtected)) {
      CloseFile();
      return TRUE;
    }
  }
  CloseFile();
  return FALSE;
}
