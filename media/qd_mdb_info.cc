// QD_MDBInfo: reader life, database folder, the query builders with their
// event-class expansion, and the control calls. The answers are in
// qd_mdb_answers.cc.
#include "media/qd_mdb_info.h"

#include <cstring>

#include "core/app_folders.h"
#include "core/path_helpers.h"
#include "core/qd_file_find.h"
#include "platform/profile.h"

namespace {

using namespace mdb;

// Event classes: mask bit, codes.
struct EventClass {
  u32 bit;
  u32 codes[5];
  // Needed because the unused places in codes are 0, and 0 is itself a valid code in the first
  // monitor class.
  int count;
};
// Must agree with MonitorClassBit in qd_mdb_answers.cc, which maps the same codes back to the same
// bits.
constexpr EventClass kMonitorClasses[] = {
    {0x1, {0}, 1},       {0x2, {6, 16}, 2},   {0x4, {10, 34}, 2},  {0x8, {11, 32}, 2},
    {0x10, {14, 33}, 2}, {0x100, {12, 31}, 2}, {0x20, {2, 8}, 2},
};
constexpr EventClass kSystemClasses[] = {
    {0x1, {203, 204, 209, 210}, 4},
    {0x2, {232, 234, 235, 236, 237}, 5},
};

// Adds one filter per code of each chosen class, in table order. Mask 0 chooses every class in the
// table, which is 13 monitor or 9 system filters. Mask 0x6 on the monitor table gives the codes 6,
// 16, 10 and 34. A mask with no known bit adds nothing.
template <class F, std::size_t N>
void AddFilters(u32 mask, const F& templ, const EventClass (&classes)[N], std::vector<F>* out) {
  for (const EventClass& c : classes) {
    if (mask != 0 && (mask & c.bit) == 0) continue;
    for (int i = 0; i < c.count; ++i) {
      F f = templ;
      f.event_code = c.codes[i];
      out->push_back(f);
    }
  }
}

void FillHead(const MdbQueryHead& h, const QD_Time& start, const QD_Time& end, MdbKind kind, MdbQueryInfo* q) {
  q->start = start;
  q->end = end;
  // All kinds are cleared before one is set, so a query asks for a single kind of record.
  std::memset(q->kind_flags, 0, sizeof(q->kind_flags));
  q->kind_flags[kind] = 1;
  q->has_option = h.option != 0 ? 1 : 0;
  q->kind_values[kind] = h.kind_value;
  q->value_a = h.value_a;
  q->option = h.option;
  // Only the exact value 1 turns this on; other nonzero values count as off. The option above
  // differs: any nonzero value sets has_option.
  q->flag_b = h.flag == 1 ? 1 : 0;
}

// Crosses the ids with the event codes: two ids and monitor mask 0x2 give 2 x 2 = 4 filters.
// Without ids the filters keep the template's default id.
template <class F, std::size_t N>
void EventFilters(const MdbQueryParams& p, const EventClass (&classes)[N], std::vector<F>* out) {
  F templ;
  templ.flag = p.head.filter_flag == 1 ? 1 : 0;
  if (p.id_count == 0 || p.ids == nullptr) {
    AddFilters(p.class_mask, templ, classes, out);
    return;
  }
  for (u32 i = 0; i < p.id_count; ++i) {
    templ.id = p.ids[i];
    AddFilters(p.class_mask, templ, classes, out);
  }
}

}  // namespace

QD_MDBInfo::~QD_MDBInfo() { ReleaseReader(); }

BOOL QD_MDBInfo::CreateReader(const MdbOpenParams* params) {
  // The old reader goes first, even when params is null, so after a failed call the object has no
  // reader at all.
  ReleaseReader();
  if (params == nullptr) return FALSE;
  u8 block[24] = {};
  CQenMdbReader* reader = QenMDB_CreateReader(block);
  if (reader == nullptr) return FALSE;
  // These are stored before the callback is registered, because OnTextOut reads result_ and the
  // reader may call it from then on.
  user_value_ = params->user_value;
  client_callback_ = params->client_callback;
  result_ = params->result;
  reader->RegisterCallback(this, params->user_value);
  reader_ = reader;
  return TRUE;
}

