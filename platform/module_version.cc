// Reads the version note of a module by parsing its ELF file: header, section
// (or program) headers and note sections, each read with a bounded pread.
#include "platform/module_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/path_map.h"

namespace plat {
namespace {

constexpr u32 kShtNote = 7;
constexpr u32 kPtNote = 4;

// Where the bytes of an image come from.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual u64 Size() const = 0;
  // Exactly n bytes at off, or false. Callers check the range first.
  virtual bool ReadAt(u64 off, std::size_t n, void* buf) const = 0;

  bool ReadRange(u64 off, u64 n, std::vector<u8>* out) const {
    const u64 size = Size();
    // Written as a subtraction because off + n could wrap around for offsets taken from the file.
    // It also keeps the resize below within the size of the source.
    if (off > size || n > size - off) return false;
    out->resize(static_cast<std::size_t>(n));
    return n == 0 || ReadAt(off, static_cast<std::size_t>(n), out->data());
  }
};

class MemorySource : public ImageSource {
 public:
  MemorySource(const void* data, std::size_t size) : data_(static_cast<const u8*>(data)), size_(size) {}
  u64 Size() const override { return size_; }
  bool ReadAt(u64 off, std::size_t n, void* buf) const override {
    if (off > size_ || n > size_ - off) return false;
    std::memcpy(buf, data_ + off, n);
    return true;
  }

 private:
  const u8* data_;
  std::size_t size_;
};

class FileSource : public ImageSource {
 public:
  // Borrows the descriptor: the caller keeps it open while the source is in use and closes it
  // afterwards.
  FileSource(int fd, u64 size) : fd_(fd), size_(size) {}
  u64 Size() const override { return size_; }
  bool ReadAt(u64 off, std::size_t n, void* buf) const override {
    u8* dst = static_cast<u8*>(buf);
    while (n > 0) {
      const ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(off));
      if (got < 0 && errno == EINTR) continue;
      // An end of file counts as failure too; it can come when the file shrinks after its size was
      // taken.
      if (got <= 0) return false;
      dst += got;
      off += static_cast<u64>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  u64 size_;
};

// Field access in the file's byte order.
class Fields {
 public:
  explicit Fields(bool big_endian) : big_(big_endian) {}
  u16 U16(const u8* p) const {
    return big_ ? static_cast<u16>((p[0] << 8) | p[1]) : static_cast<u16>(p[0] | (p[1] << 8));
  }
  u32 U32(const u8* p) const {
    return big_ ? (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3]
                : u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
  }
  u64 U64(const u8* p) const {
    // The half at the lower address is the high one in a big-endian file and the low one in a
    // little-endian file.
    const u64 first = U32(p), second = U32(p + 4);
    return big_ ? (first << 32) | second : (second << 32) | first;
  }

