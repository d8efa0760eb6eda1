// The local close shared by the recorded-media families (AVI and WAV): the
// handle word holds the media object's address; it is cleared and the object
// deleted through MediaSpan.
#include "commands/net_media_close.h"
#include "commands/net_wave_params.h"
#include "media/media_span.h"

namespace NetMediaCmd {

u32 CloseLocal(void* context, void* /*parameters*/) {
  // The AVI and WAV contexts keep the handle at the same place.
  auto* wave = static_cast<NetWaveContext*>(context);
  if (wave == nullptr) return 1;
  MediaSpan* span = reinterpret_cast<MediaSpan*>(wave->handle);
  wave->handle = 0;
  delete span;
  return 1;
}

}  // namespace NetMediaCmd
