// QD_DataBase's record-file rewrite through a sibling temporary file, and the
// rules of which media files a database may delete (DeleteItemFile).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/qd_types.h"
#include "eventdb/qd_database.h"
#include "platform/file_attributes.h"
#include "platform/file_delete.h"
#include "platform/logger.h"
#include "platform/native_file.h"
#include "platform/path_map.h"
#include "platform/sibling_temp.h"

namespace {

void (*g_step_hook)(int) = nullptr;

void Step(int step) {
  if (g_step_hook != nullptr) g_step_hook(step);
}

constexpr u32 kCopyBlockRecords = 2048;  // 720,896 bytes per read

std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The folder part of a Windows path, with its backslash; empty when none.
std::string FolderOf(const std::string& path) {
  const std::size_t k = path.rfind('\\');
  return k == std::string::npos ? std::string() : path.substr(0, k + 1);
}

// Reads exactly n bytes at the file's position.
bool ReadAll(plat::NativeFile& file, void* buffer, u32 n) {
  u32 got = 0;
  return file.Read(buffer, n, &got) && got == n;
}

// A record slot the rewrite changed: where, and what it must hold.
struct WrittenSlot {
  u64 position;
  RawEventRecord record;
};

}  // namespace

void QD_DataBase::SetRewriteStepHook(void (*hook)(int step)) { g_step_hook = hook; }
void QD_DataBase::RewriteStep(int step) { Step(step); }

bool QD_DataBase::RewriteRecordFile(const std::function<bool(RawEventRecord*, u32)>& edit, RewriteStats* stats) {
  if (stats != nullptr) *stats = RewriteStats{};
  if (!IsLocalHost() || IsBackup() || path().empty()) return false;
  if (!OpenForAccess(kInfiniteWait, FALSE)) return false;
  // The header mutex is held from here to CloseFile.
  struct Closer {
    CLogDBM* db;
    ~Closer() { db->CloseFile(); }
  } closer{this};
  if (IsReadOnly()) return false;
  if (plat::IsFileInUse(path())) {
    plat::DebugLog("event database: %s is open for writing in another process; not rewritten", path().c_str());
    return false;
  }
  plat::NativeFile source;
  if (!source.Open(path(), plat::kOpenRead)) return false;
  u64 size = 0;
  if (!source.GetLength(&size) || size < kEventDbHeaderSize) return false;
  EventDbHeader head{};
  if (!ReadAll(source, &head, sizeof(head))) return false;
  const EventDbHeaderCheck check = CheckEventDbHeader(head, size, false);
  const u32 off0 = check.record0_offset;
  if (off0 < kEventDbHeaderSize || off0 > size) return false;

  std::string temp;
  if (!plat::CreateSiblingTempFile(path(), "rewrite", &temp)) return false;
  bool kept = false;
  struct TempRemover {
    const std::string& path;
    const bool& kept;
    ~TempRemover() {
      if (!kept) plat::RemoveFile(path);
    }
  } remover{temp, kept};
  plat::NativeFile out;
  if (!out.Open(temp, plat::kOpenWrite)) return false;

  // The bytes before record 0 (header, and a backup's name block) as they are;
  // the header is written again at the end with the new used count.
  std::vector<u8> prefix(off0);
  u64 dummy = 0;
  if (!source.Seek(0, plat::kSeekBegin, &dummy) || !ReadAll(source, prefix.data(), off0) ||
      !out.Write(prefix.data(), off0)) {
    return false;
  }
  i64 used_delta = 0;
  u32 changed = 0;
  std::vector<WrittenSlot> written;
  std::unique_ptr<RawEventRecord[]> block(new (std::nothrow) RawEventRecord[kCopyBlockRecords]);
  if (!block) return false;
  const u64 whole = (size - off0) / kRawEventRecordSize;
  u64 done = 0;
  while (done < whole) {
    const u32 n = static_cast<u32>(std::min<u64>(kCopyBlockRecords, whole - done));
    if (!ReadAll(source, block.get(), n * kRawEventRecordSize)) return false;
    for (u32 i = 0; i < n; ++i) {
      const u64 position = off0 + (done + i) * kRawEventRecordSize;
      RawEventRecord& r = block[i];
      const bool was_used = r.state != kEventDeleted;
      if (!edit(&r, static_cast<u32>(position))) continue;
      const bool is_used = r.state != kEventDeleted;
      used_delta += static_cast<i64>(is_used) - static_cast<i64>(was_used);
      ++changed;
      written.push_back({position, r});
    }
    if (!out.Write(block.get(), n * kRawEventRecordSize)) return false;
    done += n;
  }
  // A partial record at the end is carried over as it is.
  const u32 tail = static_cast<u32>(size - off0 - whole * kRawEventRecordSize);
  if (tail != 0) {
    std::vector<u8> bytes(tail);
    if (!ReadAll(source, bytes.data(), tail) || !out.Write(bytes.data(), tail)) return false;
  }
  if (changed == 0) return true;  // nothing to replace the file with; the temporary goes
  EventDbHeader fresh = head;
  const i64 used = std::clamp<i64>(static_cast<i64>(head.used_records) + used_delta, 0,
                                   static_cast<i64>(std::min<u64>(whole, 0xFFFFFFFFu)));
  fresh.used_records = static_cast<u32>(used);
  if (!out.Seek(0, plat::kSeekBegin, &dummy) || !out.Write(&fresh, sizeof(fresh))) return false;
  Step(1);
  if (!out.Flush()) return false;
  out.Close();

  // Read the replacement back before it takes the original's place.
  plat::NativeFile verify;
  u64 temp_size = 0;
  EventDbHeader back{};
  if (!verify.Open(temp, plat::kOpenRead) || !verify.GetLength(&temp_size) || temp_size != size ||
      !ReadAll(verify, &back, sizeof(back)) || std::memcmp(&back, &fresh, sizeof(back)) != 0) {
    return false;
  }
  for (const WrittenSlot& slot : written) {
    RawEventRecord r{};
    if (!verify.Seek(static_cast<i64>(slot.position), plat::kSeekBegin, &dummy) || !ReadAll(verify, &r, sizeof(r)) ||
        std::memcmp(&r, &slot.record, sizeof(r)) != 0) {
      return false;
    }
  }
  verify.Close();
  // The rewrite keeps what the original had besides its bytes: mode, owner
  // where allowed and DOS attributes (the read-only mark among them). Where the
  // attributes are kept beside the files, they follow the name: set again
  // after the rename.
  plat::CopyFileMetadata(path(), temp);
  const u32 attributes = plat::GetFileAttributes(path());
  Step(2);
  if (!plat::ReplaceFileWith(path(), temp)) return false;
  kept = true;
  if (attributes != plat::kInvalidFileAttributes) plat::SetFileAttributes(path(), attributes);
  Step(3);
  InvalidateRefreshCache();
  if (stats != nullptr) stats->changed = changed;
  return true;
}

