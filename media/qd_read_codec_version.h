// QD_ReadCodecVersion: finds the six codec libraries of the system, in a codec
// folder tree or through the Drivers32 registry key, and fills a
// CodecVersionTable with their versions, last-write times, sizes and paths.
#pragma once

#include <string>

#include "core/qd_types.h"
#include "media/codec_version_table.h"
#include "platform/native_file.h"
#include "platform/registry.h"

// The Drivers32 key under HKEY_LOCAL_MACHINE, and its WOW64 twin.
inline constexpr char kDrivers32Key[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
inline constexpr char kDrivers32KeyWow64[] = "Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
// The value naming the codec load-library folder, and the folder below the
// program folder that folder mode also scans when asked to.
inline constexpr char kLoadLibPathValue[] = "vidc.PlaydexLoadLibPath";
inline constexpr char kLoadLibSubfolder[] = "QLCodecLoadLib\\";

// How deep the folder scan descends below the folder it was given. Deeper
// folders are passed over (and logged).
inline constexpr int kMaxCodecScanDepth = 16;

// One short-lived reader per handshake, used on one thread:
//
//   QD_ReadCodecVersion reader;
//   if (reader.Open(TRUE, codec_folder)) send(reader.table.WireForm());
//
// Open always starts over; the table is valid until the next Open or Close. The
// object owns the open registry key (closed by Close or the destructor). Nothing
// is thrown; failures give the answers documented below.
//
// Codec libraries are ELF shared objects; their files keep the system's names
// ("QX264.DLL", "QenCodec.dll") and carry their version in the module version
// note of platform/module_version.h. Paths are in the system's Windows form.
class QD_ReadCodecVersion {
 public:
  QD_ReadCodecVersion();
  virtual ~QD_ReadCodecVersion();
  QD_ReadCodecVersion(const QD_ReadCodecVersion&) = delete;
  QD_ReadCodecVersion& operator=(const QD_ReadCodecVersion&) = delete;

  // Folder mode when folder is neither null nor empty: scans the folder tree
  // (and, with useLoadLib, also g_strProgramFolder + "QLCodecLoadLib\") and
  // answers 1 whatever was found. Registry mode otherwise: 0 when the Drivers32
  // key does not open (the table stays reset), else reads it and answers 1.
  virtual BOOL Open(BOOL useLoadLib, const char* folder);
  // Closes the key, empties the load-library folder and resets the table.
  virtual void Close();
  // a * 1000 + b * 100 + c * 10 + d of the file version a.b.c.d of the module
  // at path (the digits are not kept apart: 1.10.0.0 and 2.0.0.0 both give
  // 2000); 0 when it cannot be read or has no version note.
  virtual i32 GetFileVersionNumber(const std::string& path);
  // A REG_SZ or REG_EXPAND_SZ value of the open key (expandable values as
  // stored), at most 259 characters; 0 with out empty in any other case. Under
  // WOW64 a "system32" path is read as its lower-cased "syswow64" twin when that
  // exists.
  virtual BOOL QueryPathValue(const std::string& valueName, std::string& out);
  // Scans a folder tree depth-first; see ScanCodecFolderAt.
  virtual void ScanCodecFolder(const std::string& folder);
  // Reads "vidc.PlaydexLoadLibPath" and fills every entry, in the order 0, 1, 2,
  // 3, 5, 4, from the load-library folder (with preferLoadLib) or the entry's
  // Drivers32 values. An entry whose library is not found is reset; a library
  // without a version note still fills its entry, with version 0.
  virtual void ReadDrivers32(BOOL preferLoadLib);
  // The first of the names whose value names an existing file; record filled.
  virtual BOOL FindLibraryByValues(const char* const* names, int count, plat::FileStatus& record);
  // "<folder><base>.dll", then (with tryDebugName) "<folder><base>D.dll".
  virtual BOOL FindLibraryInLoadLibFolder(const char* baseName, BOOL tryDebugName, plat::FileStatus& record);

  // The table the callers read; its address stays the same for the object's life.
  CodecVersionTable table;
  const CodecVersionTable* GetTable() const { return &table; }

  BOOL IsKeyOpen() const { return keyOpen; }
  const std::string& LoadLibFolder() const { return loadLibFolder; }

 protected:
  // Whether this is a 32-bit process under WOW64 (never on Linux; tests override).
  virtual BOOL IsWow64Process() const;
  // The scan of one folder at `depth` below the first. Each folder's entries come
  // in case-blind name order (the folder search's order), so that between equal
  // candidates the first met stays the same on every machine. A subfolder is
  // scanned when it is met, unless it is a symbolic link to a folder or lies
  // below kMaxCodecScanDepth. A file belongs to the first entry whose library
  // file name occurs in its upper-cased full path; every read uses the path as
  // enumerated. It is taken when its version is greater, or equal, non-zero and
  // its last-write time later. A file whose status cannot be read (a path over
  // 259 characters included) is passed over.
  virtual void ScanCodecFolderAt(const std::string& folder, int depth);

  BOOL keyOpen = FALSE;
  std::string loadLibFolder;        // ends in a backslash; empty in folder mode
  plat::RegistryKey drivers32Key;   // open while keyOpen

 private:
  void ConsiderFile(const std::string& full_path);
  void FillEntry(int index, const plat::FileStatus& record, const std::string& path, i32 version);
};

// The last-write time of a file status (seconds since 1970) as local time with
// milliseconds 0; the zero time when it is not set.
QD_Time LocalTimeOfFileTime(i64 unix_seconds);
