// QD_VideoSvrDB: event state changes in memory and in the day files. The video
// server writes the same files with no lock against us: a change is written
// record by record, in place, each record read again just before it is
// written and left alone when the server changed it meanwhile.
#include <cstdio>
#include <cstring>

#include "core/path_helpers.h"
#include "core/qd_file.h"
#include "eventdb/month_days.h"
#include "eventdb/qd_database.h"
#include "eventdb/qd_videosvr_db.h"
#include "platform/file_delete.h"
#include "platform/native_file.h"

namespace {

void (*g_write_step_hook)(int) = nullptr;

void Step(int step) {
  if (g_write_step_hook != nullptr) g_write_step_hook(step);
}

constexpr u32 kBlockRecords = 3000;

bool Protected(u32 state) { return state == kEventProtected || state == kEventProtectedDamaged; }

std::string StartStamp14(const VideoSvrTime& t) {
  char text[48];
  std::snprintf(text, sizeof(text), "%04u%02u%02u%02u%02u%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// Whether another process still writes the media file: its event is being
// recorded. A share of another machine cannot tell, so it always counts as
// being written there.
bool MediaBeingWritten(const std::string& path) {
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return true;
  return plat::IsFileInUse(path);
}

// The media file of a record: "event" and the start stamp with the channel in
// its millisecond digits; empty for the media types the server names otherwise.
std::string RecordMedia(const VideoSvrEventRecord& r, const std::string& folder) {
  const char* ext = r.media_type == 0 ? ".avi" : (r.media_type == 1 || r.media_type == 5) ? ".wav" : nullptr;
  if (ext == nullptr) return {};
  char name[64];
  std::snprintf(name, sizeof(name), "%s%03u", StartStamp14(r.start).c_str(), (r.channel_index + 1u) % 1000);
  return folder + "event" + name + ext;
}

void ClearRecording(VideoSvrEventRecord* r) {
  r->frame_count = 0;
  r->media_size = 0;
  std::memset(&r->end, 0, sizeof(r->end));
}

}  // namespace

void QD_VideoSvrDB::SetWriteStepHook(void (*hook)(int step)) { g_write_step_hook = hook; }

u32 QD_VideoSvrDB::ChangeDayRecords(u32 date, bool first_only, const RecordEdit& edit) {
  u32 written_total = 0;
  std::vector<std::string> media;
  for (const std::string& root : roots_) {
    const std::string folder = DayFolder(root, date);
    char name[16];
    std::snprintf(name, sizeof(name), "%08u.db", date);
    const std::string path = folder + name;
    plat::NativeFile file;
    if (!file.Open(path, plat::kOpenReadWrite)) continue;
    u64 size = 0;
    if (!file.GetLength(&size)) continue;
    const u64 n = size / kVideoSvrRecordSize;
    if (n == 0) continue;
    u32 written = 0;
    bool all_deleted = true, failed = false, matched = false;
    std::vector<std::string> file_media;
    std::vector<VideoSvrEventRecord> block;
    for (u64 done = 0; done < n && !failed;) {
      const u32 count = static_cast<u32>(std::min<u64>(kBlockRecords, n - done));
      block.resize(count);
      u32 got = 0;
      if (!file.Seek(static_cast<i64>(done * kVideoSvrRecordSize), plat::kSeekBegin, nullptr) ||
          !file.Read(block.data(), count * kVideoSvrRecordSize, &got) || got != count * kVideoSvrRecordSize) {
        failed = true;
        break;
      }
      for (u32 i = 0; i < count; ++i) {
        VideoSvrEventRecord seen = block[i];
        VideoSvrEventRecord next = seen;
        std::string delete_media;
        const int verdict = first_only && matched ? kEditNoMatch : edit(&next, folder, &delete_media);
        if (verdict != kEditNoMatch) matched = true;
        if (verdict == kEditChanged) {
          // Read it again: a record the server changed since is the server's.
          Step(0);
          const i64 at = static_cast<i64>((done + i) * kVideoSvrRecordSize);
          VideoSvrEventRecord now{};
          u32 now_got = 0;
          if (file.Seek(at, plat::kSeekBegin, nullptr) && file.Read(&now, sizeof(now), &now_got) &&
              now_got == sizeof(now) && std::memcmp(&now, &seen, sizeof(now)) == 0 &&
              file.Seek(at, plat::kSeekBegin, nullptr) && file.Write(&next, sizeof(next))) {
            ++written;
            block[i] = next;
            if (!delete_media.empty()) file_media.push_back(delete_media);
          } else {
            block[i] = now;
          }
        }
        if (block[i].state != 0) all_deleted = false;
      }
      done += count;
    }
    if (written == 0) continue;
    if (!file.Flush()) continue;  // not surely on disk: its media stay
    file.Close();
    Step(1);
    written_total += written;
    // A day file left with deleted records only goes, unless the server still
    // writes it (it would append to a file that is gone).
    if (all_deleted && !failed && !plat::IsFileInUse(path) && plat::DeleteFile(path)) Step(2);
    media.insert(media.end(), file_media.begin(), file_media.end());
  }
  for (const std::string& m : media) {
    if (!MediaBeingWritten(m) && plat::DeleteFile(m)) Step(3);
  }
  return written_total;
}

BOOL QD_VideoSvrDB::WriteItemState(EventItem2* item, u32 list, BOOL force) {
  if (item == nullptr || item->time_name.size() < 14 || list > 1) return FALSE;
  const i32 date = DateTextNumber(item->time_name.substr(0, 8));
  if (date <= 0 || !dates_.Contains(static_cast<u32>(date))) return FALSE;
  const std::string stamp14 = item->time_name.substr(0, 14);
  bool left_alone = false;
  u8 left_state = 0;
  const u32 written = ChangeDayRecords(static_cast<u32>(date), true,
                                       [&](VideoSvrEventRecord* r, const std::string& folder, std::string* media) {
    if ((r->dst_flag != 0 ? 1u : 0u) != list || StartStamp14(r->start) != stamp14) return kEditNoMatch;
    // A conversion changes only a record the server still has as recording.
    if (converting_ && r->state != kVideoSvrRecording) return kEditMatched;
    if (!force && (r->state == 0 || r->state == 5 || r->state == 6)) {
      left_alone = true;
      left_state = r->state;
      return kEditMatched;
    }
    if (r->state == kVideoSvrRecording) {
      if (MediaBeingWritten(RecordMedia(*r, folder))) return kEditMatched;  // still being recorded
      ClearRecording(r);
    }
    r->state = static_cast<u8>(item->state);
    if (item->state == kEventDeleted) *media = RecordMedia(*r, folder);
    return kEditChanged;
  });
  if (left_alone && !::PathExists(item->full_path)) item->SetState(left_state, TRUE);
  return written > 0;
}

BOOL QD_VideoSvrDB::WriteDayState(u32 date, u32 list, u32 state) {
  if (list > 1 || state > kEventProtectedDamaged || !dates_.Contains(date)) return FALSE;
  const u32 written = ChangeDayRecords(date, false,
                                       [&](VideoSvrEventRecord* r, const std::string& folder, std::string* media) {
    if ((r->dst_flag != 0 ? 1u : 0u) != list) return kEditNoMatch;
    if (r->state == 0 || r->state == 5 || r->state == 6) return kEditNoMatch;  // fixed records
    if (state == kEventDeleted && Protected(VideoSvrItemState(r->state))) return kEditNoMatch;
    r->state = static_cast<u8>(state);
    if (state == kEventDeleted) *media = RecordMedia(*r, folder);
    return kEditChanged;
  });
  return written > 0;
}

void QD_VideoSvrDB::DropEmptiedRange() {
  if (!lists_[0].IsEmpty() || !lists_[1].IsEmpty()) return;
  // Dates of the range whose day file is gone from every root leave the list.
  for (int i = dates_.GetSize() - 1; i >= 0; --i) {
    const u32 date = dates_.GetAt(i);
    char text[16];
    std::snprintf(text, sizeof(text), "%08u", date);
    if (text < from_text_ || text > to_text_) continue;
    bool present = false;
    for (const std::string& root : roots_) present = present || ::PathExists(DayFolder(root, date) + text + ".db");
    if (!present) {
      std::vector<u32> rest;
      for (int k = 0; k < dates_.GetSize(); ++k)
        if (k != i) rest.push_back(dates_.GetAt(k));
      dates_.Clear();
      for (u32 d : rest) dates_.Add(d);
    }
  }
  from_text_.clear();
  to_text_.clear();
}

BOOL QD_VideoSvrDB::SetItemState(u32 list, const EventItem2* item, u32 state, BOOL write) {
  EventItemArray* items = GetItemList(list);
  if (items == nullptr || item == nullptr || state > kEventProtectedDamaged) return FALSE;
  i32 at = -1;
  for (i32 k = items->GetSize() - 1; k >= 0; --k) {
    if ((*items)[k]->time_name == item->time_name) {
      at = k;
      break;
    }
  }
  if (at < 0) return FALSE;
  EventItem2* found = (*items)[at];
  // Fixed events are the server's own; protected ones are unprotected first.
  if (found->state == kEventFixed5 || found->state == kEventFixed6) return FALSE;
  if (state == kEventDeleted && Protected(found->state)) return FALSE;
  const u32 before = found->state;
  found->state = state;
  if (write && !WriteItemState(found, list, TRUE)) {
    found->state = before;  // the change reached no file
    return FALSE;
  }
  if (state == kEventDeleted) {
    items->DeleteAt(at);
    DropEmptiedRange();
  }
  return TRUE;
}

BOOL QD_VideoSvrDB::SetItemsState(u32 list, const EventItemArray* items, u32 state, BOOL write) {
  if (items == nullptr) return FALSE;
  BOOL any = FALSE;
  for (const EventItem2* item : *items) {
    if (SetItemState(list, item, state, write)) any = TRUE;
  }
  return any;
}

BOOL QD_VideoSvrDB::SetDayState(u32 list, u32 date, u32 state, BOOL write) {
  EventItemArray* items = GetItemList(list);
  if (items == nullptr || state > kEventProtectedDamaged) return FALSE;
  if (write && !WriteDayState(date, list, state)) return FALSE;  // memory follows only a change that was written
  char text[16];
  std::snprintf(text, sizeof(text), "%08u", date);
  i32 count = 0;
  for (i32 k = items->GetSize() - 1; k >= 0; --k) {
    EventItem2* item = (*items)[k];
    if (item->time_name.compare(0, 8, text) != 0) continue;
    if (item->state == kEventFixed5 || item->state == kEventFixed6) continue;
    if (state == kEventDeleted && Protected(item->state)) continue;
    ++count;
    if (state == kEventDeleted) {
      items->DeleteAt(k);
    } else {
      item->state = state;
    }
  }
  DropEmptiedRange();
  return write ? TRUE : count > 0;
}

BOOL QD_VideoSvrDB::SetItemAt(u32 list, i32 index, const EventItem2* item, BOOL write, BOOL force) {
  EventItemArray* items = GetItemList(list);
  if (items == nullptr || item == nullptr) return FALSE;
  EventItem2* stored = (*items)[index];
  if (stored == nullptr) {
    EventItem2 copy = *item;
    return write ? WriteItemState(&copy, list, force) : TRUE;
  }
  const EventItem2 before = *stored;
  stored->Assign(item);
  if (write && !WriteItemState(stored, list, force)) {
    *stored = before;  // the change reached no file
    return FALSE;
  }
  return TRUE;
}

BOOL QD_VideoSvrDB::ApplyItemStates(u32 list, const EventItemArray* given, BOOL write, BOOL force) {
  EventItemArray* items = GetItemList(list);
  if (items == nullptr || given == nullptr) return FALSE;
  i32 from = 0, counted = 0;
  for (const EventItem2* item : *given) {
    const i32 k = items->FindFrom(item, from);
    if (k < 0) continue;
    from = k + 1;
    EventItem2* stored = (*items)[k];
    const EventItem2 before = *stored;
    stored->Assign(item);
    if (!write || WriteItemState(stored, list, force)) {
      ++counted;
    } else {
      *stored = before;  // the change reached no file
    }
  }
  return counted == given->GetSize();
}

void QD_VideoSvrDB::ConvertRecordingItems() {
  for (u32 l = 0; l < 2; ++l) {
    for (EventItem2* item : lists_[l]) {
      if (item->state != kEventFixed6) continue;
      if (MediaBeingWritten(item->full_path)) continue;  // still being recorded: the server finishes it
      item->state = kEventNormal2;
      converting_ = true;
      const BOOL written = WriteItemState(item, l, TRUE);
      converting_ = false;
      if (!written) {
        item->state = kEventFixed6;  // the record was not ours to change (or could not be written)
        continue;
      }
      item->media_size = 0;
      item->frame_count = 0;
      item->end.clear();
      item->flags &= ~kItemFlagTimes;
      item->duration = 0;
    }
  }
}
