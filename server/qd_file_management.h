// QD_FileManagement: the server's registry of the handles its links opened
// (files, searches, recorded media, databases, log databases). It issues the
// 32-bit handle tokens the links quote, knows which link owns which handle and
// closes what a link leaves open.
#pragma once

#include <cstdint>
#include <vector>

#include "core/qd_critical_section.h"
#include "core/qd_types.h"
#include "platform/token_table.h"
#include "protocol/file_man_callback.h"

// What a registered handle stands for.
enum FileManType : u32 {
  kFileManAvi = 0,              // recorded AVI file
  kFileManFile = 1,             // file
  kFileManSearch = 2,           // folder search
  kFileManWave = 3,             // recorded WAV file
  kFileManDbEvent = 4,          // event database, kind 0
  kFileManDbVideoSvr = 5,       // video-server database, kinds 1 and 3
  kFileManDb99 = 6,             // storage query object, kind 99
  kFileManObjIdx = 7,           // object-index file
  kFileManDbRecordingSvr = 8,   // recording-server database, kind 150
  kFileManMdb = 12,             // log database
  kFileManDbOther = 13,         // event database of any other kind (nothing is closed)
};
inline constexpr u32 kFileManTypeCount = 14;  // 9 to 11 are not used

// One registered handle: its type, the handle token the link quotes and the
// link that owns it. Two entries match when all three words are equal.
struct FileManEntry {
  u32 type = 0;
  u32 handle = 0;
  u32 link = 0;

  FileManEntry() = default;
  FileManEntry(u32 link_in, u32 handle_in, u32 type_in) : type(type_in), handle(handle_in), link(link_in) {}
  // The entry of a database handle, typed from its database kind.
  static FileManEntry FromDbKind(u32 link, u32 handle, u32 db_kind) {
    return FileManEntry(link, handle, TypeOfDbKind(db_kind));
  }
  // 0 -> 4, 1 and 3 -> 5, 99 -> 6, 150 -> 8, any other kind -> 13.
  static u32 TypeOfDbKind(u32 db_kind);

  friend bool operator==(const FileManEntry& a, const FileManEntry& b) {
    return a.type == b.type && a.handle == b.handle && a.link == b.link;
  }
};
static_assert(sizeof(FileManEntry) == 12, "three u32 words");

// Closes the object of a removed entry; `object` is the word Add was given (for
// most types the local object's address). Runs under the registry lock.
using FileManCloser = void (*)(u32 type, uintptr_t object);

// Ownership: the registry owns the right to close each registered object; the
// object itself is the command family's or the media object's. The callback
// (may be null) is not owned and must outlive the registry.
//
// Threads and locks: every operation holds the registry's critical section for
// its whole duration, including the callback and the closers (re-entrant for the
// same thread). Lock order: registry -> received store -> parked store.
//
// Tokens: every Add issues a fresh token, never 0, issued per registry from a
// counter with a random start; a released token comes back only after the other
// 2^32 - 2 values, so a stale handle of a closed object never names a new one.
class QD_FileManagement : public QD_CriticalSection {
 public:
  // first_token 0 = a random start (tests give one to see tokens come round).
  explicit QD_FileManagement(QD_FileManCallback* callback, u32 first_token = 0);
  // CloseAll(0).
  ~QD_FileManagement() override;

  // Registers `object` for `link` as `type` and answers the handle token the
  // link is to quote; 0 when the type is outside 0..13 or the registry is full
  // (the registry is then unchanged).
  virtual u32 Add(u32 link, uintptr_t object, u32 type);
  // Removes entry `index` (registration order), tells the callback and then
  // closes the object by its type; 0 when the index is not below the count.
  virtual BOOL Remove(i32 index);
  // Remove for every entry of the link (0 = every link), last registered first.
  virtual void CloseAll(u32 link);

  // The index of the entry (link, handle, type), -1 when none.
  i32 Find(u32 link, u32 handle, u32 type);
  // The object word of (link, handle, type); 0 (out untouched) for an unknown or
  // released handle, another link's handle or a handle of another type.
  BOOL Lookup(u32 link, u32 handle, u32 type, uintptr_t* object);
  // Find, then Remove; 0 when not found.
  BOOL Close(u32 link, u32 handle, u32 type);

