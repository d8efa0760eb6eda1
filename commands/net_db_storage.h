// The storage-system queries of the event-database family (commands 28, 29 and
// 34): their parameter blocks as they lie on 64-bit Linux and their remote
// handlers. Their local sides are the null handler.
#pragma once

#include <cstddef>

#include "core/qd_types.h"

// Command 28, NETDB_GET_NVR_HOST_INFO.
struct NetDbNvrHostParams {
  u32 timeout_s;   // low 16 bits sent
  u32 spare;
  u16* numbers;    // out, QenFreeArray type 0
  char* texts;     // out, QenFreeArray type 5: per host its second, then its first text
};
static_assert(offsetof(NetDbNvrHostParams, numbers) == 8 && sizeof(NetDbNvrHostParams) == 24);

// Command 29, NETDB_GET_NVR_CAMERA_INFO.
struct NetDbNvrCameraParams {
  u32 query;        // low byte sent (the recorder host's number)
  u32 text_length;  // out: bytes of the text block
  u16* numbers;     // out, QenFreeArray type 0
  char* texts;      // out, QenFreeArray type 5: one per camera
  const char* query_text;  // the recorder host's text, or null
};
static_assert(offsetof(NetDbNvrCameraParams, numbers) == 8 && sizeof(NetDbNvrCameraParams) == 32);

// Command 34, NETDB_GET_NVR_SERVER_LIST.
struct NetDbNvrServerParams {
  u32 selector;       // 0 to 3
  u32 first_length;   // out: bytes of the address block
  u32 second_length;  // out: bytes of the name block
  u32 pad;
  u16* numbers;       // out, QenFreeArray type 0
  u32* values;        // out, QenFreeArray type 1
  char* first;        // out, QenFreeArray type 5: the servers' addresses
  char* second;       // out, QenFreeArray type 5: the servers' names
};
static_assert(offsetof(NetDbNvrServerParams, numbers) == 16 && sizeof(NetDbNvrServerParams) == 48);

// The list code command 34 asks for with a selector against a peer version;
// 0 for a selector outside 0 to 3.
u32 NvrServerListCode(u32 selector, i32 peer_version);

u32 NetDbNvrHostInfoRemote(void* context, void* parameters);
u32 NetDbNvrCameraInfoRemote(void* context, void* parameters);
u32 NetDbNvrServerListRemote(void* context, void* parameters);
