// QD_DataBase's state changes (protect, unprotect, mark, delete) and removals
// of events: by item array, by time names, by item, by day; each carried into
// the record file in one rewrite and then into the item lists.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "eventdb/month_days.h"
#include "eventdb/qd_database.h"
#include "platform/file_attributes.h"
#include "platform/logger.h"

namespace {

// The state an event in `current` takes when `wanted` is asked for; false when
// the rules refuse the change (see EventItem2::SetState).
bool NextState(u32 current, u32 wanted, u32* out) {
  if (current == kEventDeleted || current == kEventFixed5 || current == kEventFixed6) return false;
  if (wanted > kEventProtectedDamaged) return false;
  u32 next = wanted;
  if (wanted == kEventProtected) {
    next = kEventProtected;
  } else if (current == kEventProtected && wanted == kEventDamaged) {
    next = kEventProtectedDamaged;
  } else if (current == kEventProtectedDamaged && (wanted == kEventNormal || wanted == kEventNormal2)) {
    next = kEventProtected;
  }
  *out = next;
  return true;
}

bool MediaAbsent(const std::string& path) {
  return path.empty() || plat::GetFileAttributes(path) == plat::kInvalidFileAttributes;
}

bool IsProtectedState(u32 state) { return state == kEventProtected || state == kEventProtectedDamaged; }

// A whole date: 8 digits naming a valid day.
bool IsWholeDate(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return IsValidDateText(text);
}

std::string KeyOf(std::string_view name, u32 folder_kind) {
  std::string key(name);
  key.push_back(static_cast<char>(ListForFolderKind(folder_kind)));
  return key;
}

// The first index of a list (ascending by time name) whose item has the name; -1.
i32 IndexOfName(const EventItemArray* list, const std::string& name) {
  if (list == nullptr) return -1;
  auto it = std::lower_bound(list->begin(), list->end(), name,
                             [](const EventItem2* a, const std::string& n) { return a->time_name < n; });
  if (it == list->end() || (*it)->time_name != name) return -1;
  return static_cast<i32>(it - list->begin());
}

void AddUnique(std::vector<QD_DataBase::PendingChange>* changes, QD_DataBase::PendingChange change) {
  for (const auto& c : *changes)
    if (c.stored == change.stored) return;
  changes->push_back(std::move(change));
}

}  // namespace

void QD_DataBase::FixNewestAfterRemoval() {
  if (newest_time_text_.empty()) return;
  for (u32 l = 0; l < 2; ++l)
    if (IndexOfName(&lists_[l], newest_time_text_) >= 0) return;
  EventItem2* latest = LatestOfLists();
  if (latest == nullptr) return;
  newest_time_text_ = latest->time_name;
  newest_repeat_flag_ = latest->folder_kind;
  newest_position_ = -1;  // the next update reads from the newest day's position again
}

void QD_DataBase::DropStoredItem(EventItem2* stored) {
  for (u32 l = 0; l < 2; ++l) {
    EventItemArray& list = lists_[l];
    for (i32 i = std::max(0, IndexOfName(&list, stored->time_name)); i < list.GetSize(); ++i) {
      if (list[i] == stored) {
        if (single_file_item_ == stored) single_file_item_ = nullptr;
        list.DeleteAt(i);
        InvalidateRefreshCache();
        return;
      }
      if (list[i]->time_name != stored->time_name) break;
    }
  }
}

