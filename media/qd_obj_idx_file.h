// QD_ObjIdxFile: the snapshot records of one camera and day (or minute) of the
// object index, read one after another across the day's files in time order,
// with the raw frames converted to packed 4:2:2 and, on request, to JPEG.
#pragma once

#include <string>
#include <vector>

#include "core/qd_file.h"
#include "core/qd_time.h"
#include "core/qd_types.h"
#include "media/obj_idx_format.h"

// One listed snapshot file: its full path (Windows form) and its time (the
// requested date with the hour and minute of the file's name).
struct ObjIdxFileEntry {
  std::string path;
  QD_Time time;
};

// Fills `list` with the snapshot files of the camera and the date of `time`
// (with `time_filter`, only those of its hour and minute, when its second is 0),
// unsorted; 1 when the list is not empty.
u32 ListObjectIndexFiles(u32 camera, u32 time_filter, const QD_Time* time, std::vector<ObjIdxFileEntry>* list);
// The walk below a camera folder (descend 1: the day folders of the date) or in
// a day folder (descend 0: its files); appends to `list` (at most
// kObjIdxMaxFiles entries); 1 when the list is not empty.
u32 ScanFolderFiles(u32 descend, const char* folder, u32 time_filter, const QD_Time* time,
                    std::vector<ObjIdxFileEntry>* list);
// The size in a JPEG's first SOF segment; 0 (nothing written) unless the data
// starts with a JPEG's start marker and every step stays inside `length` bytes.
u32 JpegGetSize(i32 length, const u8* data, u32* width, u32* height);

// One reader for one request: made and opened by the server's handler, used by
// the worker only, deleted through the open-handle registry. It owns its file
// and its buffers.
class QD_ObjIdxFile {
 public:
  QD_ObjIdxFile() = default;
  virtual ~QD_ObjIdxFile();
  QD_ObjIdxFile(const QD_ObjIdxFile&) = delete;
  QD_ObjIdxFile& operator=(const QD_ObjIdxFile&) = delete;

  // Lists and sorts the files of (camera, day or minute) and opens the first
  // that opens; 1 on success, else 0.
  virtual u32 Open(u32 camera, u32 time_filter, const QD_Time& time);
  // Back to the constructed state: file closed, list and record emptied, buffers freed.
  virtual void Reset();
  // Reads the next record with data, across the files; 1 when one was read.
  // A record cut short, or whose name or data length runs past the end of its
  // file or past the reader's limits, ends that file.
  virtual u32 ReadNextRecord();
  // The image of the record (next: of the next one; else of the current one,
  // read when there is none): size 0 gives its length L (for a raw frame an upper
  // bound of its JPEG); form 1 the packed 4:2:2 of a raw frame, form 2 the JPEG
  // (raw frames encoded at quality 90); the bytes are copied when `size` holds
  // them; the result is the image's length, 0 for a record that form does not
  // serve (or an encoder failure), -1 when no record can be read.
  virtual i32 GetImage(bool next, u32 form, void* buffer, i32 size);
  // The current record's name length N, 0 without a record; the N bytes (no
  // terminator) are copied when size >= N.
  virtual u32 GetName(void* buffer, i32 size);
  // Closes the file and opens the next listed one that opens; 1 when one was opened.
  virtual u32 OpenNextFile();

  u32 GetWidth() const { return width_; }
  u32 GetHeight() const { return height_; }
  // The most bytes GetImage(form) can write for the current record: room enough
  // for any answer (0 without a record).
  u32 MaxImageBytes(u32 form) const;

  // State, for tests.
  const std::vector<ObjIdxFileEntry>& files() const { return files_; }
  i32 file_index() const { return file_index_; }
  u32 type() const { return type_; }
  u32 data_length() const { return data_length_; }
  const u8* data() const { return data_.data(); }

 private:
  // Converts a raw frame in place when the record holds a whole 4:2:0 image and
  // is not already packed; marks a raw record that holds neither as not served.
  void ConvertI420ToYuy2();
  void ClearRecord();
  // Reads the record at the file's position; false when the file has no whole
  // record there.
  bool ReadRecordHere();
  // Whether the file holds `need` more bytes after the position (*left := what it holds).
  bool Left(u64 need, u64* left);
  // Reads n bytes exactly at the position and moves past them.
  bool ReadHere(void* buffer, u32 n);

  u32 time_filter_ = 0;
  i32 file_index_ = -1;
  QD_Time time_;
  // The current record: present while data_length_ > 0.
  u32 name_length_ = 0;
  u32 type_ = 0;
  u32 data_length_ = 0;
  u32 width_ = 0;
  u32 height_ = 0;
  bool raw_served_ = false;  // a raw frame that holds (or was converted to) packed 4:2:2
  std::vector<u8> name_;     // name_length_ bytes and a terminating zero
  std::vector<u8> data_;     // data_length_ bytes (grows, reused)
  std::vector<u8> scratch_;  // the other plane buffer of a conversion, the JPEG of an encoding
  std::vector<ObjIdxFileEntry> files_;
  QD_File file_;
  u64 position_ = 0;  // of the open file, advanced by every read
  u64 length_ = 0;    // of the open file when last asked
};
