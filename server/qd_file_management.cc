// The open-handle registry: registration, lookup by (link, handle, type),
// removal with the owner's purge and the close by type.
#include "server/qd_file_management.h"

#include <atomic>

#include "QDLQLServer.h"
#include "commands/net_command_table.h"

namespace {

// A zeroed parameter block for the close commands (they read none).
struct CloseParameters {
  u8 bytes[96] = {};
};

// Like the three closers below, puts the registered word into a fresh local context as its handle
// and runs the family's close command on it. The command's result is not passed on, so Remove
// succeeds whatever the close did.
void CloseFileObject(u32 /*type*/, uintptr_t object) {
  NetFileContext context = {};
  context.handle = object;
  CloseParameters parameters;
  QenNetFile_Command2(NETFILE_CLOSE, &context, &parameters);
}

void CloseSearchObject(u32 /*type*/, uintptr_t object) {
  NetFindFileContext context = {};
  context.handle = object;
  CloseParameters parameters;
  QenNetFindFile_Command2(NETFINDFILE_CLOSE, &context, &parameters);
}

void CloseDbObject(u32 type, uintptr_t object) {
  NetDbContext context = {};
  // The kind is derived back from the registry type. Type 5 stands for kinds 1 and 3 alike, so
  // both are closed as kNetDbVideoServer.
  context.kind = type == kFileManDbEvent ? kNetDbEventFile
                 : type == kFileManDbVideoSvr ? kNetDbVideoServer
                                              : kNetDbRecordingServer;
  context.handle = object;
  CloseParameters parameters;
  QenNetDB_Command2(NETDB_CLOSE, &context, &parameters);
}

void CloseMdbObject(u32 /*type*/, uintptr_t object) {
  NetMdbContext context = {};
  context.handle = object;
  CloseParameters parameters;
  QenNetMDB_Command2(NETMDB_CLOSE, &context, &parameters);
}

struct DefaultClosers {
  // Atomic because these defaults are shared by the whole process: SetDefaultCloser can store
  // while another thread constructs a registry and loads them.
  std::atomic<FileManCloser> closers[kFileManTypeCount];
  DefaultClosers() {
    // All entries start at null, which Remove takes as "close nothing"; types not set below stay
    // that way until SetDefaultCloser or SetCloser names a closer.
    for (auto& closer : closers) closer.store(nullptr);
    closers[kFileManFile].store(&CloseFileObject);
    closers[kFileManSearch].store(&CloseSearchObject);
    closers[kFileManDbEvent].store(&CloseDbObject);
    closers[kFileManDbVideoSvr].store(&CloseDbObject);
    closers[kFileManDbRecordingSvr].store(&CloseDbObject);
    closers[kFileManMdb].store(&CloseMdbObject);
  }
};

DefaultClosers& Defaults() {
  // Built on first use, so a registry or a SetDefaultCloser call that runs during static
  // initialisation still finds the table ready.
  static DefaultClosers defaults;
  return defaults;
}

// Holds the registry's critical section for a scope.
class SectionLock {
 public:
  // The section is re-entrant, so a method holding it may call another that locks again, as Close
  // does with Find and Remove.
  explicit SectionLock(QD_CriticalSection* section) : section_(section) { section_->Lock(); }
  ~SectionLock() { section_->Unlock(); }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

 private:
  QD_CriticalSection* section_;
};

}  // namespace

u32 FileManEntry::TypeOfDbKind(u32 db_kind) {
  switch (db_kind) {
    case kNetDbEventFile:
      return kFileManDbEvent;
    case kNetDbVideoServer:
    case kNetDbVideoServer3:
      return kFileManDbVideoSvr;
    case kNetDbStorageQuery:
      return kFileManDb99;
    case kNetDbRecordingServer:
      return kFileManDbRecordingSvr;
    default:
      return kFileManDbOther;
  }
}

QD_FileManagement::QD_FileManagement(QD_FileManCallback* callback, u32 first_token)
    : callback_(callback), tokens_(first_token) {
  // The defaults are copied once. A later SetDefaultCloser affects registries made afterwards, not
  // this one; SetCloser changes this one.
  for (u32 type = 0; type < kFileManTypeCount; ++type) closers_[type] = Defaults().closers[type].load();
}