bool QD_DataBase::CommitChanges(std::vector<PendingChange>* changes, bool write, bool delete_media) {
  if (changes->empty()) return true;
  const bool file_ok = IsLocalHost() && !IsBackup();
  bool any_delete = false;
  for (const auto& c : *changes) any_delete |= c.deletes;
  // A deletion that cannot reach the records would leave records of deleted media.
  if (write && any_delete && !file_ok) return false;
  if (write && delete_media) {
    // Events whose media may not go stay whole: record, item and file.
    std::erase_if(*changes, [&](PendingChange& c) {
      if (!c.deletes) return false;
      EventItem2 probe = *c.stored;
      return !MayDeleteMedia(&probe);
    });
  }
  if (write && file_ok) {
    std::unordered_map<std::string, std::size_t> by_key;
    for (std::size_t i = 0; i < changes->size(); ++i) {
      by_key.emplace(KeyOf((*changes)[i].stored->time_name, (*changes)[i].stored->folder_kind), i);
    }
    RewriteStats stats;
    const bool ok = RewriteRecordFile(
        [&](RawEventRecord* r, u32) {
          auto it = by_key.find(KeyOf(RecordTimeName(*r), r->folder_kind));
          if (it == by_key.end()) return false;
          PendingChange& c = (*changes)[it->second];
          if (c.found) return false;  // the first record of the event is its record
          c.found = true;
          c.record_state = r->state;
          if (!c.force && (r->state == kEventDeleted || r->state == kEventFixed5 || r->state == kEventFixed6 ||
                           r->state == kEventProtectedDamaged)) {
            c.blocked = true;
            return false;
          }
          RawEventRecord edited = *r;
          if (!c.next.ToRecord(&edited, FALSE)) return false;
          if (std::memcmp(&edited, r, sizeof(edited)) == 0) return false;
          *r = edited;
          c.written = true;
          return true;
        },
        &stats);
    if (!ok) return false;
  }
  // The records are written: now the media and the items.
  for (PendingChange& c : *changes) {
    EventItem2* stored = c.stored;
    if (c.blocked) {
      // Left in the file as it is; an event whose media is gone shows the record's state.
      EventItem2 probe = *stored;
      probe.GetFullPath();
      if (!c.deletes && MediaAbsent(probe.full_path)) {
        stored->media_size = 0;
        stored->state = c.record_state;
        InvalidateRefreshCache();
        continue;
      }
    }
    if (c.deletes) {
      if (write && delete_media && c.written) {
        EventItem2 copy = *stored;
        if (!DeleteItemFile(&copy)) {
          plat::DebugLog("event database: record of %s deleted, its media file kept", copy.time_name.c_str());
        }
      }
      DropStoredItem(stored);
    } else {
      EventItem2 next = c.next;
      const u32 state = next.state;
      // The stored item takes the new fields, and its media file the protection.
      next.state = stored->state;
      *stored = next;
      stored->SetState(state, TRUE);
      InvalidateRefreshCache();
    }
  }
  RewriteStep(4);
  FixNewestAfterRemoval();
  return true;
}

BOOL QD_DataBase::SetItemsState(const EventItemArray* items, u32 state, BOOL write) {
  if (items == nullptr || state > kEventProtectedDamaged) return FALSE;
  std::vector<EventItem2*> given(items->begin(), items->end());  // the array may be one of the lists
  bool matched = false;
  std::vector<PendingChange> changes;
  for (EventItem2* src : given) {
    if (src == nullptr) continue;
    EventItemArray* list = ListOf(ListForFolderKind(src->folder_kind));
    const i32 i = IndexOfName(list, src->time_name);
    if (i < 0) continue;
    matched = true;
    EventItem2* f = (*list)[i];
    u32 next = 0;
    if (state != kEventDeleted && !NextState(f->state, state, &next)) continue;
    if (state == kEventDeleted && SkippedByStepping(f)) continue;
    PendingChange c;
    c.stored = f;
    c.next = *f;
    c.next.state = state == kEventDeleted ? u32{kEventDeleted} : next;
    c.deletes = state == kEventDeleted;
    AddUnique(&changes, std::move(c));
  }
  if (!matched) return FALSE;
  return CommitChanges(&changes, write != 0, true) ? TRUE : FALSE;
}

BOOL QD_DataBase::SetStateByNames(const std::vector<std::string>* names, u32 state, BOOL write) {
  if (names == nullptr || state > kEventProtectedDamaged) return FALSE;
  bool matched = false;
  std::vector<PendingChange> changes;
  for (const std::string& name : *names) {
    for (u32 l = 0; l < 2; ++l) {
      const i32 i = IndexOfName(&lists_[l], name);
      if (i < 0) continue;
      matched = true;
      EventItem2* f = lists_[l][i];
      u32 next = 0;
      if (state != kEventDeleted && !NextState(f->state, state, &next)) break;
      if (state == kEventDeleted && SkippedByStepping(f)) break;
      PendingChange c;
      c.stored = f;
      c.next = *f;
      c.next.state = state == kEventDeleted ? u32{kEventDeleted} : next;
      c.deletes = state == kEventDeleted;
      AddUnique(&changes, std::move(c));
      break;
    }
  }
  if (!matched) return FALSE;
  return CommitChanges(&changes, write != 0, true) ? TRUE : FALSE;
}

