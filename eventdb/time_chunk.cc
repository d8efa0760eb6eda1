// The media time readers of an event item over our RIFF reader.
#include "eventdb/time_chunk.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/qd_time.h"
#include "media/codec_type.h"

namespace timechunk {
namespace {

// A text field of a chunk: up to its first NUL or the end of the field.
std::string FieldText(const char* field, std::size_t width) { return std::string(field, ::strnlen(field, width)); }

// The 17-digit stamp of a time, only for a value the stamp can hold.
bool StampOf(const QD_Time& t, std::string* out) {
  // Milliseconds have three digits in the stamp, so 1000 or more would not fit and is refused
  // before formatting.
  if (!t.ToOleDateTime().valid || t.wMilliseconds > 999) return false;
  t.FormatStamp(*out);
  // By now *out is overwritten even when the length is wrong, so callers must go by the result and
  // not by the text.
  return out->size() == 17;
}

// The stamp moved by |ms| milliseconds; false when the stamp is no valid time.
bool AddToStamp(const std::string& stamp, i64 ms, std::string* out) {
  // An empty start is refused here too, which is how the callers come to clear the end when no
  // start was found.
  if (stamp.size() != 17) return false;
  QD_Time t;
  t.FromText(stamp);
  if (!t.ToOleDateTime().valid) return false;
  // AddMilliseconds takes 32 bits, so a long span goes in steps of at most 1073741823. 3000000000
  // ms become two such steps and a last one of 852516354; a negative span works the same way.
  while (ms != 0) {
    const i64 step = std::clamp<i64>(ms, INT_MIN / 2, INT_MAX / 2);
    t.AddMilliseconds(static_cast<i32>(step));
    ms -= step;
  }
  return StampOf(t, out);
}

// GPS text also sits in a "txts" stream. Without this test ReadTimeRange could take it for the
// time text.
bool IsGpsHandler(u32 handler) {
  return handler == riff::kGpsTextHandler || handler == SwapFourCC(riff::kGpsTextHandler);
}

// Leading decimal digits of [p, end); an empty field gives 0. Values past 9 digits
// saturate so that the range checks refuse them.
u32 LeadingNumber(const char* p, const char* end) {
  u32 v = 0;
  // The check comes before the multiplication, so v cannot overflow: 99999999 still takes a ninth
  // digit, while the tenth digit of 1234567890 finds 123456789 and sets 1000000000, which further
  // digits keep.
  for (; p < end && *p >= '0' && *p <= '9'; ++p) v = v > 99999999u ? 1000000000u : v * 10 + static_cast<u32>(*p - '0');
  return v;
}

const char* FindChar(const char* p, const char* end, char c) {
  // The search may start at |end| when the previous separator was the last character; that gives
  // null instead of a search. Callers chain the results, so one missing separator makes all later
  // ones null.
  const void* hit = p < end ? std::memchr(p, c, static_cast<std::size_t>(end - p)) : nullptr;
  return static_cast<const char*>(hit);
}

// Reads one time-text sample into |text|: at most kMaxSampleText bytes, up to
// its first NUL. False when the sample cannot be read.
bool ReadSampleText(RiffAviReader* file, int stream, u32 n, std::string* text) {
  char buffer[kMaxSampleText];
  // The bytes need not end in a NUL, so the count goes on to FieldText. A sample of 0 bytes is a
  // success with empty text, not a failure.
  const i64 got = file->ReadSample(stream, n, buffer, sizeof buffer);
  if (got < 0) return false;
  *text = FieldText(buffer, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

OpenedAvi OpenAvi(const std::string& path) {
  OpenedAvi opened;
  opened.source = OpenFileByteSource(path);
  if (opened.source == nullptr) return opened;
  // The reader works on a raw pointer to the source, so both travel together in OpenedAvi. The
  // source is declared first there and is therefore destroyed last.
  auto reader = std::make_unique<RiffAviReader>(opened.source.get());
  // Here the source stays set while the reader is null. Test ok(), not the source, to learn
  // whether the file opened.
  if (reader->Open() == RiffVerdict::kUnreadable) return opened;
  opened.reader = std::move(reader);
  return opened;
}

BOOL ReadAviTimeChunk(RiffAviReader* file, TimeChunk* out) {
  if (file == nullptr || out == nullptr) return FALSE;
  TimeChunk chunk;
  // Reading into a local keeps the caller's *out unchanged when the chunk is missing or has
  // another size.
  if (file->ReadData(riff::kTimeChunkId, &chunk, sizeof chunk) != static_cast<i64>(sizeof chunk)) return FALSE;
  *out = chunk;
  return TRUE;
}

BOOL ReadAviTimeChunk(const std::string& path, TimeChunk* out) {
  OpenedAvi avi = OpenAvi(path);
  return avi.ok() ? ReadAviTimeChunk(avi.reader.get(), out) : FALSE;
}

BOOL ReadAviTimeZoneChunk(RiffAviReader* file, QDTZInfo* out) {
  if (file == nullptr || out == nullptr) return FALSE;
  QDTZInfo chunk;
  const i64 size = file->ReadData(riff::kQdtzChunkId, &chunk, sizeof chunk);
  // The size is compared as a signed number, so a negative result cannot pass the upper bound as a
  // huge one; anything outside the accepted range leaves *out alone.
  if (size < kQdtzMinimumSize || size > static_cast<i64>(sizeof chunk)) return FALSE;
  // A shorter chunk left the tail as constructed: zero.
  *out = chunk;
  return TRUE;
}

BOOL ReadAviTimeZoneChunk(const std::string& path, QDTZInfo* out) {
  OpenedAvi avi = OpenAvi(path);
  return avi.ok() ? ReadAviTimeZoneChunk(avi.reader.get(), out) : FALSE;
}

// The first parenthesis decides the form: with one the date is read from the text, without one
// from the prefix. "X-12:34:56(2009/1/2)" gives 20090102123456000; "X-12:34:56.789" with the
// prefix "20090102" gives 20090102123456789.
BOOL ParseNameFields(const char* text, const char* date_prefix, std::string* out) {
  if (text == nullptr || out == nullptr) return FALSE;
  const char* end = text + ::strnlen(text, kMaxSampleText);
  u32 year = 0, month = 0, day = 0;
  const char* paren = FindChar(text, end, '(');
  if (paren != nullptr) {
    const char* s1 = FindChar(paren + 1, end, '/');
    const char* s2 = s1 ? FindChar(s1 + 1, end, '/') : nullptr;
    const char* close = s2 ? FindChar(s2 + 1, end, ')') : nullptr;
    if (close == nullptr) return FALSE;
    year = LeadingNumber(paren + 1, s1);
    month = LeadingNumber(s1 + 1, s2);
    day = LeadingNumber(s2 + 1, close);
  } else {
    const char* prefix = date_prefix != nullptr ? date_prefix : "";
    const char* pend = prefix + ::strnlen(prefix, 8);
    // Characters 1-4, 5-6 and 7-8 of the prefix; a slice past its end is empty.
    auto slice = [&](std::size_t from, std::size_t len) {
      // Both ends are clamped to the prefix, so an empty or null prefix gives 0 for all three
      // fields and the range check below refuses the text.
      const char* b = std::min(prefix + from, pend);
      return LeadingNumber(b, std::min(b + len, pend));
    };
    year = slice(0, 4);
    month = slice(4, 2);
    day = slice(6, 2);
  }
  // The time starts after the first dash of the whole text, and the hour is what stands between
  // that dash and the next colon.
  const char* minus = FindChar(text, end, '-');
  const char* c1 = minus ? FindChar(minus + 1, end, ':') : nullptr;
  const char* c2 = c1 ? FindChar(c1 + 1, end, ':') : nullptr;
  if (c2 == nullptr) return FALSE;
  const u32 hour = LeadingNumber(minus + 1, c1);
  const u32 minute = LeadingNumber(c1 + 1, c2);
  u32 second = 0, ms = 0;
  if (paren == nullptr) {
    const char* dot = FindChar(c2 + 1, end, '.');
    if (dot == nullptr) return FALSE;
    second = LeadingNumber(c2 + 1, dot);
    ms = LeadingNumber(dot + 1, end);
  } else {
    second = LeadingNumber(c2 + 1, paren > c2 ? paren : end);
  }
  // Besides refusing saturated numbers, this fixes the width: 4 + 5 * 2 + 3 = 17 digits, which the
  // assign below relies on. The day is not checked against its month, and an empty hour, minute or
  // second counts as 0.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59 || ms > 999) {
    return FALSE;
  }
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u%03u", year, month, day, hour, minute, second, ms);
  out->assign(stamp, 17);
  return TRUE;
}

BOOL ReadTimeChunk(EventItem2* item, RiffAviReader* file) {
  item->tz_value = 0;
  item->dst_correction = 0;
  TimeChunk chunk;
  BOOL ok = FALSE;
  if (file != nullptr) {
    ok = ReadAviTimeChunk(file, &chunk);
  } else {
    // The path must be filled in before full_path is used.
    item->GetFullPath();
    ok = ReadAviTimeChunk(item->full_path, &chunk);
  }
  if (!ok) {
    // Stamps of an earlier reading must not survive a failure, since LoadMediaTimes goes on to its
    // next source and callers test the stamps for being empty.
    item->start.clear();
    item->end.clear();
    return FALSE;
  }
  // A stamp may fill its field with no NUL behind it, so the field's width has to bound the copy.
  item->start = FieldText(chunk.start, sizeof chunk.start);
  item->end = FieldText(chunk.end, sizeof chunk.end);
  item->UpdateDuration();
  return TRUE;
}

BOOL ReadTimeZoneChunk(EventItem2* item, RiffAviReader* file) {
  QDTZInfo chunk;
  BOOL ok = FALSE;
  if (file != nullptr) {
    ok = ReadAviTimeZoneChunk(file, &chunk);
  } else {
    item->GetFullPath();
    ok = ReadAviTimeZoneChunk(item->full_path, &chunk);
  }
  if (!ok) {
    item->tz_value = 0;
    item->dst_correction = 0;
    item->start.clear();
    item->end.clear();
    return FALSE;
  }
  item->flags |= kItemFlagTimeZone;
  item->tz_value = chunk.time_zone_value;
  item->dst_correction = chunk.dst_correction;
  item->start = FieldText(chunk.start, sizeof chunk.start);
  item->end = FieldText(chunk.end, sizeof chunk.end);
  // A short chunk leaves |complete| at zero. The flag is cleared explicitly so that a second
  // reading of the item replaces the earlier mark.
  if (chunk.version >= kQdtzCompletionVersion && chunk.complete > 0) {
    item->flags |= kItemFlagComplete;
  } else {
    item->flags &= ~kItemFlagComplete;
  }
  item->UpdateDuration();
  return TRUE;
}

BOOL ReadTimesFromAvi(EventItem2* item) {
  item->GetFullPath();
  OpenedAvi avi = OpenAvi(item->full_path);
  if (!avi.ok()) {
    item->MarkDamaged(TRUE);
    return FALSE;
  }
  // A failed QDTZ reading has cleared the stamps, so the TIME chunk starts clean on the same open
  // file. Only a failed open marks the item damaged, not a missing chunk.
  if (ReadTimeZoneChunk(item, avi.reader.get())) return TRUE;
  return ReadTimeChunk(item, avi.reader.get());
}

BOOL ReadTimeRange(EventItem2* item, RiffAviReader* file, BOOL time_name_trusted) {
  // Declared at function level because |file| may point into it until the return.
  OpenedAvi own;
  if (file == nullptr) {
    item->GetFullPath();
    own = OpenAvi(item->full_path);
    if (!own.ok()) return FALSE;
    file = own.reader.get();
  }
  int video = -1, text = -1;
  // Only the first three streams count, and a later match replaces an earlier one.
  for (int i = 0; i < 3 && i < file->StreamCount(); ++i) {
    const riff::AviStreamHeader* h = file->StreamInfo(i);
    if (h->type == riff::kVids) {
      video = i;
    } else if (h->type == riff::kTxts && !IsGpsHandler(h->handler)) {
      text = i;
    }
  }
  // This must come before the text stream, whose sample range is limited by the frame count.
  // Without a video stream the item's existing count is used.
  if (video >= 0) {
    item->frame_count = file->StreamLength(video);
    item->codec_type = CodecTypeFromFourCC(file->StreamInfo(video)->handler);
  }
  if (text >= 0) {
    const u32 frames = item->frame_count;
    const u32 samples = std::min(frames, file->SampleCount(text));
    std::string sample;
    const std::string& name = item->time_name;
    // Fourteen digits are a date and time to the second; 20090102030405 becomes the start
    // 20090102030405000.
    const bool name_usable =
        name.size() >= 14 && std::all_of(name.begin(), name.begin() + 14, [](char c) { return c >= '0' && c <= '9'; });
    if (time_name_trusted && name_usable) {
      item->start = name.substr(0, 14) + "000";
    } else {
      // The first readable sample decides, even when it does not parse; only unreadable ones are
      // skipped. As no date prefix is given, the sample must carry its own date.
      for (u32 n = 0; n < samples; ++n) {
        if (!ReadSampleText(file, text, n, &sample)) continue;
        std::string parsed;
        if (ParseNameFields(sample.c_str(), "", &parsed)) {
          item->start = parsed;
        } else {
          item->start.clear();
        }
        break;
      }
    }
    // A single frame has no later sample to end on, so the end is set one second after the start:
    // 20090102030405000 gives 20090102030406000.
    if (frames == 1) {
      std::string end;
      if (AddToStamp(item->start, 1000, &end)) {
        item->end = end;
      } else {
        item->end.clear();
      }
    } else if (frames > 1) {
      const std::string date = (item->start.empty() ? name : item->start.str()).substr(0, 8);
      // The decrement inside the test lets the unsigned index reach 0 without wrapping: 3 samples
      // are tried as 2, 1, 0, and 0 samples skip the loop.
      for (u32 n = samples; n-- > 0;) {
        if (!ReadSampleText(file, text, n, &sample)) continue;
        std::string parsed;
        if (ParseNameFields(sample.c_str(), date.c_str(), &parsed)) {
          item->end = parsed;
        } else {
          item->end.clear();
        }
        break;
      }
    }
    if (!item->end.empty() && item->duration == 0) EnsureDuration(item, file);
  }
  // Frame count and codec type may have been set even when this is FALSE.
  return !item->start.empty() && !item->end.empty();
}

BOOL ReadTimeRangeFromFile(EventItem2* item, BOOL time_name_trusted) {
  item->GetFullPath();
  OpenedAvi avi = OpenAvi(item->full_path);
  if (!avi.ok()) {
    item->MarkDamaged(TRUE);
    return FALSE;
  }
  return ReadTimeRange(item, avi.reader.get(), time_name_trusted);
}

BOOL ReadWavTimes(EventItem2* item, BOOL use_file_name) {
  item->GetFullPath();
  std::unique_ptr<ByteSource> file = OpenFileByteSource(item->full_path);
  if (file == nullptr) {
    item->MarkDamaged(TRUE);
    return FALSE;
  }
  // From here on an empty start means that no source has given one yet, which is what the later
  // sources test.
  item->start.clear();
  item->end.clear();
  RiffChunkRef form, list, chunk;
  const bool have_form = FindRiffChunk(*file, 0, file->Size(), riff::kRiff, riff::kWaveForm, &form);
  const u64 form_end = form.data_offset + form.available;
  // Start sources, in order, inside the first LIST chunk of the form.
  if (have_form && FindRiffChunk(*file, form.data_offset, form_end, riff::kList, 0, &list)) {
    const u64 list_end = list.data_offset + list.available;
    // The chunk must be wholly in the file, and its size is bounded by QDTZInfo because the read
    // below uses that size as its length.
    if (FindRiffChunk(*file, list.data_offset, list_end, riff::kQdtzChunkId, 0, &chunk) &&
        chunk.size >= kQdtzMinimumSize && chunk.size <= sizeof(QDTZInfo) && chunk.available == chunk.size) {
      QDTZInfo tz;
      if (file->ReadAt(chunk.data_offset, &tz, chunk.size)) item->start = FieldText(tz.start, sizeof tz.start);
    }
    if (item->start.empty() && FindRiffChunk(*file, list.data_offset, list_end, riff::kQenChunkId, 0, &chunk) &&
        chunk.available >= sizeof(WavStartChunk)) {
      WavStartChunk st;
      if (file->ReadAt(chunk.data_offset, &st, sizeof st)) {
        QD_Time t;
        t.wYear = st.year;
        t.wMonth = st.month;
        t.wDay = st.day;
        t.wHour = st.hour;
        t.wMinute = st.minute;
        t.wSecond = st.second;
        // The recorder's milliseconds above 999 mean "none".
        t.wMilliseconds = st.milliseconds > 999 ? 0 : st.milliseconds;
        std::string stamp;
        // A refused time leaves the start empty, so the file name can still supply it.
        if (StampOf(t, &stamp)) {
          item->start = stamp;
        } else {
          item->start.clear();
        }
      }
    }
  }
  if (item->start.empty() && use_file_name) {
    // "event" or "qddst" followed by 17 digits: the stamp begins 6 characters
    // after the last backslash (or slash) of the full path.
    const std::string& path = item->full_path;
    std::size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos) slash = path.find_last_of('/');
    // In "C:\event20090102030405006.wav" the backslash is at 2 and the stamp at 8. The five
    // characters between are not compared with a name. Adding 6 to npos would wrap to a small
    // index, hence the separate case.
    const std::size_t at = slash == std::string::npos ? std::string::npos : slash + 6;
    if (at != std::string::npos && at + 17 <= path.size() &&
        std::all_of(path.begin() + at, path.begin() + at + 17, [](char c) { return c >= '0' && c <= '9'; })) {
      item->start = path.substr(at, 17);
    }
  }
  BOOL result = FALSE;
  if (!item->start.empty() && have_form) {
    RiffChunkRef fmt, data;
    riff::WaveFormat format{};
    // The format must hold the 16 bytes of PCMWAVEFORMAT and is not read past a cap.
    if (FindRiffChunk(*file, form.data_offset, form_end, riff::kFmt, 0, &fmt) && fmt.size >= sizeof format &&
        fmt.size <= RiffAviReader::kMaxFormatBytes && file->ReadAt(fmt.data_offset, &format, sizeof format) &&
        format.avg_bytes_per_sec != 0 && FindRiffChunk(*file, form.data_offset, form_end, riff::kData, 0, &data)) {
      // A data chunk that claims more than the file holds counts what is there.
      const u64 seconds = data.available / format.avg_bytes_per_sec;
      std::string end;
      // Only whole seconds count: 20000 bytes at 8000 per second give 2, so the end lies 2000 ms
      // after the start.
      if (AddToStamp(item->start, static_cast<i64>(seconds) * 1000, &end)) {
        item->end = end;
        item->UpdateDuration();
        result = TRUE;
      } else {
        item->end.clear();
      }
    }
  }
  // FALSE can still leave a start in the item, when only the end could not be worked out.
  return result;
}

BOOL EnsureDuration(EventItem2* item, RiffAviReader* file) {
  if (item->duration != 0) return TRUE;
  if (item->start.empty() || item->end.empty()) {
    // Unlike the other item operations, this one does not open the media itself when |file| is
    // null.
    if (file == nullptr) return FALSE;
    if (!LoadMediaTimes(item, file, TRUE) || item->start.empty() || item->end.empty()) return FALSE;
    item->flags |= kItemFlagTimes;
    // The loaders may already have worked out the duration from the stamps.
    if (item->duration != 0) return TRUE;
  }
  item->UpdateDuration();
  return TRUE;
}

BOOL LoadMediaTimes(EventItem2* item, RiffAviReader* file, BOOL time_name_trusted) {
  if (item->media_type == kMediaAvi) {
    OpenedAvi own;
    if (file == nullptr) {
      item->GetFullPath();
      own = OpenAvi(item->full_path);
      if (!own.ok()) return FALSE;
      file = own.reader.get();
    }
    // The first reader that succeeds ends the chain. The two chunk readers succeed when their
    // chunk is accepted, even if its stamps are empty, so callers have to check the stamps.
    return ReadTimeZoneChunk(item, file) || ReadTimeChunk(item, file) || ReadTimeRange(item, file, time_name_trusted);
  }
  if (item->media_type == kMediaWav) return ReadWavTimes(item, time_name_trusted);
  return FALSE;
}

BOOL ReadFrameCount(EventItem2* item) {
  if (item->frame_count != 0) return TRUE;
  OpenedAvi avi = OpenAvi(item->full_path);
  if (!avi.ok()) {
    item->MarkDamaged(TRUE);
    return FALSE;
  }
  if (item->duration == 0) {
    // Loading the times can run the stream scan, which sets the frame count as well; hence the
    // second test of it. A failure here returns before the stream lengths are looked at.
    if (!EnsureDuration(item, avi.reader.get())) return FALSE;
    if (item->frame_count != 0) return TRUE;
  }
  // The last video stream among the first four decides.
  RiffAviReader* file = avi.reader.get();
  for (int i = 0; i < 4 && i < file->StreamCount(); ++i) {
    if (file->StreamInfo(i)->type == riff::kVids) item->frame_count = file->StreamLength(i);
  }
  return item->frame_count != 0;
}

}  // namespace timechunk