  // Per-type forms.
  u32 AddFile(u32 link, uintptr_t object) { return Add(link, object, kFileManFile); }
  i32 FindFile(u32 link, u32 handle) { return Find(link, handle, kFileManFile); }
  BOOL CloseFile(u32 link, u32 handle) { return Close(link, handle, kFileManFile); }
  u32 AddSearch(u32 link, uintptr_t object) { return Add(link, object, kFileManSearch); }
  i32 FindSearch(u32 link, u32 handle) { return Find(link, handle, kFileManSearch); }
  BOOL CloseSearch(u32 link, u32 handle) { return Close(link, handle, kFileManSearch); }
  u32 AddAvi(u32 link, uintptr_t object) { return Add(link, object, kFileManAvi); }
  i32 FindAvi(u32 link, u32 handle) { return Find(link, handle, kFileManAvi); }
  BOOL CloseAvi(u32 link, u32 handle) { return Close(link, handle, kFileManAvi); }
  u32 AddWave(u32 link, uintptr_t object) { return Add(link, object, kFileManWave); }
  i32 FindWave(u32 link, u32 handle) { return Find(link, handle, kFileManWave); }
  BOOL CloseWave(u32 link, u32 handle) { return Close(link, handle, kFileManWave); }
  u32 AddObjIdx(u32 link, uintptr_t object) { return Add(link, object, kFileManObjIdx); }
  i32 FindObjIdx(u32 link, u32 handle) { return Find(link, handle, kFileManObjIdx); }
  BOOL CloseObjIdx(u32 link, u32 handle) { return Close(link, handle, kFileManObjIdx); }
  u32 AddMdb(u32 link, uintptr_t object) { return Add(link, object, kFileManMdb); }
  i32 FindMdb(u32 link, u32 handle) { return Find(link, handle, kFileManMdb); }
  BOOL CloseMdb(u32 link, u32 handle) { return Close(link, handle, kFileManMdb); }
  u32 AddDbEvent(u32 link, uintptr_t object) { return Add(link, object, kFileManDbEvent); }
  u32 AddDbVideoSvr(u32 link, uintptr_t object) { return Add(link, object, kFileManDbVideoSvr); }
  u32 AddDb99(u32 link, uintptr_t object) { return Add(link, object, kFileManDb99); }
  u32 AddDbRecordingSvr(u32 link, uintptr_t object) { return Add(link, object, kFileManDbRecordingSvr); }
  // A database handle of any kind, typed from the kind (13 for the other kinds).
  u32 AddDb(u32 link, uintptr_t object, u32 db_kind) {
    return Add(link, object, FileManEntry::TypeOfDbKind(db_kind));
  }
  BOOL CloseDbEvent(u32 link, u32 handle) { return Close(link, handle, kFileManDbEvent); }
  BOOL CloseDbVideoSvr(u32 link, u32 handle) { return Close(link, handle, kFileManDbVideoSvr); }
  BOOL CloseDb99(u32 link, u32 handle) { return Close(link, handle, kFileManDb99); }
  BOOL CloseDbRecordingSvr(u32 link, u32 handle) { return Close(link, handle, kFileManDbRecordingSvr); }
  i32 FindDb(u32 link, u32 handle, u32 db_kind) {
    return Find(link, handle, FileManEntry::TypeOfDbKind(db_kind));
  }
  BOOL LookupDb(u32 link, u32 handle, u32 db_kind, uintptr_t* object) {
    return Lookup(link, handle, FileManEntry::TypeOfDbKind(db_kind), object);
  }

  // How this registry closes objects of `type` (null = close nothing); the
  // defaults come from SetDefaultCloser at construction.
  void SetCloser(u32 type, FileManCloser closer);
  // The closer registries made from now on start with. Types 1, 2, 4, 5, 8 and
  // 12 default to the close commands of their families on a local context
  // holding the object; the others to nothing until their owner registers one
  // (at start-up, before servers are made).
  static void SetDefaultCloser(u32 type, FileManCloser closer);

  // State.
  u32 Count();
  u32 CountOf(u32 link);
  // The entry at `index`; false when out of range.
  bool EntryAt(i32 index, FileManEntry* out);

 private:
  struct Slot {
    FileManEntry entry;
    uintptr_t object;
  };

  // Guarded by the critical section (the QD_CriticalSection base):
  QD_FileManCallback* const callback_;
  std::vector<Slot> slots_;             // in order of registration
  FileManCloser closers_[kFileManTypeCount];
  // Issues and checks the handle tokens (its own lock, taken inside the section).
  plat::TokenTable<uintptr_t> tokens_;
};