BOOL QD_DataBase::SetItemState(const EventItem2* item, u32 state, BOOL write, u32 list) {
  if (item == nullptr || SkippedByStepping(item) || state > kEventProtectedDamaged) return FALSE;
  EventItemArray* l = ListOf(list);
  if (l == nullptr) return FALSE;
  const i32 first = IndexOfName(l, item->time_name);
  if (first < 0) return FALSE;
  for (i32 i = first; i < l->GetSize() && (*l)[i]->time_name == item->time_name; ++i) {
    EventItem2* f = (*l)[i];
    if (SkippedByStepping(f) || f->folder != item->folder) continue;
    u32 next = kEventDeleted;
    if (state != kEventDeleted && !NextState(f->state, state, &next)) return TRUE;
    std::vector<PendingChange> changes(1);
    changes[0].stored = f;
    changes[0].next = *f;
    changes[0].next.state = next;
    changes[0].deletes = state == kEventDeleted;
    return CommitChanges(&changes, write != 0, true) ? TRUE : FALSE;
  }
  return FALSE;
}

BOOL QD_DataBase::SetDayState(const std::string& date, u32 state, BOOL write, u32 list) {
  if (!IsWholeDate(date) || state > kEventProtectedDamaged) return FALSE;
  EventItemArray* l = ListOf(list == 1 ? 1 : 0);
  bool matched = false;
  std::vector<PendingChange> changes;
  for (i32 i = l->GetSize() - 1; i >= 0; --i) {
    EventItem2* f = (*l)[i];
    if (SkippedByStepping(f) || f->time_name.compare(0, 8, date) != 0) continue;
    matched = true;
    // A deletion by date leaves protected events: protection is what keeps them.
    if (state == kEventDeleted && IsProtectedState(f->state)) continue;
    u32 next = kEventDeleted;
    if (state != kEventDeleted && !NextState(f->state, state, &next)) continue;
    PendingChange c;
    c.stored = f;
    c.next = *f;
    c.next.state = next;
    c.deletes = state == kEventDeleted;
    changes.push_back(std::move(c));
  }
  if (!matched) return FALSE;
  return CommitChanges(&changes, write != 0, true) ? TRUE : FALSE;
}

BOOL QD_DataBase::SetItemAt(i32 index, const EventItem2* item, BOOL write, BOOL force) {
  if (item == nullptr) return FALSE;
  EventItemArray* l = ListOf(ListForFolderKind(item->folder_kind));
  EventItem2* stored = l->GetAtOrZero(index);
  if (stored == nullptr || stored->time_name != item->time_name) return FALSE;
  // States 0, 5 and 6 never change; a deletion goes through the removals,
  // which also take the media file.
  if (SkippedByStepping(stored) || item->state == kEventDeleted || item->state > kEventProtectedDamaged) {
    return FALSE;
  }
  if (!write || !IsLocalHost() || IsBackup()) {
    l->CopyAt(index, *item);
    InvalidateRefreshCache();
    return TRUE;
  }
  std::vector<PendingChange> changes(1);
  changes[0].stored = stored;
  changes[0].next = *item;
  changes[0].force = force != 0;
  if (!CommitChanges(&changes, true, false)) return FALSE;
  if (!changes[0].found) return FALSE;
  if (changes[0].written) {
    // The stored item is the given one as a whole (its protection is its media's).
    l->CopyAt(index, *item);
    InvalidateRefreshCache();
  }
  return TRUE;
}

