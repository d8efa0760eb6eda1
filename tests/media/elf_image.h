// Builds small ELF images in memory for the module version tests: 32 or 64
// bits, either byte order, note areas listed by section headers or by program
// headers only.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/qd_types.h"

namespace elf_test {

struct Note {
  std::string owner;  // written with its terminator
  u32 type = 0;
  std::vector<u8> desc;
};

struct ImageRecipe {
  bool is64 = true;
  bool big_endian = false;
  bool use_sections = true;  // false: program headers only (e_shoff 0)
  u32 align = 4;             // alignment of the note areas (4 or 8)
  std::vector<std::vector<Note>> areas;  // one note section (or segment) each
};

class Writer {
 public:
  explicit Writer(bool big) : big_(big) {}
  std::vector<u8> bytes;
  void Pad(std::size_t to) {
    while (bytes.size() % to != 0) bytes.push_back(0);
  }
  void U8(u8 v) { bytes.push_back(v); }
  void U16(u16 v) { Put(v, 2); }
  void U32(u32 v) { Put(v, 4); }
  void U64(u64 v) { Put(v, 8); }
  void Word(bool is64, u64 v) { is64 ? U64(v) : U32(static_cast<u32>(v)); }
  void Raw(const void* p, std::size_t n) {
    const u8* b = static_cast<const u8*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void PatchWord(std::size_t at, bool is64, u64 v) {
    Writer w(big_);
    w.Word(is64, v);
    std::memcpy(bytes.data() + at, w.bytes.data(), w.bytes.size());
  }
  void PatchU16(std::size_t at, u16 v) {
    Writer w(big_);
    w.U16(v);
    std::memcpy(bytes.data() + at, w.bytes.data(), 2);
  }

 private:
  void Put(u64 v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<u8>(v >> (8 * (big_ ? n - 1 - i : i))));
  }
  bool big_;
};

// The 8-byte description of a version note, in the image's byte order.
inline std::vector<u8> VersionDesc(u16 a, u16 b, u16 c, u16 d, bool big_endian = false) {
  Writer w(big_endian);
  w.U16(a);
  w.U16(b);
  w.U16(c);
  w.U16(d);
  return w.bytes;
}

inline Note VersionNote(u16 a, u16 b, u16 c, u16 d, bool big_endian = false) {
  return Note{"QDLQL", 1, VersionDesc(a, b, c, d, big_endian)};
}

// Offsets in the ELF header of e_shoff, e_phoff, e_shnum (for damaging images).
inline std::size_t ShoffAt(bool is64) { return is64 ? 40 : 32; }
inline std::size_t ShnumAt(bool is64) { return is64 ? 60 : 48; }

inline std::vector<u8> BuildImage(const ImageRecipe& recipe) {
  const bool is64 = recipe.is64;
  Writer w(recipe.big_endian);
  const std::size_t ehsize = is64 ? 64 : 52;
  w.bytes.assign(ehsize, 0);
  const u8 ident[8] = {0x7f, 'E', 'L', 'F', static_cast<u8>(is64 ? 2 : 1), static_cast<u8>(recipe.big_endian ? 2 : 1),
                       1, 0};
  std::memcpy(w.bytes.data(), ident, sizeof(ident));
  {
    Writer h(recipe.big_endian);
    h.U16(3);                     // e_type ET_DYN
    h.U16(is64 ? 62 : 3);         // e_machine
    h.U32(1);                     // e_version
    std::memcpy(w.bytes.data() + 16, h.bytes.data(), h.bytes.size());
  }
  // Note areas.
  struct Area {
    u64 offset, size;
  };
  std::vector<Area> placed;
  const std::size_t pad = recipe.align == 8 ? 8 : 4;
  for (const auto& notes : recipe.areas) {
    w.Pad(8);
    const u64 start = w.bytes.size();
    for (const Note& n : notes) {
      w.U32(static_cast<u32>(n.owner.size() + 1));
      w.U32(static_cast<u32>(n.desc.size()));
      w.U32(n.type);
      w.Raw(n.owner.c_str(), n.owner.size() + 1);
      w.Pad(pad);
      w.Raw(n.desc.data(), n.desc.size());
      w.Pad(pad);
    }
    placed.push_back({start, w.bytes.size() - start});
  }
  w.Pad(8);
  const u64 table_at = w.bytes.size();
  const u16 shentsize = is64 ? 64 : 40;
  const u16 phentsize = is64 ? 56 : 32;
  if (recipe.use_sections) {
    for (int i = 0; i < shentsize; ++i) w.U8(0);  // the null section
    for (const Area& a : placed) {
      w.U32(0);                        // sh_name
      w.U32(7);                        // SHT_NOTE
      w.Word(is64, 2);                 // SHF_ALLOC
      w.Word(is64, a.offset);          // sh_addr
      w.Word(is64, a.offset);          // sh_offset
      w.Word(is64, a.size);            // sh_size
      w.U32(0);
      w.U32(0);
      w.Word(is64, recipe.align);        // sh_addralign
      w.Word(is64, 0);                 // sh_entsize
    }
    w.PatchWord(ShoffAt(is64), is64, table_at);
    w.PatchU16(is64 ? 58 : 46, shentsize);
    w.PatchU16(ShnumAt(is64), static_cast<u16>(placed.size() + 1));
  } else {
    for (const Area& a : placed) {
      w.U32(4);  // PT_NOTE
      if (is64) {
        w.U32(4);  // p_flags
        w.U64(a.offset);
        w.U64(a.offset);
        w.U64(a.offset);
        w.U64(a.size);
        w.U64(a.size);
        w.U64(recipe.align);
      } else {
        w.U32(static_cast<u32>(a.offset));
        w.U32(static_cast<u32>(a.offset));
        w.U32(static_cast<u32>(a.offset));
        w.U32(static_cast<u32>(a.size));
        w.U32(static_cast<u32>(a.size));
        w.U32(4);
        w.U32(recipe.align);
      }
    }
    w.PatchWord(is64 ? 32 : 28, is64, table_at);
    w.PatchU16(is64 ? 54 : 42, phentsize);
    w.PatchU16(is64 ? 56 : 44, static_cast<u16>(placed.size()));
  }
  return w.bytes;
}

}  // namespace elf_test
