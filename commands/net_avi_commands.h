// The handlers of the recorded-video command family: the local side works on a
// QdNetAviFile whose address is the context's handle, the remote side sends
// category-0 requests over the context's link.
#pragma once

#include "core/qd_types.h"

u32 NetAviLocalOpen(void* context, void* parameters);        // 0
u32 NetAviLocalOpenBasic(void* context, void* parameters);   // 8
u32 NetAviLocalOpenEx(void* context, void* parameters);      // 19
u32 NetAviLocalReadFrame(void* context, void* parameters);   // 2
u32 NetAviLocalGetFrameTime(void* context, void* parameters);  // 4
u32 NetAviLocalFindFrameByTime(void* context, void* parameters);  // 5: always -1
u32 NetAviLocalGetWatermark(void* context, void* parameters);  // 11
u32 NetAviLocalCheckWatermark(void* context, void* parameters);  // 12
u32 NetAviLocalGetFileInfo(void* context, void* parameters);   // 13
u32 NetAviLocalFrameTimeGps(void* context, void* parameters);  // 15
u32 NetAviLocalReadFrameGps(void* context, void* parameters);  // 16
u32 NetAviLocalGetVideoInfo(void* context, void* parameters);  // 20

u32 NetAviRemoteOpen(void* context, void* parameters);
u32 NetAviRemoteOpenBasic(void* context, void* parameters);
u32 NetAviRemoteOpenEx(void* context, void* parameters);
u32 NetAviRemoteClose(void* context, void* parameters);
u32 NetAviRemoteReadFrame(void* context, void* parameters);
u32 NetAviRemoteRequestFrames(void* context, void* parameters);    // 3
u32 NetAviRemoteGetFrameTime(void* context, void* parameters);
u32 NetAviRemoteFindFrameByTime(void* context, void* parameters);
u32 NetAviRemoteCancelFrames(void* context, void* parameters);
u32 NetAviRemotePlay(void* context, void* parameters);             // 7
u32 NetAviRemoteStopPlay(void* context, void* parameters);
u32 NetAviRemoteChangePlay(void* context, void* parameters);
u32 NetAviRemoteGetWatermark(void* context, void* parameters);
u32 NetAviRemoteGetFileInfo(void* context, void* parameters);
u32 NetAviRemoteSeekPlay(void* context, void* parameters);
u32 NetAviRemoteFrameTimeGps(void* context, void* parameters);
u32 NetAviRemoteReadFrameGps(void* context, void* parameters);
u32 NetAviRemoteRequestFramesEx(void* context, void* parameters);  // 17
u32 NetAviRemotePlayEx(void* context, void* parameters);           // 18
u32 NetAviRemotePlayEx2(void* context, void* parameters);          // 21
