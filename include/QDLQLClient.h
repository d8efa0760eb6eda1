/* The client command family (QenNetClient_Command2): the link pool, the logins,
 * questions a link answers about itself and its server, and additional servers.
 * Parameter blocks have native pointer width on 64-bit Linux; "out" fields are
 * written by the command. */
#ifndef QDLQL_CLIENT_H
#define QDLQL_CLIENT_H

#include <stdint.h>

#include "QDLQLServer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The context: its first word is a pooled link (from codes 0, 1, 11, 13, 17,
 * 21), or the server codes 15 and 24 made. Every command checks the word
 * against the live pooled links under the pool lock before it touches the
 * link: a word that is not one (null, released, a server, anything else) makes
 * the command answer 0 (code 7 answers 1) and touches nothing.
 * QenNetClient_Command reads the parameter block right after this word. */
typedef struct NetClientContext {
  void* link;
} NetClientContext;

/* The connection parameters (the 13 fields of a link request). Texts are
 * zero-terminated, copied by the link, and need live only during the call.
 * Codes 1, 11 and 13 read only the first 5, 7 and 8 fields. */
typedef struct NetClientParams {
  uint32_t force_new;       /* 1: a new link even when a pooled one matches */
  uint32_t port;
  const char* host;
  const char* user;
  const char* password;
  uint32_t local_target;    /* non-zero: the local storage helper */
  const char* extra_id;
  uint32_t user_key;        /* non-zero: the user text is a web-camera user key */
  uint32_t user_id;
  uint32_t callback_level;  /* 2 or more: streamed replies are put to the owner */
  const char* codec_folder;
  IQCallBack* callback_owner;
  void* notify_window;      /* a QDClientTimeoutWindow, may be null */
} NetClientParams;

/* Code 17: the 16-word login. When the status is 5 and a link was obtained the
 * missing-codec words are filled; the two blocks are the caller's own copies
 * (QenFreeArray type 1 and type 5). */
typedef struct NetClientLoginParams {
  NetClientParams params;
  int32_t missing_count;      /* out */
  uint32_t* missing_codecs;   /* out */
  char* codec_text;           /* out */
} NetClientLoginParams;

/* Code 0 (login through the DVR dialog). */
typedef struct NetClientLoginDvrParams {
  int32_t missing_count;      /* out */
  uint32_t* missing_codecs;   /* out */
  uint32_t login_source;
  void* parent_window;
  char* codec_text;           /* out */
  const char* codec_folder;
} NetClientLoginDvrParams;

/* Code 8 (login through the storage-system dialog). */
typedef struct NetClientLoginNvrParams {
  uint32_t mode;              /* 0 full form, 1 host list only */
  const char* select_host;
  void* parent_window;
} NetClientLoginNvrParams;

/* Code 21 (the DVR dialog with its options). */
typedef struct NetClientLoginDvrExParams {
  uint32_t ignored;
  uint32_t hand_off_only;
  uint32_t login_source;
  void* parent_window;
  const char* codec_folder;
  const char* address_book;   /* null = the default book */
  int32_t missing_count;      /* out */
  uint32_t* missing_codecs;   /* out */
  char* codec_text;           /* out */
  void* login_record;         /* may be null */
} NetClientLoginDvrExParams;

/* Code 7 and code 23: the link's callback owner (and level). */
typedef struct NetClientOwnerParams {
  IQCallBack* owner;
} NetClientOwnerParams;
typedef struct NetClientOwnerExParams {
  uint32_t level;
  IQCallBack* owner;
} NetClientOwnerExParams;

/* A 16-byte time (a SYSTEMTIME). */
typedef struct NetClientTime {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
} NetClientTime;

/* Code 12: the server's time. */
typedef struct NetClientServerTime {
  uint32_t daylight;          /* out: low byte 1 inside the repeated hour */
  NetClientTime time;         /* out */
} NetClientServerTime;

/* Code 19: what the link reports about itself (texts cut to 259 characters). */
typedef struct NetClientInfo {
  uint32_t local_target;
  uint32_t user_key;
  uint32_t port;
  uint32_t user_id;
  char host[260];
  char user[260];
  char password[260];
  char extra_id[260];
} NetClientInfo;

/* Code 22: the missing-codec list, as the caller's own copies (QenFreeArray
 * type 1 and type 5); both null when there is none. */
typedef struct NetClientMissingCodecs {
  uint32_t* missing_codecs;   /* out */
  char* codec_text;           /* out */
} NetClientMissingCodecs;

/* Code 15 and code 24: a server with the host's limits (0 = the defaults). */
typedef struct NetClientServerParams {
  uint32_t storage_mode;
  uint32_t port;
  uint32_t max_users;
  uint32_t max_idle_minutes;
  IQCallBack* host;
} NetClientServerParams;
typedef struct NetClientServerExParams {
  uint32_t storage_mode;
  uint32_t listen_option;
  uint32_t port;
  uint32_t max_users;
  uint32_t max_idle_minutes;
  uint32_t server_mode;
  IQCallBack* host;
} NetClientServerExParams;

/* The command codes. */
enum NetClientCommand {
  NETCLIENT_LOGIN_DVR = 0,
  NETCLIENT_GET_POOLED_LINK = 1,
  NETCLIENT_RECONNECT = 2,
  NETCLIENT_RELEASE_POOLED_LINK = 3,
  NETCLIENT_IS_READY = 4,
  NETCLIENT_GET_PEER_VERSION = 5,
  NETCLIENT_SET_OWNER = 7,
  NETCLIENT_LOGIN_NVR = 8,
  NETCLIENT_GET_POOLED_LINK2 = 11,
  NETCLIENT_GET_SERVER_TIME = 12,
  NETCLIENT_GET_POOLED_LINK3 = 13,
  NETCLIENT_CREATE_SERVER = 15,
  NETCLIENT_RESERVED16 = 16,
  NETCLIENT_LOGIN_POOLED = 17,
  NETCLIENT_IS_SERVER_DAYLIGHT_TIME = 18,
  NETCLIENT_GET_LINK_INFO = 19,
  NETCLIENT_RELEASE_ALL = 20,
  NETCLIENT_LOGIN_DVR_EX = 21,
  NETCLIENT_GET_MISSING_CODECS = 22,
  NETCLIENT_SET_OWNER_EX = 23,
  NETCLIENT_CREATE_SERVER_EX = 24,
  NETCLIENT_COMMAND_COUNT = 25
};

/* 0 for a null context or a code outside 0..24, else the command's result. */
QDLQL_API uint32_t QenNetClient_Command2(int32_t code, NetClientContext* context, void* parameters);
QDLQL_API uint32_t QenNetClient_Command(int32_t code, NetClientContext* context);

#ifdef __cplusplus
}
#endif

#endif /* QDLQL_CLIENT_H */
