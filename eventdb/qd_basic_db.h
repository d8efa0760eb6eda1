// QD_BasicDB: the abstract base of every event-database back end (the record
// file, the video-server database and the recording-server database). A pointer
// to one is what the database commands hand out as a handle.
#pragma once

#include <string>

#include "core/qd_types.h"

// Channel kinds.
inline constexpr u32 kChannelCamera = 0;
inline constexpr u32 kChannelAudio = 1;

// Owned by whoever created it (the open command); destroyed through the virtual
// destructor. Not thread-safe: the owner serialises calls.
class QD_BasicDB {
 public:
  QD_BasicDB() = default;
  virtual ~QD_BasicDB() = default;
  QD_BasicDB(const QD_BasicDB&) = delete;
  QD_BasicDB& operator=(const QD_BasicDB&) = delete;

  // Reloads a day (yyyymmdd) or, with 0, everything; the base has nothing to reload.
  virtual BOOL Reload(u32 date);
  // Channel kind and number 0, the display name and the date range emptied.
  virtual void Reset();
  // Recorded days known to the back end and the yyyymmdd number of one of them.
  virtual u32 GetDateCount();
  virtual u32 GetDate(u32 index);

  // The text, or the empty text for null.
  void SetDisplayName(const char* name);

  u32 GetChannelKind() const { return channel_kind_; }
  u32 GetChannelNumber() const { return channel_number_; }
  const std::string& GetDisplayName() const { return display_name_; }
  // The loaded date range as yyyymmdd texts (a single day has from = to).
  const std::string& GetFromText() const { return from_text_; }
  const std::string& GetToText() const { return to_text_; }
  void SetDateRangeTexts(const std::string& from, const std::string& to) {
    from_text_ = from;
    to_text_ = to;
  }

 protected:
  u32 channel_kind_ = 0;    // kChannelCamera or kChannelAudio
  u32 channel_number_ = 0;  // 1-based
  std::string display_name_;
  std::string from_text_;
  std::string to_text_;
};
