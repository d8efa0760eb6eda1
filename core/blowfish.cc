// The Blowfish key schedule and rounds, and the ECB walks over byte buffers with
// the little-endian halves of this system.
#include "core/blowfish.h"

#include <cstring>

#include "platform/wipe.h"

namespace {

#include "core/blowfish_tables.inc"

u32 LoadLe(const u8* at) {
  return static_cast<u32>(at[0]) | static_cast<u32>(at[1]) << 8 | static_cast<u32>(at[2]) << 16 |
         static_cast<u32>(at[3]) << 24;
}

void StoreLe(u8* at, u32 value) {
  at[0] = static_cast<u8>(value);
  at[1] = static_cast<u8>(value >> 8);
  at[2] = static_cast<u8>(value >> 16);
  at[3] = static_cast<u8>(value >> 24);
}

// A wipe the compiler may not drop as a dead store.
void Wipe(void* data, size_t size) { plat::WipeMemory(data, size); }

}  // namespace

BlowfishContext::BlowfishContext() { Reset(); }

BlowfishContext::~BlowfishContext() {
  Wipe(p_, sizeof(p_));
  Wipe(s_, sizeof(s_));
}

void BlowfishContext::Reset() {
  std::memcpy(p_, kBlowfishInitP, sizeof(p_));
  std::memcpy(s_, kBlowfishInitS, sizeof(s_));
}

u32 BlowfishContext::F(u32 x) const {
  return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
}

BOOL BlowfishContext::SetKey(const u8* key, i32 length) {
  if (key == nullptr || length < 1) return FALSE;
  Reset();
  const u32 n = static_cast<u32>(length);
  u32 j = 0;
  for (u32& word : p_) {
    u32 folded = 0;
    for (int k = 0; k < 4; ++k) {
      folded = folded << 8 | key[j];
      j = j + 1 == n ? 0 : j + 1;
    }
    word ^= folded;
  }
  u32 left = 0;
  u32 right = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptBlock(left, right);
    p_[i] = left;
    p_[i + 1] = right;
  }
  for (auto& box : s_) {
    for (int i = 0; i < 256; i += 2) {
      EncryptBlock(left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
  Wipe(&left, sizeof(left));
  Wipe(&right, sizeof(right));
  return TRUE;
}

void BlowfishContext::EncryptBlock(u32& left, u32& right) const {
  u32 l = left;
  u32 r = right;
  for (int i = 0; i < 16; i += 2) {
    l ^= p_[i];
    r ^= F(l);
    r ^= p_[i + 1];
    l ^= F(r);
  }
  l ^= p_[16];
  r ^= p_[17];
  left = r;
  right = l;
}

void BlowfishContext::DecryptBlock(u32& left, u32& right) const {
  u32 l = left;
  u32 r = right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= p_[i];
    r ^= F(l);
    r ^= p_[i - 1];
    l ^= F(r);
  }
  l ^= p_[1];
  r ^= p_[0];
  left = r;
  right = l;
}

void BlowfishContext::DecryptEcb(const u8* source, u8* destination, u32 length) const {
  if (source == nullptr || destination == nullptr) return;
  for (u64 at = 0; at < length; at += 8) {
    if (source + at != destination + at) std::memmove(destination + at, source + at, 8);
    u32 left = LoadLe(destination + at);
    u32 right = LoadLe(destination + at + 4);
    DecryptBlock(left, right);
    StoreLe(destination + at, left);
    StoreLe(destination + at + 4, right);
  }
}

void BlowfishContext::EncryptEcb(const u8* source, u8* destination, u32 length) const {
  if (source == nullptr || destination == nullptr) return;
  for (u64 at = 0; at < length; at += 8) {
    if (source + at != destination + at) std::memmove(destination + at, source + at, 8);
    u32 left = LoadLe(destination + at);
    u32 right = LoadLe(destination + at + 4);
    EncryptBlock(left, right);
    StoreLe(destination + at, left);
    StoreLe(destination + at + 4, right);
  }
}