bool QD_DataBase::MayDeleteMedia(EventItem2* item) {
  if (item == nullptr || item->state == kEventFixed6) return false;
  if (single_file_item_ != nullptr && single_file_item_->time_name == item->time_name) return false;
  item->GetFullPath();
  const std::string& full = item->full_path;
  if (full.empty()) return false;
  if (plat::GetFileAttributes(full) == plat::kInvalidFileAttributes) return true;  // nothing to delete
  // The name is the event's own: [event folder name] time name + a media extension.
  const std::string name = LowerAscii(plat::WindowsFileName(full));
  const std::string stem = LowerAscii(item->time_name);
  if (stem.empty()) return false;
  bool named = false;
  for (u32 type = 0; type + 1 < 5 && !named; ++type) {
    const std::string ext = LowerAscii(MediaExtension(type));
    named = name == stem + ext || name == LowerAscii(EventFolderName(item->folder_kind)) + stem + ext;
  }
  if (!named) return false;
  // Under the folder of the database file.
  const std::optional<std::string> media = plat::CanonicalPath(full);
  const std::optional<std::string> root = plat::CanonicalPath(FolderOf(path()));
  if (!media || !root || !plat::PathIsWithin(*media, *root)) return false;
  if (plat::IsFileInUse(full)) return false;
  if (avi_reader_ != nullptr && GetChannelNumber() >= 1) {
    char current[kMaxPath] = {};
    if (avi_reader_->GetChannelFile(GetChannelNumber() - 1, current) != FALSE) {
      const std::optional<std::string> now = plat::CanonicalPath(current);
      if (now && *now == *media) return false;
    }
  }
  return true;
}

BOOL QD_DataBase::DeleteItemFile(EventItem2* item) {
  if (item == nullptr) return FALSE;
  item->GetFullPath();
  const u32 attributes = plat::GetFileAttributes(item->full_path);
  if (attributes == plat::kInvalidFileAttributes) return TRUE;  // already gone
  if (!MayDeleteMedia(item)) {
    plat::DebugLog("event database: media file %s kept (in use or not this database's)", item->full_path.c_str());
    return FALSE;
  }
  if ((attributes & plat::kFileAttributeReadOnly) != 0) {
    plat::SetFileAttributes(item->full_path, attributes & ~plat::kFileAttributeReadOnly);
  }
  return plat::DeleteFile(item->full_path) ? TRUE : FALSE;
}
