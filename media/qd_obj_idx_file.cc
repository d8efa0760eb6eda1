// QD_ObjIdxFile and its helpers: the day's snapshot files found and sorted, the
// records read with every length bounded by the file, the JPEG size scan, the
// 4:2:0 to 4:2:2 conversion, and the images handed out as raw or JPEG.
#include "media/qd_obj_idx_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/app_folders.h"
#include "core/qd_file_find.h"
#include "media/jpeg_encoder.h"
#include "platform/profile.h"

namespace {

// The number in the leading digits of `text` (0 without any), as the C
// library's decimal conversion reads a folder or file name.
u32 LeadingNumber(const std::string& text) {
  u32 value = 0;
  for (size_t i = 0; i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<u32>(text[i] - '0');
  return value;
}

std::string Slice(const std::string& text, size_t at, size_t n) { return at < text.size() ? text.substr(at, n) : ""; }
std::string LastTwo(const std::string& text) { return text.size() > 2 ? text.substr(text.size() - 2) : text; }

u32 ReadU32(const u8* p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }

bool Grow(std::vector<u8>* buffer, size_t n) {
  if (buffer->size() >= n) return true;
  try {
    buffer->resize(n);
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

std::string ObjectIndexCameraFolder(u32 camera) {
  if (camera < 1 || camera > 64) return "";
  std::string save = plat::GetProfileString(g_strProgramFolder + "QenObjectIndex.ini", "ObjectIndex", "SavePath", "");
  if (save.size() > kMaxPath - 1) save.resize(kMaxPath - 1);
  if (save.empty()) return "";
  char cam[32];
  std::snprintf(cam, sizeof cam, "ObjectIndexAvi\\Cam%02u\\", camera);
  return save + (save.back() == '\\' ? "" : "\\") + cam;
}

u32 ScanFolderFiles(u32 descend, const char* folder, u32 time_filter, const QD_Time* time,
                    std::vector<ObjIdxFileEntry>* list) {
  if (folder == nullptr || time == nullptr || list == nullptr) return 0;
  const std::string base(folder);
  const bool slash = !base.empty() && base.back() == '\\';
  QDFileFind find;
  BOOL working = find.FindFile((base + (slash ? "*.*" : "\\*.*")).c_str(), 0);
  while (working && list->size() < kObjIdxMaxFiles) {
    working = find.FindNextFile();
    if (find.IsDots()) continue;
    const std::string title = find.GetFileTitle();
    if (descend != 0) {
      if (!find.IsDirectory()) continue;
      const u32 ymd[3] = {LeadingNumber(Slice(title, 0, 4)), LeadingNumber(Slice(title, 5, 2)),
                          LeadingNumber(LastTwo(title))};
      if (time->SameDateYmd(ymd)) ScanFolderFiles(0, find.GetFilePath().c_str(), time_filter, time, list);
      continue;
    }
    if (find.IsDirectory()) continue;
    const u32 hour = LeadingNumber(Slice(title, 0, 2));
    const u32 minute = LeadingNumber(LastTwo(title));
    const u32 hms[3] = {hour, minute, 0};
    if (time_filter != 0 && !time->SameTime(hms)) continue;
    ObjIdxFileEntry entry;
    entry.path = find.GetFilePath();
    entry.time.CopyDatePart(*time);
    entry.time.SetTimePart(static_cast<u16>(hour), static_cast<u16>(minute), 0, 0);
    try {
      list->push_back(std::move(entry));
    } catch (...) {
      break;
    }
  }
  return list->empty() ? 0 : 1;
}

u32 ListObjectIndexFiles(u32 camera, u32 time_filter, const QD_Time* time, std::vector<ObjIdxFileEntry>* list) {
  if (list == nullptr || time == nullptr) return 0;
  list->clear();
  const std::string folder = ObjectIndexCameraFolder(camera);
  if (folder.empty()) return 0;
  return ScanFolderFiles(1, folder.c_str(), time_filter, time, list);
}

u32 JpegGetSize(i32 length, const u8* data, u32* width, u32* height) {
  if (data == nullptr || length < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  const size_t n = static_cast<size_t>(length);
  size_t at = 2;
  for (;;) {
    while (at < n && data[at] != 0xFF) ++at;  // to the next marker
    while (at < n && data[at] == 0xFF) ++at;  // past any fill bytes
    if (at >= n) return 0;
    const u8 marker = data[at++];
    const bool sof = (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // Segment length (2), precision (1), then height and width.
      if (at + 7 > n) return 0;
      *height = u32{data[at + 3]} << 8 | data[at + 4];
      *width = u32{data[at + 5]} << 8 | data[at + 6];
      return 1;
    }
    if (marker == 0xD9 || marker == 0xDA) continue;
    if (at + 2 > n) return 0;
    const size_t segment = size_t{data[at]} << 8 | data[at + 1];
    if (segment < 2 || at + segment > n) return 0;
    at += segment;
  }
}

QD_ObjIdxFile::~QD_ObjIdxFile() { Reset(); }

void QD_ObjIdxFile::Reset() {
  file_.Close();
  files_.clear();
  files_.shrink_to_fit();
  ClearRecord();
  std::vector<u8>().swap(name_);
  std::vector<u8>().swap(data_);
  std::vector<u8>().swap(scratch_);
  file_index_ = -1;
  time_ = QD_Time();
  time_filter_ = 0;
}

void QD_ObjIdxFile::ClearRecord() {
  name_length_ = type_ = data_length_ = width_ = height_ = 0;
  raw_served_ = false;
}

u32 QD_ObjIdxFile::Open(u32 camera, u32 time_filter, const QD_Time& time) {
  Reset();
  time_filter_ = time_filter;
  time_ = time;
  ListObjectIndexFiles(camera, time_filter_, &time_, &files_);
  std::stable_sort(files_.begin(), files_.end(),
                   [](const ObjIdxFileEntry& a, const ObjIdxFileEntry& b) { return a.time < b.time; });
  return OpenNextFile();
}

u32 QD_ObjIdxFile::OpenNextFile() {
  file_.Close();
  while (file_index_ + 1 < static_cast<i32>(files_.size())) {
    ++file_index_;
    // Read, sharing reading and writing with others (the recorder may append).
    if (file_.SafeOpen(files_[static_cast<size_t>(file_index_)].path.c_str(),
                       QD_File::modeRead | QD_File::shareDenyNone | QD_File::typeBinary, nullptr)) {
      position_ = 0;
      length_ = file_.GetLength();
      return 1;
    }
  }
  return 0;
}

bool QD_ObjIdxFile::Left(u64 need, u64* left) {
  // The length is read again only when a record seems to pass it (the recorder
  // may be appending).
  if (length_ < position_ + need) length_ = file_.GetLength();
  *left = length_ > position_ ? length_ - position_ : 0;
  return *left >= need;
}

bool QD_ObjIdxFile::ReadHere(void* buffer, u32 n) {
  if (n == 0) return true;
  if (!file_.ReadExact(buffer, n)) return false;
  position_ += n;
  return true;
}

bool QD_ObjIdxFile::ReadRecordHere() {
  u64 left = 0;
  u8 word[4];
  if (!Left(kObjIdxRecordHeadBytes, &left) || !ReadHere(word, 4)) return false;
  const u32 n = ReadU32(word);
  // Every length is bounded by what the file still holds (and by the limits).
  // The name, the type and L are read in one go.
  const u64 head = u64{n} + kObjIdxRecordMiddleBytes;
  if (n > kObjIdxMaxName || !Left(head, &left) || !Grow(&name_, head + 1)) return false;
  if (!ReadHere(name_.data(), static_cast<u32>(head))) return false;
  const u32 type = ReadU32(name_.data() + n);
  const u32 l = ReadU32(name_.data() + n + 4);
  name_[n] = 0;
  if (l > kObjIdxMaxData || !Left(l, &left) || !Grow(&data_, l)) return false;
  if (!ReadHere(data_.data(), l)) return false;
  name_length_ = n;
  type_ = type;
  data_length_ = l;
  return true;
}

u32 QD_ObjIdxFile::ReadNextRecord() {
  for (;;) {
    ClearRecord();
    if (!file_.IsOpen()) return 0;
    if (!ReadRecordHere()) {
      // A record cut short (or not a record at all) ends this file.
      ClearRecord();
      if (OpenNextFile() == 0) return 0;
      continue;
    }
    width_ = height_ = 0;
    if (type_ != kObjIdxTypeJpeg || JpegGetSize(static_cast<i32>(data_length_), data_.data(), &width_, &height_) == 0) {
      width_ = kObjIdxRawWidth;
      height_ = kObjIdxRawHeight;
    }
    if (type_ == kObjIdxTypeRaw) ConvertI420ToYuy2();
    // A record without data is passed over.
    if (data_length_ > 0) return 1;
  }
}

void QD_ObjIdxFile::ConvertI420ToYuy2() {
  const u32 w = width_, h = height_;
  const u32 packed = w * h * 2;
  if (data_length_ >= packed) {  // already packed 4:2:2
    raw_served_ = true;
    return;
  }
  // Only a record that holds the whole 4:2:0 image is converted; a shorter one
  // is not served (its planes would be read past its data).
  if (data_length_ < w * h * 3 / 2 || !Grow(&scratch_, packed)) return;
  const u8* y = data_.data();
  const u8* u = y + w * h;
  const u8* v = u + w * h / 4;
  u8* out = scratch_.data();
  for (u32 row = 0; row < h; ++row) {
    const u8* yr = y + row * w;
    const u8* ur = u + (row / 2) * (w / 2);
    const u8* vr = v + (row / 2) * (w / 2);
    for (u32 x = 0; x < w; x += 2, out += 4) {
      out[0] = yr[x];
      out[1] = ur[x / 2];
      out[2] = yr[x + 1];
      out[3] = vr[x / 2];
    }
  }
  data_.swap(scratch_);  // the packed frame replaces the data; the old buffer is kept for reuse
  data_length_ = packed;
  raw_served_ = true;
}

u32 QD_ObjIdxFile::MaxImageBytes(u32 form) const {
  if (data_length_ == 0) return 0;
  if (type_ == kObjIdxTypeRaw && form == 2) return std::max(data_length_, width_ * height_ * 3);
  return data_length_;
}

i32 QD_ObjIdxFile::GetImage(bool next, u32 form, void* buffer, i32 size) {
  if (next) {
    if (ReadNextRecord() == 0) return -1;
  } else if (data_length_ == 0 && ReadNextRecord() == 0) {
    return -1;
  }
  const i32 l = static_cast<i32>(data_length_);
  if (size == 0) return l;
  const bool fits = buffer != nullptr && size >= l;
  if (form == 1) {
    if (type_ != kObjIdxTypeRaw || !raw_served_) return 0;
    if (fits) std::memcpy(buffer, data_.data(), data_length_);
    return l;
  }
  if (form != 2) return 0;
  if (type_ == kObjIdxTypeJpeg || type_ == kObjIdxTypePassOn) {
    if (fits) std::memcpy(buffer, data_.data(), data_length_);
    return l;
  }
  if (type_ != kObjIdxTypeRaw || !raw_served_) return 0;
  const size_t capacity = size_t{width_} * height_ * 3;
  if (!Grow(&scratch_, capacity)) return l;
  const u32 n = JpegEncodeToMemory(data_.data(), scratch_.data(), capacity, static_cast<i32>(width_),
                                   static_cast<i32>(height_), kObjIdxJpegQuality);
  if (n > 0 && buffer != nullptr && size >= static_cast<i32>(n)) std::memcpy(buffer, scratch_.data(), n);
  return static_cast<i32>(n);
}

u32 QD_ObjIdxFile::GetName(void* buffer, i32 size) {
  if (data_length_ == 0) return 0;
  if (buffer != nullptr && size >= 0 && static_cast<u32>(size) >= name_length_ && name_length_ > 0)
    std::memcpy(buffer, name_.data(), name_length_);
  return name_length_;
}
