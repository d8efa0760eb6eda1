// Pellum_dll_sdk.so: the watermark check of recorded AVI files. A signed file
// ends in a "QWMK" chunk holding an ECDSA P-256 / SHA-256 signature over every
// byte before it (the RIFF size field at 4..7 read as zero, as the signer
// changes it when it appends the mark). A file without the chunk is "not
// verified"; a file changed after signing fails.
#pragma once

#include "core/qd_types.h"

#if defined(__GNUC__)
#define PELLUM_API __attribute__((visibility("default")))
#else
#define PELLUM_API
#endif

// The mark chunk: "QWMK", u32 size, then this body and the DER signature.
struct PellumMarkBody {
  u32 magic;          // "QWM1"
  u32 version;        // 1
  u32 key_id;         // the signer's key number (carried)
  u32 signed_low;     // bytes signed: the offset of the mark chunk
  u32 signed_high;
  u32 signature_length;
};
static_assert(sizeof(PellumMarkBody) == 24);
inline constexpr u32 kPellumMarkVersion = 1;
inline constexpr u32 kPellumMaxSignature = 80;

// Results: 0 = success (the original module's convention), else a failure code.
inline constexpr i32 kPellumOk = 0;
inline constexpr i32 kPellumNoMark = 1;
inline constexpr i32 kPellumBadFile = 2;
inline constexpr i32 kPellumNoKey = 3;
inline constexpr i32 kPellumMismatch = 4;

extern "C" {

// The module's verification key: a PEM public key file. Without a call the
// module reads "QenWatermark.pem" beside itself.
PELLUM_API i32 DealWithSetKeyFile(const char* pem_path);
// Whether the file (Windows or native path) carries a mark: kPellumOk with the
// mark's version and key id, else kPellumNoMark or kPellumBadFile.
PELLUM_API i32 DealWithGetVersion(const char* path, u32* word1, u32* word2);
// Verifies the file's mark: kPellumOk only when the file carries a mark and its
// signature verifies with the module's key. The other arguments are the
// caller's (value, mode, and either a version pair or a time-out) and do not
// relax the check.
PELLUM_API i32 DealWithAVIFiles(const char* path, u32 value, u32 mode, u32 word1, u32 word2);

}  // extern "C"