void QD_MDBInfo::ReleaseReader() {
  // Lets the destructor and CreateReader call this whether or not a reader exists.
  if (reader_ == nullptr) return;
  // A counter rather than a flag: StopQuery raises it too, and overlapping raises must each be
  // taken back before it reads as idle.
  ++stopping_;
  QenMDB_ReleaseReader(reader_);
  reader_ = nullptr;
  --stopping_;
}

// Lists nothing; it only tells whether at least one .mdb file exists. The folder must end in a
// backslash, since the pattern is appended directly.
BOOL QD_MDBInfo::ListMdbFiles(const char* folder) {
  if (folder == nullptr) return FALSE;
  QDFileFind find;
  std::string pattern = std::string(folder) + "*.mdb";
  BOOL found = find.FindFile(pattern.c_str());
  find.Close();
  return found ? TRUE : FALSE;
}

// Chooses the folder and also sends it to the reader, so each query method calls it before its own
// request. It fails without a reader, which is what lets SendQuery use reader_ unchecked.
BOOL QD_MDBInfo::GetDatabaseFolder(u32 use_program_folder) {
  if (reader_ == nullptr) return FALSE;
  std::string base;
  if (use_program_folder != 0) {
    base = g_strProgramFolder;
  } else {
    base = plat::GetProfileString(g_strWindowsFolder + "QenMulti.ini", "MDB", "Location", "");
    if (base.size() > kMaxPath - 1) base.resize(kMaxPath - 1);
  }
  if (!base.empty() && base.back() != '\\') base += '\\';
  std::string candidate = base + "Database\\";
  std::string folder = base;
  // The Database subfolder wins only if it exists and holds an .mdb file; otherwise the base
  // folder is used. With Location "D:\Data" the choice is between "D:\Data\Database\" and
  // "D:\Data\".
  if (DirectoryExists(candidate.c_str(), FALSE, 0, nullptr) && ListMdbFiles(candidate.c_str())) folder = candidate;
  // A folder that is too long is refused here rather than cut, as a cut path would name another
  // place.
  if (folder.size() >= kTextField) return FALSE;
  // Folder block: magic, u16 length, the characters, 128 reserved bytes.
  std::vector<u8> block(4 + 2 + folder.size() + 128, 0);
  u32 magic = kFilterInfoMagic;
  // The characters carry no terminator, so this length must match them exactly. For
  // "D:\Data\Database\" it is 17, and the block has 4 + 2 + 17 + 128 = 151 bytes.
  u16 n = static_cast<u16>(folder.size());
  std::memcpy(block.data(), &magic, 4);
  std::memcpy(block.data() + 4, &n, 2);
  std::memcpy(block.data() + 6, folder.data(), folder.size());
  return reader_->Control(kControlSetFolder, static_cast<u32>(block.size()), block.data(), user_value_, 0, 0) ? TRUE
                                                                                                           : FALSE;
}

void QD_MDBInfo::BuildMonitorQuery(const MdbQueryParams& p, MdbQueryInfo* q) {
  FillHead(p.head, p.start, p.end, kKindMonitor, q);
  std::vector<FilterMonitor> filters;
  EventFilters(p, kMonitorClasses, &filters);
  // Assigned only when there is something to send, so the query's default stays in place
  // otherwise.
  if (!filters.empty()) q->monitor = std::move(filters);
}

void QD_MDBInfo::BuildSystemQuery(const MdbQueryParams& p, MdbQueryInfo* q) {
  FillHead(p.head, p.start, p.end, kKindSystem, q);
  std::vector<FilterSystem> filters;
  EventFilters(p, kSystemClasses, &filters);
  if (!filters.empty()) q->system = std::move(filters);
}

