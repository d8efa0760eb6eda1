// AviChannelFileReporter over the AVI reader module.
#include "eventdb/avi_channel_file.h"

#include "companions/QenEditAVIDllV2/QenEditAVIDllV2.h"

AviChannelFileReporter::AviChannelFileReporter() : reader_(QenReadAVI_Create()) {}

AviChannelFileReporter::~AviChannelFileReporter() { QenReadAVI_Release(reader_); }

BOOL AviChannelFileReporter::GetChannelFile(u32 channel_index, char* buffer) {
  return reader_ != nullptr && reader_->GetChannelFile(channel_index, buffer) ? TRUE : FALSE;
}