 private:
  bool big_;
};

// One table entry of interest: a note area's offset, size and alignment.
struct NoteArea {
  u64 offset = 0;
  u64 size = 0;
  u64 align = 4;
};

// Rounds up to a multiple of align, which must not be 0: 18 becomes 20 for 4 and 24 for 8.
u64 AlignUp(u64 value, u64 align) { return (value + align - 1) / align * align; }

// A header table is read whole; it may not exceed this.
constexpr u64 kMaxHeaderTableBytes = kMaxElfHeaders * 64;

// Walks the notes of one area; true when the version note is among them.
bool FindVersionNote(const std::vector<u8>& area, u64 align, const Fields& f, ModuleVersion* out) {
  // Any alignment but 8, such as 0 or 1, is read with the usual 4-byte padding, so AlignUp never
  // divides by 0.
  const u64 pad = align == 8 ? 8 : 4;
  u64 pos = 0;
  const u64 size = area.size();
  // pos never exceeds size here, so the unsigned subtraction cannot wrap. The 12 bytes are the
  // three u32 fields in front of the name.
  while (size - pos >= 12) {
    const u8* h = area.data() + pos;
    const u64 namesz = f.U32(h), descsz = f.U32(h + 4);
    const u32 type = f.U32(h + 8);
    const u64 name_at = pos + 12;
    if (namesz > size - name_at) return false;
    // For our note at 0 the name starts at 12 and ends at 18, so the description starts at 20 and
    // the next note at 28. With 8-byte padding it starts at 24 and the next note at 32.
    const u64 desc_at = AlignUp(name_at + namesz, pad);
    if (desc_at > size || descsz > size - desc_at) return false;
    // The sizeof counts the terminator, so namesz must be 6. A description longer than 8 bytes is
    // accepted and its first four u16 are used.
    if (type == kModuleVersionNoteType && namesz == sizeof(kModuleVersionOwner) &&
        std::memcmp(area.data() + name_at, kModuleVersionOwner, sizeof(kModuleVersionOwner)) == 0 && descsz >= 8) {
      const u8* d = area.data() + desc_at;
      for (int i = 0; i < 4; ++i) out->parts[i] = f.U16(d + 2 * i);
      return true;
    }
    pos = AlignUp(desc_at + descsz, pad);
    // The padding after the last note may reach past the area; the walk then ends without a match.
    if (pos > size) return false;
  }
  return false;
}

bool ParseImage(const ImageSource& src, ModuleVersion* out) {
  u8 ident[64] = {};
  // 52 bytes is the 32-bit ELF header, the smallest accepted. The first 16 bytes have the same
  // layout in both classes and tell how to read the rest.
  if (src.Size() < 52 || !src.ReadAt(0, 16, ident)) return false;
  if (std::memcmp(ident, "\x7f" "ELF", 4) != 0) return false;
  const bool is64 = ident[4] == 2;
  if (ident[4] != 1 && ident[4] != 2) return false;
  if (ident[5] != 1 && ident[5] != 2) return false;
  const Fields f(ident[5] == 2);
  const std::size_t ehsize = is64 ? 64 : 52;
  // Reads the whole header over the same buffer, now that the class gives its length.
  if (src.Size() < ehsize || !src.ReadAt(0, ehsize, ident)) return false;

  // Addresses and offsets take 8 bytes in the 64-bit class and 4 in the 32-bit one, so the later
  // fields lie at different positions.
  const u64 phoff = is64 ? f.U64(ident + 32) : f.U32(ident + 28);
  const u64 shoff = is64 ? f.U64(ident + 40) : f.U32(ident + 32);
  const u64 phentsize = f.U16(ident + (is64 ? 54 : 42));
  u64 phnum = f.U16(ident + (is64 ? 56 : 44));
  const u64 shentsize = f.U16(ident + (is64 ? 58 : 46));
  u64 shnum = f.U16(ident + (is64 ? 60 : 48));
  // The smallest entry that holds the fields read below. Larger entries are allowed, and the loops
  // step by the size the file gives.
  const std::size_t sh_min = is64 ? 64 : 40;
  const std::size_t ph_min = is64 ? 56 : 32;

  std::vector<NoteArea> areas;
  std::vector<u8> table;
  // A usable section table decides alone: when it lists no version note, the program headers are
  // not tried.
  if (shoff != 0 && shentsize >= sh_min) {
    if (shnum == 0) {  // extended numbering: the count is in section 0's size
      std::vector<u8> first;
      if (!src.ReadRange(shoff, shentsize, &first)) return false;
      shnum = is64 ? f.U64(first.data() + 32) : f.U32(first.data() + 20);
    }
    // The count is tested before the product: from section 0 it can be any 64-bit value, and the
    // multiplication could wrap.
    if (shnum > kMaxElfHeaders || shnum * shentsize > kMaxHeaderTableBytes || !src.ReadRange(shoff, shnum * shentsize, &table)) return false;
    for (u64 i = 0; i < shnum; ++i) {
      const u8* s = table.data() + i * shentsize;
      if (f.U32(s + 4) != kShtNote) continue;
      NoteArea area;
      area.offset = is64 ? f.U64(s + 24) : f.U32(s + 16);
      area.size = is64 ? f.U64(s + 32) : f.U32(s + 20);
      area.align = is64 ? f.U64(s + 48) : f.U32(s + 32);
      areas.push_back(area);
    }
  } else if (phoff != 0 && phentsize >= ph_min) {
    if (phnum == 0xFFFF) return false;  // extended program header numbering: not for modules we make
    if (phnum > kMaxElfHeaders || phnum * phentsize > kMaxHeaderTableBytes || !src.ReadRange(phoff, phnum * phentsize, &table)) return false;
    for (u64 i = 0; i < phnum; ++i) {
      const u8* p = table.data() + i * phentsize;
      if (f.U32(p) != kPtNote) continue;
      NoteArea area;
      area.offset = is64 ? f.U64(p + 8) : f.U32(p + 4);
      area.size = is64 ? f.U64(p + 32) : f.U32(p + 16);
      area.align = is64 ? f.U64(p + 48) : f.U32(p + 28);
      areas.push_back(area);
    }
  } else {
    return false;
  }

  std::vector<u8> bytes;
  for (const NoteArea& area : areas) {
    // An area that is too large or lies outside the file is passed over, since a later one may
    // still hold the note.
    if (area.size > kMaxNoteSectionBytes) continue;
    if (!src.ReadRange(area.offset, area.size, &bytes)) continue;
    if (FindVersionNote(bytes, area.align, f, out)) return true;
  }
  return false;
}

}  // namespace

bool ParseModuleVersion(const void* image, std::size_t size, ModuleVersion* out) {
  if (image == nullptr || out == nullptr) return false;
  MemorySource src(image, size);
  // Parsed into a local, so *out changes only on success.
  ModuleVersion found;
  if (!ParseImage(src, &found)) return false;
  *out = found;
  return true;
}

bool ReadNativeModuleVersion(const std::string& native_path, ModuleVersion* out) {
  if (out == nullptr || native_path.empty()) return false;
  // Non-blocking so that a FIFO put in the module's place cannot hang the open.
  const int fd = ::open(native_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = false;
  ModuleVersion found;
  // For a regular file st_size is the length of its content, and FileSource relies on it as the
  // bound for offsets.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    FileSource src(fd, static_cast<u64>(st.st_size));
    ok = ParseImage(src, &found);
  }
  ::close(fd);
  if (ok) *out = found;
  return ok;
}

bool ReadModuleVersion(std::string_view windows_path, ModuleVersion* out) {
  // A path that ResolvePath cannot map counts as a module without a version, and *out stays as it
  // was.
  const auto native = ResolvePath(windows_path);
  if (!native) return false;
  return ReadNativeModuleVersion(*native, out);
}

}  // namespace plat