// Counter records have no event classes, so there is one filter per id. A null id array counts as
// empty whatever id_count says.
void QD_MDBInfo::BuildCounterQuery(const MdbCounterQueryParams& p, MdbQueryInfo* q) {
  FillHead(p.head, p.start, p.end, kKindCounter, q);
  std::vector<FilterCounter> filters;
  FilterCounter templ;
  templ.flag = p.head.filter_flag == 1 ? 1 : 0;
  for (u32 i = 0; p.ids != nullptr && i < p.id_count; ++i) {
    templ.id = p.ids[i];
    filters.push_back(templ);
  }
  if (!filters.empty()) q->counter = std::move(filters);
}

// Sends only the head and the time range; logins have no filters.
void QD_MDBInfo::BuildLoginQuery(const MdbLoginQueryParams& p, MdbQueryInfo* q) {
  FillHead(p.head, p.start, p.end, kKindLogin, q);
}

// Builds every pairing of id and text: 2 ids and 3 texts give 6 filters, each with pos_value if it
// is nonzero. If one of the lists is empty, the other is used alone.
void QD_MDBInfo::BuildPosQuery(const MdbPosQueryParams& p, MdbQueryInfo* q) {
  FillHead(p.head, p.start, p.end, kKindPos, q);
  std::vector<FilterPos> filters;
  FilterPos templ;
  templ.flag = p.head.filter_flag == 1 ? 1 : 0;
  // A null array counts as empty, so its count can't lead to a read through a null pointer.
  const u32 texts = p.texts == nullptr ? 0 : p.text_count;
  const u32 ids = p.ids == nullptr ? 0 : p.id_count;
  // Takes the filter by value, so each text is written into a private copy and the caller's filter
  // stays unchanged.
  auto add_texts = [&](FilterPos f) {
    if (texts == 0) {
      filters.push_back(f);
      return;
    }
    for (u32 t = 0; t < texts; ++t) {
      CopyToField(f.text1, sizeof(f.text1), p.texts[t]);
      filters.push_back(f);
    }
  };
  if (ids != 0) {
    for (u32 i = 0; i < ids; ++i) {
      FilterPos f = templ;
      f.id = p.ids[i];
      if (p.pos_value != 0) f.value1 = p.pos_value;
      add_texts(f);
    }
  } else if (texts != 0) {
    FilterPos f = templ;
    if (p.pos_value != 0) f.value1 = p.pos_value;
    add_texts(f);
  } else if (p.pos_value != 0) {
    // With neither ids nor texts, a nonzero pos_value still gets one filter of its own. If that is
    // 0 too, no filter is made.
    FilterPos f = templ;
    f.value1 = p.pos_value;
    filters.push_back(f);
  }
  if (!filters.empty()) q->pos = std::move(filters);
}

// Needs a reader, so call it only after GetDatabaseFolder has succeeded.
BOOL QD_MDBInfo::SendQuery(const MdbQueryHead& head, const MdbQueryInfo& q, u32 spare, u32 pos_value,
                           const QD_Time& reference, u32 id_count, const u32* ids) {
  std::size_t size = SerializedSize(q);
  // The control call takes a 32-bit length, so a larger size must be refused before the cast below
  // would shorten it.
  if (size < 1 || size > 0xFFFFFFFFu) return FALSE;
  std::vector<u8> buffer(size);
  {
    // The answers are read with this state, so it has to be in place before the request goes out.
    // The lock ends before Control because OnTextOut takes the same mutex, and an answer given
    // from within that call would block on it.
    std::lock_guard<std::mutex> lock(mu_);
    mode_ = head.mode;
    spare_ = spare;
    pos_value_ = pos_value;
    reference_ = reference;
    if (ids == nullptr) ids_.clear();
    else ids_.assign(ids, ids + id_count);
  }
  if (!Serialize(q, buffer.data(), buffer.size())) return FALSE;
  return reader_->Control(kControlQuery, static_cast<u32>(size), buffer.data(), user_value_, 0, 0) ? TRUE : FALSE;
}

