// AviChannelFileReporter over the AVI reader module, and the cache of its answers.
#include "eventdb/avi_channel_file.h"

#include <algorithm>
#include <cstring>

#include "companions/QenEditAVIDllV2/QenEditAVIDllV2.h"
#include "platform/clock.h"

namespace {

// Channel indexes the module answers for (CAM01 .. CAM64).
constexpr u32 kMaxChannels = 64;

}  // namespace

AviChannelFileReporter::AviChannelFileReporter() : reader_(QenReadAVI_Create()) {}

AviChannelFileReporter::~AviChannelFileReporter() { QenReadAVI_Release(reader_); }

BOOL AviChannelFileReporter::GetChannelFile(u32 channel_index, char* buffer) {
  return reader_ != nullptr && reader_->GetChannelFile(channel_index, buffer) ? TRUE : FALSE;
}

CachedChannelFile::CachedChannelFile(std::unique_ptr<ChannelFileReporter> source, u64 max_age_ms)
    : source_(std::move(source)), max_age_ns_(max_age_ms * 1'000'000) {}

BOOL CachedChannelFile::GetChannelFile(u32 channel_index, char* buffer) {
  if (buffer == nullptr || source_ == nullptr) return FALSE;
  if (channel_index >= kMaxChannels) return source_->GetChannelFile(channel_index, buffer);
  if (answers_.size() <= channel_index) answers_.resize(channel_index + 1);
  Answer& a = answers_[channel_index];
  const u64 now = plat::Clock().MonotonicNanos();
  if (!a.known || now - a.asked_ns >= max_age_ns_ || now < a.asked_ns) {
    std::vector<char> fresh(kMaxPath, '\0');
    a.found = source_->GetChannelFile(channel_index, fresh.data()) ? TRUE : FALSE;
    fresh[kMaxPath - 1] = '\0';
    a.path = a.found ? std::string(fresh.data()) : std::string();
    a.asked_ns = now;
    a.known = true;
  }
  if (!a.found) return FALSE;
  std::memset(buffer, 0, kMaxPath);
  std::memcpy(buffer, a.path.data(), std::min<std::size_t>(a.path.size(), kMaxPath - 1));
  return TRUE;
}

void CachedChannelFile::Forget() {
  for (Answer& a : answers_) a.known = false;
  if (source_ != nullptr) source_->Forget();
}

std::unique_ptr<ChannelFileReporter> CreateAviReader() {
  return std::make_unique<CachedChannelFile>(std::make_unique<AviChannelFileReporter>());
}