BOOL QD_DataBase::ApplyItemStates(const EventItemArray* items, BOOL write, BOOL force) {
  if (items == nullptr) return FALSE;
  std::vector<PendingChange> changes;
  for (EventItem2* src : std::vector<EventItem2*>(items->begin(), items->end())) {
    if (src == nullptr) continue;
    EventItemArray* list = ListOf(ListForFolderKind(src->folder_kind));
    const i32 i = IndexOfName(list, src->time_name);
    if (i < 0) continue;
    EventItem2* it = (*list)[i];
    // Deletions take their media with them: the removals do that, not this.
    if (src->state == kEventDeleted || src->state > kEventProtectedDamaged || SkippedByStepping(it)) continue;
    PendingChange c;
    c.stored = it;
    c.next = *it;
    c.next.state = src->state;
    if ((src->flags & kItemFlagComplete) != 0) {
      c.next.media_size = src->media_size;
      c.next.flags |= kItemFlagComplete;
    }
    if (HasTimeRange(*src)) {
      c.next.flags |= kItemFlagTimes;
      c.next.duration = src->duration;
      c.next.start = src->start;
      c.next.end = src->end;
    }
    c.force = force != 0;
    AddUnique(&changes, std::move(c));
  }
  if (changes.empty()) return FALSE;
  const bool to_file = write != 0 && IsLocalHost() && !IsBackup();
  if (!to_file) {
    for (auto& c : changes) {
      *c.stored = c.next;
    }
    InvalidateRefreshCache();
    return TRUE;
  }
  // The stored items take the copied values as they are (no file attribute change).
  std::vector<PendingChange> work = changes;
  if (!CommitChanges(&work, true, false)) return FALSE;
  u32 counted = 0;
  for (auto& c : work) counted += c.found ? 1 : 0;
  return counted > 0 ? TRUE : FALSE;
}

BOOL QD_DataBase::RemoveItemAt(i32 index, BOOL delete_file, u32 list) {
  EventItemArray* l = ListOf(list);
  if (l == nullptr) return FALSE;
  EventItem2* stored = l->GetAtOrZero(index);
  if (stored == nullptr) return FALSE;
  if (!delete_file) {
    DropStoredItem(stored);
    FixNewestAfterRemoval();
    return TRUE;
  }
  if (stored->state == kEventFixed6 || !IsLocalHost() || IsBackup()) return FALSE;
  EventItem2 probe = *stored;
  if (!MayDeleteMedia(&probe)) return FALSE;
  std::vector<PendingChange> changes(1);
  changes[0].stored = stored;
  changes[0].next = *stored;
  changes[0].next.state = kEventDeleted;
  changes[0].deletes = true;
  changes[0].force = true;
  if (!CommitChanges(&changes, true, true)) return FALSE;
  return changes.empty() ? FALSE : TRUE;
}

i32 QD_DataBase::RemoveItems(EventItemArray* items, BOOL delete_files) {
  if (items == nullptr) return 0;
  const bool aliased = items == &lists_[0] || items == &lists_[1];
  std::vector<EventItem2*> given(items->begin(), items->end());
  std::vector<PendingChange> changes;
  std::vector<EventItem2*> sources;
  for (EventItem2* src : given) {
    if (src == nullptr) continue;
    EventItemArray* list = ListOf(ListForFolderKind(src->folder_kind));
    const i32 i = IndexOfName(list, src->time_name);
    if (i < 0) continue;
    EventItem2* f = (*list)[i];
    if (f->state == kEventFixed6 || f->state == kEventFixed5) continue;
    PendingChange c;
    c.stored = f;
    c.next = *f;
    c.next.state = kEventDeleted;
    c.deletes = true;
    c.force = true;
    const std::size_t before = changes.size();
    AddUnique(&changes, std::move(c));
    if (changes.size() != before) sources.push_back(src);
  }
  if (changes.empty()) return 0;
  if (delete_files && (!IsLocalHost() || IsBackup())) return 0;
  // Which sources go: those whose change survives the media checks.
  std::unordered_map<EventItem2*, EventItem2*> source_of;
  for (std::size_t k = 0; k < changes.size(); ++k) source_of[changes[k].stored] = sources[k];
  if (!CommitChanges(&changes, delete_files != 0, true)) return 0;
  if (!aliased) {
    for (const auto& c : changes) {
      EventItem2* src = source_of[c.stored];
      for (i32 i = 0; i < items->GetSize(); ++i) {
        if ((*items)[i] == src) {
          items->RemoveAt(i);
          break;
        }
      }
    }
  }
  return static_cast<i32>(changes.size());
}

