// Fuzz target: the event database readers on arbitrary bytes. The input is taken
// as a header (checked against the input's size) and as records mapped to items
// and back, and as a whole file read through CLogDBM.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "eventdb/clog_dbm.h"
#include "eventdb/event_item2.h"
#include "platform/kernel_objects.h"
#include "platform/path_map.h"

namespace {

std::string FuzzFolder() {
  static std::string folder = [] {
    char tmpl[] = "/tmp/qdlql-fuzz-eventdb-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    plat::SetObjectNamespace("fuzz-eventdb-" + std::to_string(::getpid()));
    CLogDBM::SetHeaderLockWait(1000);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The header check on the first 32 bytes, for both layouts.
  EventDbHeader header{};
  std::memcpy(&header, data, std::min(size, sizeof(header)));
  for (bool backup : {false, true}) {
    EventDbHeaderCheck check = CheckEventDbHeader(header, size, backup);
    if (check.corrected.used_records > check.corrected.record_slots) std::abort();
    if (!check.short_file && check.whole_records * kRawEventRecordSize + check.record0_offset > size &&
        check.whole_records != 0) {
      std::abort();
    }
  }

  // Every 352-byte window as a record: to an item and back.
  for (std::size_t at = 0; at + kRawEventRecordSize <= size && at < 8 * kRawEventRecordSize;
       at += kRawEventRecordSize) {
    RawEventRecord record;
    std::memcpy(&record, data + at, sizeof(record));
    record.media_type = kMediaWav;  // no media file is looked for
    EventItem2 item;
    item.FromRecord(&record, FALSE);
    EventItem2 built(record);
    if (built.start != item.start || built.end != item.end) std::abort();
    RawEventRecord out;
    std::memset(&out, 0, sizeof(out));
    if (item.ToRecord(&out, TRUE) && std::strncmp(out.time_name, record.time_name, sizeof(out.time_name)) != 0) {
      std::abort();
    }
    item.ToRecord(&out, FALSE);
    item.GetFullPath();
  }

  // The whole input as a database file.
  const std::string native = FuzzFolder() + "/CAM01.DB";
  {
    std::ofstream f(native, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CLogDBM db;
  const std::string path = plat::ToWindowsPath(native);
  if (db.Open(path, -1, 0, FALSE, nullptr) != kOpenRefused && db.OpenForAccess(kInfiniteWait, FALSE)) {
    EventItem2 item;
    int guard = 0;
    while (db.ReadUsedRecord(&item, TRUE, FALSE) != 0 && ++guard < 100000) {
    }
    db.SeekTo(db.record0_offset());
    RawEventRecord raw;
    while (db.ReadNextUsedRecord(&raw) != 0 && ++guard < 200000) {
    }
    db.CloseFile();
  }
  EventItem2 item;
  item.state = kEventNormal;
  item.time_name = "20090102030405006";
  item.folder = "d:\\rec\\";
  db.AppendItem(path, &item, TRUE);
  return 0;
}
