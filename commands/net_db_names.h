// Channel names: the ones a video-server folder keeps in "Name.Info" (the
// 684-byte record and the lookup of a camera's name over the folders of a
// database), and the default name of a channel that has none.
#pragma once

#include <cstddef>
#include <string>

#include "core/qd_types.h"

// "Name.Info": u32 camera count, then 17 names of 40 bytes; camera n's name at
// 4 + 40 n (entry 0 is not read). Zero-filled before a read.
struct NameInfoRecord {
  u32 count;
  char names[17][40];
  NameInfoRecord();
};
static_assert(sizeof(NameInfoRecord) == 684 && offsetof(NameInfoRecord, names) == 4);

// The stored name of camera `channel` (1-16) from the first of the folders
// whose "Name.Info" can be read whole and counts at least `channel` cameras;
// empty when none does. Names are cut at their terminator or at 39 bytes.
std::string FindNameInfoName(const char* const* folders, u32 folder_count, u32 channel);

// The name of a channel without a stored one: the language's camera or audio
// text and the channel number, at most kMaxPath - 1 characters.
std::string DefaultChannelName(u32 channel_kind, u32 channel);