i32 QD_DataBase::PurgeDate(const std::string& date, i32 list, bool delete_files) {
  if (!IsWholeDate(date)) return -1;
  auto in_list = [list](u32 folder_kind) { return list < 0 || ListForFolderKind(folder_kind) == static_cast<u32>(list); };
  i32 count = 0;
  if (!delete_files) {
    // Only what is loaded goes; the file and the media stay.
    for (u32 l = 0; l < 2; ++l) {
      if (list >= 0 && static_cast<u32>(list) != l) continue;
      for (i32 i = lists_[l].GetSize() - 1; i >= 0; --i) {
        if (lists_[l][i]->time_name.compare(0, 8, date) == 0) {
          DropStoredItem(lists_[l][i]);
          ++count;
        }
      }
    }
    FixNewestAfterRemoval();
    return count;
  }
  if (!IsLocalHost() || IsBackup()) return -1;
  std::vector<EventItem2> deleted;
  u32 remaining = 0;
  RewriteStats stats;
  const bool ok = RewriteRecordFile(
      [&](RawEventRecord* r, u32) {
        if (std::string_view(r->time_name, ::strnlen(r->time_name, 8)) != date) return false;
        if (r->state == kEventDeleted) return false;
        // Protected, fixed and video-server records stay, and so does every
        // record whose media file may not be deleted now.
        EventItem2 e(*r);
        if (!in_list(r->folder_kind) || r->state > kEventNormal2 || !MayDeleteMedia(&e)) {
          ++remaining;
          return false;
        }
        r->state = kEventDeleted;
        deleted.push_back(std::move(e));
        return true;
      },
      &stats);
  if (!ok) return -1;
  std::unordered_set<std::string> gone;
  for (EventItem2& e : deleted) {
    if (!DeleteItemFile(&e)) plat::DebugLog("event database: record of %s deleted, its media file kept", e.time_name.c_str());
    gone.insert(KeyOf(e.time_name, e.folder_kind));
    ++count;
  }
  RewriteStep(4);
  for (u32 l = 0; l < 2; ++l) {
    for (i32 i = lists_[l].GetSize() - 1; i >= 0; --i) {
      EventItem2* it = lists_[l][i];
      if (gone.count(KeyOf(it->time_name, it->folder_kind)) != 0) DropStoredItem(it);
    }
  }
  // The day leaves the index only when none of its records is left in use.
  if (remaining == 0 && !deleted.empty()) {
    const int k = month_index_.Find(date);
    MonthDays* e = month_index_.At(k);
    if (e != nullptr) {
      e->SetDayPosition(DayOfDateText(date) - 1, kDayNoRecord);
      if (!e->HasDays()) month_index_.RemoveAt(k);
    }
  }
  FixNewestAfterRemoval();
  InvalidateRefreshCache();
  return count;
}

i32 QD_DataBase::RemoveItemsUpTo(const std::string& date, BOOL delete_files, i32 list) {
  const i32 n = PurgeDate(date, list, delete_files != 0);
  return n < 0 ? 0 : n;
}

u32 QD_DataBase::PurgeRecordsUpTo(const std::string& date) {
  const i32 n = PurgeDate(date, -1, true);
  return n < 0 ? 0 : static_cast<u32>(n);
}

BOOL QD_DataBase::WriteItemRecords(EventItem2* item, BOOL force, const u32* /*start*/, u32* found) {
  if (item == nullptr || !IsLocalHost() || IsBackup()) return FALSE;
  const std::string key = KeyOf(item->time_name, item->folder_kind);
  bool matched = false;
  u8 record_state = 0;
  u32 at = 0;
  RewriteStats stats;
  const bool ok = RewriteRecordFile(
      [&](RawEventRecord* r, u32 position) {
        if (matched || KeyOf(RecordTimeName(*r), r->folder_kind) != key) return false;
        matched = true;
        record_state = r->state;
        at = position;
        if (!force && (r->state == kEventDeleted || r->state == kEventFixed5 || r->state == kEventFixed6 ||
                       r->state == kEventProtectedDamaged)) {
          return false;
        }
        RawEventRecord edited = *r;
        if (!item->ToRecord(&edited, FALSE) || std::memcmp(&edited, r, sizeof(edited)) == 0) return false;
        *r = edited;
        return true;
      },
      &stats);
  if (!ok || !matched) return FALSE;
  if (stats.changed == 0 && !force && record_state != item->state) {
    item->GetFullPath();
    if (MediaAbsent(item->full_path)) {
      item->media_size = 0;
      item->state = record_state;
    }
    return TRUE;
  }
  if (found != nullptr) *found = at;
  return TRUE;
}
