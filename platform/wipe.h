// Wiping secrets: the one helper every part of the system uses to clear
// credential bytes, key blobs and buffers that held them before they are freed
// or reused. Header-only, so that companion modules use it without linking the
// platform layer; explicit_bzero is never optimised away.
#pragma once

#include <string.h>

#include <cstddef>
#include <string>
#include <vector>

namespace plat {

// Zeroes `length` bytes at `data` (null or 0 = nothing).
inline void WipeMemory(void* data, std::size_t length) {
  if (data != nullptr && length != 0) ::explicit_bzero(data, length);
}

// Zeroes the text's whole room (not only its length) and empties it.
inline void WipeString(std::string* text) {
  if (text == nullptr) return;
  text->resize(text->capacity());
  WipeMemory(text->data(), text->size());
  text->clear();
}

// Zeroes the vector's whole room and empties it.
template <class T>
inline void WipeVector(std::vector<T>* bytes) {
  if (bytes == nullptr) return;
  bytes->resize(bytes->capacity());  // no reallocation: the room is there
  WipeMemory(bytes->data(), bytes->size() * sizeof(T));
  bytes->clear();
}

}  // namespace plat
