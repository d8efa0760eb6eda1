// BlowfishContext: the published Blowfish block cipher (16 rounds, tables from the
// digits of pi), with this system's byte order for 8-byte blocks. It deciphers the
// user names and passwords of the web-camera user-key file.
#pragma once

#include "core/qd_types.h"

// One keyed Blowfish cipher. The key schedule and rounds are the published
// algorithm: the P-array and S-boxes start from the hexadecimal digits of pi, the
// key bytes are folded cyclically into the P-array as 32-bit big-endian words,
// and the zero block is enciphered repeatedly to fill P and then S.
//
// The one convention of this system: an 8-byte block is two 32-bit halves in
// little-endian byte order, left = bytes 0..3 and right = bytes 4..7, written
// back the same way (the common form reads the halves big-endian).
//
// A new context holds the initial tables, unkeyed. The key schedule is wiped when
// the context is destroyed. Not thread-safe: one context per user.
class BlowfishContext {
 public:
  BlowfishContext();
  ~BlowfishContext();
  BlowfishContext(const BlowfishContext&) = delete;
  BlowfishContext& operator=(const BlowfishContext&) = delete;

  // Keys the cipher from `length` key bytes (only the first 72 ever reach the
  // P-array; the published cipher uses at most 56). A null key or a length below
  // 1 is refused (FALSE) and leaves the context as it was.
  BOOL SetKey(const u8* key, i32 length);

  // One block as two halves, in place.
  void EncryptBlock(u32& left, u32& right) const;
  void DecryptBlock(u32& left, u32& right) const;

  // Deciphers `length` bytes block by block from offset 0 while the offset is
  // below the length: each 8-byte block is copied from source to destination
  // (when they are not the same place) and deciphered there. A length that is
  // not a multiple of 8 deciphers the whole last block, so both buffers must
  // hold EcbSpan(length) bytes. The buffers may be the same.
  void DecryptEcb(const u8* source, u8* destination, u32 length) const;
  // The same walk, enciphering (to write entries the user-key lookup can read).
  void EncryptEcb(const u8* source, u8* destination, u32 length) const;

  // The bytes an ECB call over `length` bytes reads and writes: length rounded
  // up to a multiple of 8.
  static constexpr u64 EcbSpan(u32 length) { return (static_cast<u64>(length) + 7) / 8 * 8; }

 private:
  u32 F(u32 x) const;
  void Reset();

  u32 p_[18];
  u32 s_[4][256];
};
