// Tonrell.so: the audio reader module. It opens the recorder's WAV files, tells
// their length, start time and raw format, and reads them by time and by block,
// either raw (the bytes as recorded) or decoded to PCM. Linked at build time.
#pragma once

#include "core/qd_types.h"
#include "media/riff_format.h"  // QDTZInfo, riff::SystemTimeFields

#if defined(__GNUC__)
#define TONRELL_API __attribute__((visibility("default")))
#else
#define TONRELL_API
#endif

// Files
// -----
// A RIFF "WAVE" form with a "fmt " and a "data" chunk; the recorder's "QDTZ"
// and "QEN " chunks are looked for in the form's first "LIST" chunk. Formats
// read (format tag of the "fmt " chunk):
//   1  PCM, 8 or 16 bits per sample             6  A-law (G.711), 8 bits
//   7  mu-law (G.711), 8 bits                   0x11  IMA ADPCM, 4 bits
//   2  Microsoft ADPCM, 4 bits
// with 1 to 8 channels and 1 to 384,000 samples per second. Decoding is done by
// libsndfile over a header this module builds from the checked chunks, so the
// library never parses the file's own chunk structure.
//
// Refused (the open fails, nothing is read): no RIFF "WAVE" form, no "fmt " or no
// "data" chunk, a "fmt " chunk below 16 bytes, above kTonrellMaxFormatBytes or
// running past the end of the file, a sample rate, average byte rate, block
// alignment or channel count of 0 or out of range, a block alignment that does
// not fit the format, a data chunk without one whole block. A data chunk that
// claims more than the file holds is read as far as the file goes; the bytes
// after the last whole block are not read.
//
// Paths are native paths (the caller maps the system's Windows-form paths); only
// regular files open.
//
// Positions and times
// -------------------
// A file's position is a sample frame. Time in milliseconds = frame * 1000 /
// samples per second (truncated); the duration is that of the last frame. Raw
// reads are whole blocks (block alignment: a frame for PCM and G.711, an ADPCM
// block of several frames); a raw read starts at the block holding the current
// frame and leaves the position behind the blocks read. Decoded reads give
// whole frames of 16-bit signed little-endian samples (or 8-bit unsigned, see
// QdAudioOpenA) interleaved by channel.
//
// Handles and threads
// -------------------
// A handle is a 32-bit token of the module's own table, never 0 and never an
// address; an unknown or closed handle makes every call fail (0). Every entry
// point is thread-safe; calls on one handle are serialised. No exception leaves
// an entry point.

inline constexpr u32 kTonrellMaxFormatBytes = 1024;
inline constexpr u32 kTonrellMaxOpenFiles = 4096;
inline constexpr u32 kTonrellMaxChannels = 8;
inline constexpr u32 kTonrellMaxSampleRate = 384000;

extern "C" {

// Opens `path`. channels 0: decoded reads give 16-bit PCM with the file's own
// channel count and rate (the other two arguments are not looked at). Otherwise
// the wanted format: the channel count and the rate must be the file's, and the
// bits 8 or 16; any other wanted format is refused. 1 with *handle set, else 0
// (*handle := 0).
TONRELL_API BOOL QdAudioOpenA(const char* path, u16 channels, u32 samples_per_sec, u16 bits_per_sample,
                              u32* handle);
// Ends the handle; 0 for an unknown one.
TONRELL_API BOOL QdAudioClose(u32 handle);
// The length of the recording in milliseconds; 0 for an unknown handle.
TONRELL_API i32 QdAudioGetDuration(u32 handle);
// The position in milliseconds from the start of the file; 0 for an unknown handle.
TONRELL_API u32 QdAudioGetTime(u32 handle);
// Moves the position to `ms` (0 to the duration, both included); 0 outside.
TONRELL_API BOOL QdAudioSeekToTime(u32 handle, i32 ms);
// Decoded audio: at most `size` bytes (whole frames) into `buffer`; *bytes the
// count (0 at the end). 0 for an unknown handle, a null buffer or bytes pointer.
TONRELL_API BOOL QdAudioReadData(u32 handle, void* buffer, i32 size, u32* bytes);
// Raw audio: at most `size` bytes (whole blocks); *bytes the count and *ms (may
// be null) the time of the first block read. 0 as QdAudioReadData.
TONRELL_API BOOL QdAudioGetRawData(u32 handle, void* buffer, i32 size, u32* bytes, u32* ms);
// The start of the recording from the "QEN " chunk as stored (its milliseconds
// are not checked); 0 when the file has none.
TONRELL_API BOOL QdAudioGetFileStartTime(u32 handle, riff::SystemTimeFields* start);
// The "QDTZ" chunk (48 to 112 bytes; a shorter tail reads as zero) into *info;
// 0 when the file has none.
TONRELL_API BOOL QdAudioGetQDTZInfo(u32 handle, QDTZInfo* info);
// The raw data format: the file's WAVEFORMATEX (at least 18 bytes: a 16-byte
// "fmt " chunk gets a zero extra size; extra bytes as the chunk states them, for
// ADPCM the samples per block and coefficients). *format points into the
// module and stays valid until the handle is closed.
TONRELL_API BOOL QdAudioGetRawDataFormat(u32 handle, const void** format, u32* length);

}  // extern "C"