BOOL QD_MDBInfo::QueryMonitor(const MdbQueryParams* p) {
  // Comes before the checks, so even a call that then fails has ended the previous query and
  // cleared its state. The other query methods keep this order.
  StopQuery();
  if (p == nullptr || !GetDatabaseFolder(p->head.folder_choice)) return FALSE;
  MdbQueryInfo q;
  BuildMonitorQuery(*p, &q);
  // The class mask is kept as the spare value; a monitor query has no pos_value.
  return SendQuery(p->head, q, p->class_mask, 0, p->reference, p->id_count, p->ids);
}

BOOL QD_MDBInfo::QuerySystem(const MdbQueryParams* p) {
  StopQuery();
  if (p == nullptr || !GetDatabaseFolder(p->head.folder_choice)) return FALSE;
  MdbQueryInfo q;
  BuildSystemQuery(*p, &q);
  return SendQuery(p->head, q, p->class_mask, 0, p->reference, p->id_count, p->ids);
}

BOOL QD_MDBInfo::QueryCounter(const MdbCounterQueryParams* p) {
  StopQuery();
  if (p == nullptr || !GetDatabaseFolder(p->head.folder_choice)) return FALSE;
  MdbQueryInfo q;
  BuildCounterQuery(*p, &q);
  // There is no class mask here, so the spare value is 0.
  return SendQuery(p->head, q, 0, 0, p->reference, p->id_count, p->ids);
}

BOOL QD_MDBInfo::QueryLogin(const MdbLoginQueryParams* p) {
  StopQuery();
  if (p == nullptr || !GetDatabaseFolder(p->head.folder_choice)) return FALSE;
  MdbQueryInfo q;
  BuildLoginQuery(*p, &q);
  return SendQuery(p->head, q, 0, 0, p->reference, 0, nullptr);
}

BOOL QD_MDBInfo::QueryPos(const MdbPosQueryParams* p) {
  StopQuery();
  if (p == nullptr || !GetDatabaseFolder(p->head.folder_choice)) return FALSE;
  MdbQueryInfo q;
  BuildPosQuery(*p, &q);
  // pos_value is stored as well as filtered on, because OnPosList reports it with each list.
  return SendQuery(p->head, q, 0, p->pos_value, p->reference, p->id_count, p->ids);
}

// Clears the stored query state even when there is no reader, but leaves mode_ as it was. An
// answer handled between this and the next SendQuery therefore keeps the old form and carries a
// zero reference time.
BOOL QD_MDBInfo::StopQuery() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    spare_ = 0;
    pos_value_ = 0;
    reference_ = QD_Time();
    ids_.clear();
  }
  if (reader_ == nullptr) return FALSE;
  // Raised only around the stop request, with mu_ already released, so answers that arrive
  // meanwhile can still take the lock.
  ++stopping_;
  const BOOL ok = reader_->Control(kControlStop, 0, nullptr, user_value_, 0, 0) ? TRUE : FALSE;
  --stopping_;
  return ok;
}

BOOL QD_MDBInfo::SendControl1002() {
  if (reader_ == nullptr) return FALSE;
  return reader_->Control(kControl1002, 0, nullptr, user_value_, 0, 0) ? TRUE : FALSE;
}

BOOL QD_MDBInfo::SendControl1003() {
  if (reader_ == nullptr) return FALSE;
  return reader_->Control(kControl1003, 0, nullptr, user_value_, 0, 0) ? TRUE : FALSE;
}

// Returns a copy, since another thread may replace the value as soon as the lock is gone. Don't
// call it while holding mu_, which can't be locked twice by one thread.
QD_Time QD_MDBInfo::Reference() {
  std::lock_guard<std::mutex> lock(mu_);
  return reference_;
}
