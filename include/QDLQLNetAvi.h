/* The parameter blocks of the recorded-video command family (QenNetAvi_Command2):
 * one struct per command, fields in the order of the family's parameter lists,
 * with native pointers on 64-bit Linux. "out" fields are written by the command.
 * Arrays the commands hand out (key-frame lists, time and text blocks) are plain
 * heap blocks released with QenFreeArray (type 0 for u16 lists, 1 for u32 lists,
 * 2 for the other blocks). */
#ifndef QDLQL_NET_AVI_H
#define QDLQL_NET_AVI_H

#include <stdint.h>

#include "QDLQLServer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A time: the 16 bytes of a SYSTEMTIME (a QD_Time). All zero = none. */
typedef struct QdWireTime {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
} QdWireTime;

/* The 40-byte BITMAPINFOHEADER of a recording. */
typedef struct QdVideoFormat {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bit_count;
  uint32_t compression;
  uint32_t size_image;
  int32_t x_pels_per_meter;
  int32_t y_pels_per_meter;
  uint32_t clr_used;
  uint32_t clr_important;
} QdVideoFormat;

/* NETAVI_OPEN (0), NETAVI_OPEN_BASIC (8; the key-frame fields are not used) and
 * NETAVI_OPEN_EX (19). notifier: the in-use notifier of a local open (a
 * DMIPCInterface, may be null). */
typedef struct NetAviOpenParams {
  uint32_t imported_reader;   /* 19 only */
  uint32_t want_key_frames;   /* 19 only */
  uint32_t camera;
  uint32_t open_word;
  const char* path;
  void* notifier;
  uint32_t gps;               /* out */
  uint32_t frame_count;       /* out */
  uint32_t frame_rate;        /* out */
  uint32_t key_count;         /* out (0: the u16 list; 19: the u32 list) */
  uint16_t* key_frames16;     /* out, command 0: QenFreeArray type 0 */
  uint32_t* key_frames32;     /* out, command 19: QenFreeArray type 1 */
  QdWireTime start;           /* out */
  QdWireTime end;             /* out */
  QdVideoFormat format;       /* out */
} NetAviOpenParams;

/* NETAVI_READ_FRAME (2) and NETAVI_READ_FRAME_GPS (16). */
typedef struct NetAviReadParams {
  int32_t frame;
  int32_t buffer_size;
  void* buffer;
  QdWireTime* time;       /* may be null; out */
  int32_t gps_size;       /* 16 only */
  char* gps;              /* 16 only; may be null; out, terminated */
} NetAviReadParams;

/* NETAVI_REQUEST_FRAMES (3) and NETAVI_REQUEST_FRAMES_EX (17). */
typedef struct NetAviFramesParams {
  uint32_t mark_last;
  uint32_t caller_byte;
  uint32_t caller_word;
  uint32_t count;
  const uint32_t* frames;   /* count entries; low 16 bits are sent */
  IQCallBack* callback;
  QdWireTime key_time;
} NetAviFramesParams;

/* NETAVI_GET_FRAME_TIME (4): locally `time` receives the frame's time; remotely
 * *times receives a new block of five times (frames - 2 .. + 2). */
typedef struct NetAviFrameTimeParams {
  int32_t frame;
  QdWireTime* time;
  QdWireTime** times;
} NetAviFrameTimeParams;

/* NETAVI_FIND_FRAME_BY_TIME (5). */
typedef struct NetAviFindParams {
  uint32_t nearest;
  QdWireTime wanted;
  QdWireTime found;   /* out */
} NetAviFindParams;

/* NETAVI_CANCEL_FRAMES (6). */
typedef struct NetAviCancelParams {
  uint32_t caller_word;
  QdWireTime key_time;
} NetAviCancelParams;

/* NETAVI_PLAY (7), NETAVI_PLAY_EX (18) and NETAVI_PLAY_EX2 (21; mode 2 = key frames). */
typedef struct NetAviPlayParams {
  uint32_t direction;     /* 0 forward, 1 backward */
  uint32_t mode;          /* 21 only */
  uint32_t caller_byte;
  uint32_t caller_byte2;
  int32_t start_frame;    /* negative = from the first (forward) or last (backward) frame */
  IQCallBack* callback;
  QdWireTime key_time;
} NetAviPlayParams;

/* NETAVI_STOP_PLAY (9) and NETAVI_CHANGE_PLAY (10). */
typedef struct NetAviChangeParams {
  uint32_t direction;     /* 10 only */
  uint32_t carried;
  uint32_t caller_byte2;  /* 10 only */
  int32_t next_frame;     /* 10 only */
  QdWireTime time;
} NetAviChangeParams;

/* NETAVI_GET_WATERMARK (11) and NETAVI_CHECK_WATERMARK (12). */
typedef struct NetAviWatermarkParams {
  uint32_t word1;   /* out (11) */
  uint32_t word2;   /* out (11) */
  uint32_t value;   /* 12 */
  const char* path;
} NetAviWatermarkParams;

/* NETAVI_GET_FILE_INFO (13). */
typedef struct NetAviFileInfoParams {
  uint32_t spare;
  uint32_t frame_count;   /* out */
  uint32_t zone_value1;   /* out */
  uint32_t zone_value2;   /* out */
  const char* path;
  void* notifier;
  QdWireTime start;       /* out (local only) */
  QdWireTime end;         /* out (local only) */
  QdVideoFormat format;   /* out */
} NetAviFileInfoParams;

/* NETAVI_SEEK_PLAY (14). */
typedef struct NetAviSeekParams {
  uint32_t mode;          /* 0 = by frame */
  uint32_t carried1;
  int32_t target;
  uint32_t carried2;
  QdWireTime time;
  QdWireTime latest;
} NetAviSeekParams;

/* NETAVI_GET_FRAME_TIME_GPS (15). Locally: the time and the GPS text of one
 * frame. Remotely: new blocks of six lengths (u32), the texts back to back and
 * six times (frames - 2 .. + 3); five times only from an older peer. */
typedef struct NetAviFrameTextsParams {
  int32_t frame;
  int32_t gps_size;        /* local */
  char* gps;               /* local */
  QdWireTime* time;        /* local, out */
  char** texts;            /* remote, out */
  uint32_t** lengths;      /* remote, out */
  QdWireTime** times;      /* remote, out */
} NetAviFrameTextsParams;

/* NETAVI_GET_VIDEO_INFO (20). */
typedef struct NetAviVideoInfoParams {
  uint32_t spare;
  uint32_t exact_rate;
  uint32_t reference_given;
  uint32_t count;
  const char* const* paths;
  int32_t width;           /* in/out */
  int32_t height;          /* in/out */
  uint32_t compression;    /* in/out */
  uint32_t max_rate;       /* out */
} NetAviVideoInfoParams;

/* The repair notice: the library repairs a damaged recording before it reads
 * it, and tells the host with stage 1 before and stage 2 after the repair of the
 * Windows-form path (where the original broadcast a registered window message,
 * "QdLQSvrRepairAvi_Message", with wParam 1 and 2). The callback runs on the
 * thread that opens the file (a server's worker); null stops the notices. */
typedef void (*QdAviRepairNotice)(uint32_t stage, const char* path);
QDLQL_API void QenLQSvr_SetAviRepairNotice(QdAviRepairNotice notice);

#ifdef __cplusplus
}
#endif

#endif /* QDLQL_NET_AVI_H */