// In a destructor the virtual Remove and CloseAll resolve to this class, so overrides of a derived
// class do not run for entries still open here.
QD_FileManagement::~QD_FileManagement() { CloseAll(0); }

void QD_FileManagement::SetDefaultCloser(u32 type, FileManCloser closer) {
  if (type < kFileManTypeCount) Defaults().closers[type].store(closer);
}

void QD_FileManagement::SetCloser(u32 type, FileManCloser closer) {
  SectionLock lock(this);
  if (type < kFileManTypeCount) closers_[type] = closer;
}

// The token table and slots_ must agree: a token is issued first, then its slot is appended, both
// under the section.
u32 QD_FileManagement::Add(u32 link, uintptr_t object, u32 type) {
  if (type >= kFileManTypeCount) return 0;
  SectionLock lock(this);
  const u32 token = tokens_.Issue(link, type, object);
  if (token == 0) return 0;
  try {
    slots_.push_back(Slot{FileManEntry(link, token, type), object});
  } catch (...) {
    // The slot could not be stored, so the token is taken back; otherwise Lookup would still
    // accept a handle that Find and CloseAll cannot see.
    tokens_.Release(token, link, type);
    return 0;
  }
  return token;
}

BOOL QD_FileManagement::Remove(i32 index) {
  SectionLock lock(this);
  if (index < 0 || static_cast<size_t>(index) >= slots_.size()) return FALSE;
  // Copied before the erase, because the callback and the closer need the entry. With slot and
  // token gone first, a nested call from either can no longer find this handle and close it twice.
  Slot slot = slots_[static_cast<size_t>(index)];
  slots_.erase(slots_.begin() + index);
  tokens_.Release(slot.entry.handle, slot.entry.link, slot.entry.type);
  // The owner drops the requests that still name the handle before the object goes.
  if (callback_ != nullptr) callback_->OnFileEvent(&slot.entry);
  // The type is a valid index here, since Add refuses types of kFileManTypeCount and above.
  if (FileManCloser closer = closers_[slot.entry.type]) closer(slot.entry.type, slot.object);
  return TRUE;
}

void QD_FileManagement::CloseAll(u32 link) {
  SectionLock lock(this);
  // Walking down keeps the remaining indexes valid: removing entry 2 of 0 to 4 moves only 3 and 4,
  // which were already visited.
  for (size_t i = slots_.size(); i-- > 0;) {
    if (i >= slots_.size()) continue;  // a closer removed more than its own entry
    if (link == 0 || slots_[i].entry.link == link) Remove(static_cast<i32>(i));
  }
}

// A linear scan. The index is good only until the next removal, so a caller that acts on it must
// hold the section across both steps.
i32 QD_FileManagement::Find(u32 link, u32 handle, u32 type) {
  SectionLock lock(this);
  const FileManEntry wanted(link, handle, type);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].entry == wanted) return static_cast<i32>(i);
  }
  return -1;
}

BOOL QD_FileManagement::Lookup(u32 link, u32 handle, u32 type, uintptr_t* object) {
  if (handle == 0) return FALSE;
  SectionLock lock(this);
  // Asks the token table and not slots_, so no scan is needed; link and type must match as well as
  // the handle.
  const std::optional<uintptr_t> found = tokens_.Lookup(handle, link, type);
  if (!found) return FALSE;
  if (object != nullptr) *object = *found;
  return TRUE;
}

BOOL QD_FileManagement::Close(u32 link, u32 handle, u32 type) {
  // Held over both calls, so that no other thread can shift the index between Find and Remove.
  SectionLock lock(this);
  const i32 index = Find(link, handle, type);
  return index < 0 ? FALSE : Remove(index);
}

u32 QD_FileManagement::Count() {
  SectionLock lock(this);
  return static_cast<u32>(slots_.size());
}

u32 QD_FileManagement::CountOf(u32 link) {
  SectionLock lock(this);
  u32 n = 0;
  for (const Slot& slot : slots_) n += slot.entry.link == link ? 1 : 0;
  return n;
}

bool QD_FileManagement::EntryAt(i32 index, FileManEntry* out) {
  SectionLock lock(this);
  if (index < 0 || static_cast<size_t>(index) >= slots_.size()) return false;
  if (out != nullptr) *out = slots_[static_cast<size_t>(index)].entry;
  return true;
}
