// The version resource of our Linux shared objects: a four-part file version
// (a.b.c.d, as a Windows VERSIONINFO gives it) kept in an ELF note, embedded with
// QDLQL_MODULE_VERSION and read back by parsing the ELF file on disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/qd_types.h"

namespace plat {

// Format. One ELF note, in an allocated SHT_NOTE section named
// ".note.qdlql.version" (so the linker also lists it in a PT_NOTE segment):
//
//   offset  width  field
//   0       u32    namesz = 6
//   4       u32    descsz = 8
//   8       u32    type   = 1 (kModuleVersionNoteType)
//   12      8      name   "QDLQL" and its terminator, zero-padded to 8 bytes
//   20      u16    a  (most significant part of the file version)
//   22      u16    b
//   24      u16    c
//   26      u16    d  (least significant part)
//
// Every field is in the byte order of the ELF file (its EI_DATA), as every ELF
// note is. The note is 4-aligned; readers also accept the 8-byte padding of
// notes in 8-aligned sections. A module without such a note has no version.
//
// Reading never loads or runs the module: the file is opened read-only (it must
// be a regular file), the ELF header, the section header table (or, without
// one, the program header table) and the note sections are read with bounded
// reads, and every offset and size is checked against the file's size first.
inline constexpr char kModuleVersionSection[] = ".note.qdlql.version";
inline constexpr char kModuleVersionOwner[] = "QDLQL";
inline constexpr u32 kModuleVersionNoteType = 1;

// The note as it lies in the module (host byte order, which is the byte order of
// the modules we build).
struct ModuleVersionNote {
  u32 namesz;
  u32 descsz;
  u32 type;
  char name[8];
  u16 version[4];
};
static_assert(sizeof(ModuleVersionNote) == 28, "ELF note header, padded name, 8-byte description");
static_assert(offsetof(ModuleVersionNote, name) == 12 && offsetof(ModuleVersionNote, version) == 20,
              "note layout");

constexpr ModuleVersionNote MakeModuleVersionNote(u16 a, u16 b, u16 c, u16 d) {
  return ModuleVersionNote{6, 8, kModuleVersionNoteType, {'Q', 'D', 'L', 'Q', 'L', 0, 0, 0}, {a, b, c, d}};
}

// Embeds the file version a.b.c.d in the module being built. Write it once, at
// namespace scope, in one .cc file of the module:
//
//   #include "platform/module_version.h"
//   QDLQL_MODULE_VERSION(8, 2, 0, 0)
//
// Each part must fit 16 bits. The note survives -Wl,--gc-sections and strip.
#if defined(__has_attribute)
#if __has_attribute(retain)
#define QDLQL_MODULE_VERSION_RETAIN_ __attribute__((retain))
#endif
#endif
#ifndef QDLQL_MODULE_VERSION_RETAIN_
#define QDLQL_MODULE_VERSION_RETAIN_
#endif
#define QDLQL_MODULE_VERSION(a, b, c, d)                                                                   \
  static_assert((a) >= 0 && (a) <= 0xFFFF && (b) >= 0 && (b) <= 0xFFFF && (c) >= 0 && (c) <= 0xFFFF &&     \
                    (d) >= 0 && (d) <= 0xFFFF,                                                             \
                "each part of a module version fits 16 bits");                                            \
  __attribute__((section(".note.qdlql.version"), used, aligned(4)))                                        \
  QDLQL_MODULE_VERSION_RETAIN_ static const ::plat::ModuleVersionNote qdlql_module_version_note_ =        \
      ::plat::MakeModuleVersionNote((a), (b), (c), (d));

// A file version: parts[0] is a (most significant) .. parts[3] is d.
struct ModuleVersion {
  u16 parts[4] = {0, 0, 0, 0};
};

// Bounds of the reader: files with more section or program headers, or notes
// larger than this, are treated as having no version.
inline constexpr std::size_t kMaxElfHeaders = 65536;
inline constexpr std::size_t kMaxNoteSectionBytes = 64 * 1024;

// The version note of a module file given in the system's Windows form (resolved
// through the path map) or as a native path. False when the file cannot be
// opened, is not a regular file, is not a well-formed ELF file or holds no
// version note; *out is untouched then.
bool ReadModuleVersion(std::string_view windows_path, ModuleVersion* out);
bool ReadNativeModuleVersion(const std::string& native_path, ModuleVersion* out);

// The same over an ELF image in memory (tests, fuzzing).
bool ParseModuleVersion(const void* image, std::size_t size, ModuleVersion* out);

}  // namespace plat
