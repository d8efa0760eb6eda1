/* QDLQLServer: the remote-playback server library of the recorder suite and its
 * client side. This is the one public header: the C exports a host calls and the
 * callback interfaces a host implements.
 *
 * Conventions: plain C calls (the Windows calling convention has no meaning here);
 * every export returns a 32-bit result unless stated otherwise; no exception ever
 * leaves an export. Contexts and parameter blocks between host and library use
 * native pointer width; nothing that crosses a network link is a pointer.
 *
 * Languages: the exports can be called from C or C++. The callback interfaces
 * are C++ classes: a host that serves logins or receives streams implements them
 * in C++ (C++11 or later; the header needs nothing newer).
 *
 * Texts: every text argument is zero-terminated. A text the host passes in needs
 * to live only during the call (the library copies what it keeps); a text the
 * library passes to a callback is valid only during that call (copy it to keep
 * it). Both are bytes as they came, not checked to be UTF-8, and texts that come
 * from a peer (peer addresses aside) are the peer's: escape them before logging
 * or showing them.
 *
 * Loading and unloading: loading libQDLQLServer.so loads its companion modules
 * QdCrypto.so and QdDBMan.so from the program folder (the library's own folder;
 * a missing one leaves out what needs it), calls QdDBMan's start-up, and starts
 * the transport (NetWeave.so, a needed library): 4 network threads
 * ("qdlql-net0" to "qdlql-net3") that move the links' bytes and run their
 * callbacks (the "transport callback threads" below), a thread that accepts and
 * connects ("qdlql-netctl") and one that lends a helper thread ("qdlql-nethelp")
 * to a network thread whose callback has blocked for a few milliseconds
 * ("qdlql-netsup"), so a slow host callback holds only its own link. Each running server adds
 * its worker ("qdlql-server") and key-making threads ("qdlql-keys"), each client
 * link a thread ("qdlql-client"). Unloading the library (or the end of the
 * process) stops every server still running, releases the pooled client links,
 * stops the transport and joins its threads, and unloads the companion modules.
 * Do not unload it from one of its own callbacks.
 */
#ifndef QDLQLSERVER_H_
#define QDLQLSERVER_H_

#include <stdint.h>

/* The version of this header: major, minor and patch, as a number
 * (major * 10000 + minor * 100 + patch) and as text. QenLQSvr_GetVersion tells
 * the version of the library actually loaded. */
#define QDLQL_VERSION_MAJOR 0
#define QDLQL_VERSION_MINOR 1
#define QDLQL_VERSION_PATCH 0
#define QDLQL_VERSION_STRING "0.1"
#define QDLQL_VERSION (QDLQL_VERSION_MAJOR * 10000 + QDLQL_VERSION_MINOR * 100 + QDLQL_VERSION_PATCH)

/* The 32-bit result type of the exports and interfaces: 0 false, non-zero true.
 * The header declares everything with QDLQL_BOOL. It also gives the names BOOL,
 * TRUE and FALSE, each unless it is already a macro; a host whose other headers
 * declare BOOL themselves (a typedef, which a header cannot detect) defines
 * QDLQL_NO_BOOL before including this one and writes QDLQL_BOOL, QDLQL_TRUE and
 * QDLQL_FALSE. */
typedef int32_t QDLQL_BOOL;
#define QDLQL_TRUE 1
#define QDLQL_FALSE 0
#if !defined(QDLQL_NO_BOOL) && !defined(BOOL)
typedef QDLQL_BOOL BOOL;
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Everything the library exports is marked; the rest of it is hidden. The
 * interface classes are marked too, so that their type information is one and
 * the same in the library and in the host. */
#define QDLQL_API __attribute__((visibility("default")))

/* ------------------------------------------------------------------------------
 * Host callback interfaces (C++ only).
 *
 * The host program and the library call each other back through one family of
 * interfaces; each version adds slots to the one before:
 *   IQCallBack (slots 1-11) < IQCallBack2 (12-14) < IQCallBack_8325 (15-16)
 *   < IQCallBack_8400 (17-26) < IQCallBack_8500 (27).
 * Every slot has a default, so a host derives from the newest class it knows and
 * overrides what it needs. The defaults never grant anything: links are
 * accepted, account checks answer 0 but leave every right clear, so no link
 * logs in with rights until the host fills them.
 *
 * Lifetime: the library never deletes a callback object. A host object given to
 * a server must outlive that server (until QenLanPlaydexServer_Stop returns); a
 * callback object given with a streamed command must stay valid until its
 * stream has ended or its link is closed.
 *
 * Streamed replies: what a callback object given with a streamed command (AVI
 * frames and playbacks, audio blocks, file downloads) may rely on.
 *   - The server never sees the object: the request carries a 32-bit token of
 *     the link, and an answer reaches only an object registered on that link
 *     under the token it echoes. Each streamed command registers one use.
 *   - A use ends with the answer that ends its stream (the last frame of a
 *     list or playback, the last piece of a download, the one answer of an
 *     audio request), when the command's handle is closed (NETAVI_CLOSE,
 *     NETWAVE_CLOSE) and when the link goes down or is deleted. The object's
 *     registration ends with its last use; answers that arrive later are
 *     dropped, never delivered.
 *   - Once the call that ends a registration has returned (the close command,
 *     the link's release or deletion), no delivery to the object is running or
 *     will run: the host may free it. From inside its own delivery the object
 *     may end its stream, but not free itself.
 *   - Every length of an answer is checked against the message before a
 *     checksum or a call; a data pointer handed over lies inside the message
 *     and is valid only during the call.
 *   - With a callback level of 2 or more and an owner (IQCallBack_8325), the
 *     owner is asked before each frame or audio delivery; an owner of an older
 *     class cannot answer and the answer is dropped.
 *   - Deliveries run on the link's own thread in arrival order, audio blocks on
 *     a transport thread: an object serving both may be called from two
 *     threads at once. OnAudioDataEx gets 0 as its last argument (the block's time
 *     does not fit a 32-bit value on a 64-bit host).
 *
 * Threads: each method below says the thread it is called on. The server never
 * holds its lock while it calls the host, but the link or request in hand waits
 * for the answer: answer promptly, and never stop the server or unload the
 * library from inside a callback. A host object must be callable from several
 * of these threads at once.
 *
 * Logins and the account check. A client's login reaches the host as account
 * checks on one block (a UserBlock for CheckAccount2, servers started with
 * QenLanPlaydexServer_Start2; a UserRecord204 for CheckAccount, servers started
 * with QenLanPlaydexServer_Start), asked in this order on the server's worker
 * thread:
 *   - an ordinary login: code 11, then, when 11 answered 0, code 3 on the same
 *     block. The rights the host wrote at code 11 decide: the link logs in only
 *     when the rights word has 0x0100 (the login right) set;
 *   - a login with account option 5: code 5 alone; the link logs in only when
 *     the rights word has 0x0010 set.
 * The answer 0 accepts the account (the host then fills the rights word, the
 * further right words and the camera masks); any non-zero answer refuses the
 * login, and code 3 is not asked after a refused 11. A refusal, or rights
 * without the login right, is a failed login: the link stays logged out, and
 * the failure is logged and counted against the link and the peer's address
 * ([Security] MaxLoginFailures, MaxPeerLoginFailures of "QenLan.ini").
 * The block holds the user name and the password IN CLEAR (zero-terminated, at
 * most 32 bytes each, copied from what the client sent, not checked to be
 * UTF-8). The host compares the password and must not log, keep or show it; it
 * wipes every copy it made (the server wipes the block's password when the
 * checks are done, and clears it in the login reply and in OnLinkClosed). An
 * exception that leaves a check refuses the login. A server on the user limit
 * refuses a login after the host accepted it.
 * ---------------------------------------------------------------------------- */
#ifdef __cplusplus

#include <stddef.h>

class QDBasicClient; /* an outgoing client link */

/* UserBlock: the 236-byte block of one logged-in user. The login fills it, it
 * travels in the login reply (password field zero-filled) and the host's
 * account check (IQCallBack2::CheckAccount2) reads and fills it. Camera n
 * (1..64) of a mask is word (n - 1) / 16, bit (n - 1) % 16. */
struct UserBlock {
  char user_name[33];      /*   0: zero-terminated */
  char password[33];       /*  33: zero-terminated */
  uint16_t camera_mask0[4];/*  66 */
  uint16_t rights;         /*  74: 0x0100 ordinary login valid; 0x0010 option-5 login valid */
  uint16_t camera_mask1[4];/*  76 */
  uint16_t rights84;       /*  84: further right word (0xFFFF for storage-system users) */
  uint8_t spare86[20];     /*  86: not interpreted by the server */
  uint16_t rights106;      /* 106: further right word */
  uint8_t rights108[128];  /* 108: further rights, the host's own */
};
static_assert(sizeof(UserBlock) == 236, "UserBlock is 236 bytes");
static_assert(offsetof(UserBlock, password) == 33, "password at 33");
static_assert(offsetof(UserBlock, camera_mask0) == 66, "camera mask 0 at 66");
static_assert(offsetof(UserBlock, rights) == 74, "rights word at 74");
static_assert(offsetof(UserBlock, camera_mask1) == 76, "camera mask 1 at 76");
static_assert(offsetof(UserBlock, rights84) == 84, "word at 84");
static_assert(offsetof(UserBlock, spare86) == 86, "spare at 86");
static_assert(offsetof(UserBlock, rights106) == 106, "word at 106");
static_assert(offsetof(UserBlock, rights108) == 108, "rights at 108");

/* UserRecord204: the older 204-byte account record of IQCallBack::CheckAccount;
 * its masks hold cameras 1 to 16 only. */
struct UserRecord204 {
  char user_name[33];     /*   0 */
  char password[33];      /*  33 */
  uint16_t camera_mask0;  /*  66: UserBlock 66 (first word) */
  uint16_t rights;        /*  68: UserBlock 74 */
  uint16_t camera_mask1;  /*  70: UserBlock 76 (first word) */
  uint16_t rights72;      /*  72: UserBlock 84 */
  uint16_t rights74;      /*  74: UserBlock 106 */
  uint8_t rights76[128];  /*  76: UserBlock 108 */
};
static_assert(sizeof(UserRecord204) == 204, "UserRecord204 is 204 bytes");
static_assert(offsetof(UserRecord204, camera_mask0) == 66, "mask 0 at 66");
static_assert(offsetof(UserRecord204, rights) == 68, "rights word at 68");
static_assert(offsetof(UserRecord204, rights76) == 76, "rights at 76");

/* VCallBackArgs: the argument record of IQCallBack2::OnFrameRecord, zeroed
 * before it is filled. It never leaves the process, so its pointers have native
 * width: 52 bytes on a 32-bit build (the original layout), 64 bytes on 64-bit
 * Linux:
 *   offset 32-bit / 64-bit
 *    0 /  0  u32 a1          12 / 12  u32 a4
 *    4 /  4  u32 a2          16 / 16  u32 length of the first data part
 *    8 /  8  u32 a3          20 / 20  u32 length of the second part (0 = none)
 *   24 / 24  pointer: first data part
 *   28 / 32  pointer: second data part (null = none)
 *   32 / 40  pointer: a 16-byte value of the reply
 *   36 / 48  16 bytes: a copy of another 16-byte value of the reply
 * The pointers are valid only during the call. */
struct VCallBackArgs {
  uint32_t a1;
  uint32_t a2;
  uint32_t a3;
  uint32_t a4;
  uint32_t length1;
  uint32_t length2;
  const void* data1;
  const void* data2;
  const void* value_ptr;
  uint8_t value_copy[16];
};
static_assert(offsetof(VCallBackArgs, length1) == 16, "first length at 16");
static_assert(offsetof(VCallBackArgs, data1) == 24, "first data pointer at 24");
static_assert(offsetof(VCallBackArgs, data2) == 24 + sizeof(void*), "second data pointer");
static_assert(offsetof(VCallBackArgs, value_ptr) == 24 + 2 * sizeof(void*), "value pointer");
static_assert(offsetof(VCallBackArgs, value_copy) == 24 + 3 * sizeof(void*), "value copy");
static_assert(sizeof(VCallBackArgs) == 24 + 3 * sizeof(void*) + 16,
              "52 bytes with 32-bit pointers, 64 with 64-bit ones");

/* The first interface: accept filter, notices, account check (old record) and
 * the stream deliveries of the oldest clients. Values are 32-bit unless a
 * pointer is named. */
class QDLQL_API IQCallBack {
 public:
  virtual ~IQCallBack() {}
  /* A new link from `peer` ("a.b.c.d:port"); FALSE refuses it (the link is
   * closed at once). Called on a transport callback thread, before the link
   * counts against any limit. */
  virtual QDLQL_BOOL AcceptLink(const char* /*peer*/) { return QDLQL_TRUE; }
  /* Slot 2: nothing in this system calls it. */
  virtual void Reserved2(uint32_t /*value*/) {}
  /* An outgoing client link went down while it was not closing itself. Called
   * on the link's own transport callback thread: the client may not be deleted
   * from inside it (that ends the process with a message); delete it later,
   * from another thread. */
  virtual void OnClientLinkDown(QDBasicClient* /*client*/) {}
  /* After every login the host checked: failed = the link did not log in.
   * Called on the server's worker thread; the user name is the peer's text. */
  virtual void OnLogin(const char* /*peer_address*/, const char* /*user_name*/, QDLQL_BOOL /*failed*/) {}
  /* A link that had logged in was closed; `user` is its block with the
   * password cleared, valid during the call. Called on a transport callback
   * thread (or the thread that stops the server). */
  virtual void OnLinkClosed(const char* /*peer_address*/, UserBlock* /*user*/) {}
  /* Account check with the old record (servers started with
   * QenLanPlaydexServer_Start): codes and answers as described above, on the
   * server's worker thread; the host fills the rights word and masks. The
   * default accepts with no rights, so nobody logs in. */
  virtual uint16_t CheckAccount(uint32_t /*code*/, UserRecord204* /*record*/) { return 0; }
  /* One streamed frame, on the client link's thread. From IQCallBack2 on it
   * fills a VCallBackArgs and calls OnFrameRecord. value1 points to a 16-byte
   * value that is copied; value2 is passed on as a pointer. */
  virtual uint32_t OnFrameData(uint32_t /*a1*/, uint32_t /*a2*/, uint32_t /*a3*/, uint32_t /*a4*/,
                               const void* /*data*/, uint32_t /*length*/, const void* /*value1*/,
                               const void* /*value2*/) {
    return 0;
  }
  /* One piece of streamed audio, on a transport callback thread; reaches
   * OnAudioDataEx with two zeros. */
  virtual void OnAudioData(const void* data, uint32_t a2, const void* value, uint32_t a4) {
    OnAudioDataEx(data, a2, value, a4, 0, 0);
  }
  virtual void OnAudioDataEx(const void* /*data*/, uint32_t /*a2*/, const void* /*value*/,
                             uint32_t /*a4*/, uint32_t /*a5*/, uint32_t /*a6*/) {}
  /* A streamed text (file streams), on the client link's thread; the text is
   * the server's, valid during the call. */
  virtual void OnFileText(uint32_t /*a1*/, const char* /*text*/, uint32_t /*a3*/, uint32_t /*a4*/,
                          uint32_t /*a5*/) {}
  /* A database of `channel` is opened with a query; `query` (null, or the
   * request's time, valid during the call) comes from the peer. Called on the
   * server's worker thread when a client opens a camera's event database with
   * a refresh; TRUE says the host brought the database up to date, and the
   * server reads it again before it answers. */
  virtual QDLQL_BOOL OnDbOpen(uint32_t /*channel*/, void* /*query*/) { return QDLQL_FALSE; }
};

/* Adds the frame record, the account check on the whole UserBlock and the
 * object-index records. */
class QDLQL_API IQCallBack2 : public IQCallBack {
 public:
  ~IQCallBack2() override {}
  uint32_t OnFrameData(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, const void* data,
                       uint32_t length, const void* value1, const void* value2) override {
    VCallBackArgs args = {};
    args.a1 = a1;
    args.a2 = a2;
    args.a3 = a3;
    args.a4 = a4;
    args.length1 = length;
    args.length2 = 0;
    args.data1 = data;
    args.data2 = nullptr;
    args.value_ptr = value2;
    if (value1 != nullptr) {
      const uint8_t* from = static_cast<const uint8_t*>(value1);
      for (int i = 0; i < 16; ++i) args.value_copy[i] = from[i];
    }
    return OnFrameRecord(&args);
  }
  /* One streamed frame as a record, on the client link's thread; valid only
   * during the call. */
  virtual uint32_t OnFrameRecord(VCallBackArgs* /*args*/) { return 0; }
  /* Account check on the whole block (servers started with
   * QenLanPlaydexServer_Start2): codes and answers as described above, on the
   * server's worker thread; `size` is 236. The default accepts with no rights,
   * so nobody logs in. */
  virtual uint16_t CheckAccount2(uint32_t /*code*/, UserBlock* /*user*/, uint32_t /*size*/) {
    return 0;
  }
  /* One streamed object-index record, on the client link's thread. */
  virtual void OnObjIdxRecord(const void* /*value1*/, const void* /*value2*/, const void* /*data*/,
                              uint32_t /*length*/) {}
};

/* Adds the registration test of stream callback objects. */
class QDLQL_API IQCallBack_8325 : public IQCallBack2 {
 public:
  ~IQCallBack_8325() override {}
  /* Asked by a client link before each delivery to `callback` (kind 0 frame
   * data, 1 audio data), on the thread of that delivery; FALSE drops the
   * reply. */
  virtual QDLQL_BOOL IsCallbackRegistered(uint32_t /*kind*/, IQCallBack* /*callback*/) { return QDLQL_TRUE; }
  /* Slot 16: nothing in this system calls it. */
  virtual void Reserved16(uint32_t /*a1*/, uint32_t /*a2*/, uint32_t /*a3*/, uint32_t /*a4*/) {}
};

/* Adds the results of log-database queries, a list and a record form per log
 * kind; `result` points to the reader's result block, valid during the call.
 * Called on the log reader's thread. */
class QDLQL_API IQCallBack_8400 : public IQCallBack_8325 {
 public:
  ~IQCallBack_8400() override {}
  virtual void OnMonitorLogList(const void* /*result*/) {}
  virtual void OnMonitorLogRecord(const void* /*result*/) {}
  virtual void OnSystemLogList(const void* /*result*/) {}
  virtual void OnSystemLogRecord(const void* /*result*/) {}
  virtual void OnCounterLogList(const void* /*result*/) {}
  virtual void OnCounterLogRecord(const void* /*result*/) {}
  virtual void OnLoginLogList(const void* /*result*/) {}
  virtual void OnLoginLogRecord(const void* /*result*/) {}
  virtual void OnPosLogList(const void* /*result*/) {}
  virtual void OnPosLogRecord(const void* /*result*/) {}
};

/* The newest interface; the server implements it to forward log results. */
class QDLQL_API IQCallBack_8500 : public IQCallBack_8400 {
 public:
  ~IQCallBack_8500() override {}
  /* Slot 27: nothing in this system calls it. */
  virtual uint32_t Reserved27(uint32_t /*value*/) { return 0; }
};

#endif /* __cplusplus */

#ifdef __cplusplus
extern "C" {
#endif

/* Exports are added here by subsystem as they are built. The client command
 * family (QenNetClient_Command2: the link pool, logins, link questions) is
 * declared in QDLQLClient.h. */

/* ---- Library and server life cycle, client link details -------------------------
 *
 * Ownership. A server returned by a Start export belongs to the library until the
 * host hands it to QenLanPlaydexServer_Stop; servers the host did not stop are
 * stopped when the library is unloaded. The host callback object is the host's: it
 * must stay valid until the server it was given to is stopped. */
#ifdef __cplusplus
class IQCallBack;
class QDServer;
class QDClient;
#else
typedef struct IQCallBack IQCallBack;
typedef struct QDServer QDServer;
typedef struct QDClient QDClient;
#endif

/* Calls the database manager's QenDBMan_Initial / QenDBMan_UnInit when the
 * database manager module is loaded; else nothing. */
QDLQL_API void QenLQSvr_Initial(void);
QDLQL_API void QenLQSvr_UnInit(void);

/* There is no message pump on Linux: answers 0 (not translated) whatever it gets. */
QDLQL_API int32_t QenLQSvr_PreTranslateMessage(void* msg);

/* ---- Version and log ---------------------------------------------------------
 *
 * The version of the loaded library, as QDLQL_VERSION and QDLQL_VERSION_STRING
 * (a text that lives as long as the library). A host built against another
 * header compares the major numbers. Callable from any thread. */
QDLQL_API uint32_t QenLQSvr_GetVersion(void);
QDLQL_API const char* QenLQSvr_GetVersionString(void);

/* The library's log. Lines have a level (the syslog priorities below) and one
 * line of text, in which every control character and byte that is not UTF-8 is
 * escaped and every text from a peer is quoted. By default lines of level info
 * and above go to stderr as
 *     2026-12-29T15:35:08.123+01:00 program[pid]: warning: text
 * and, when stderr is the journal's stream (JOURNAL_STREAM), as
 *     <4>warning: text
 * (journald adds the time and reads the priority). The environment chooses
 * otherwise: QDLQL_LOG=stderr|syslog|off (naming a target also turns debug lines
 * on) and QDLQL_LOG_LEVEL=error|warning|notice|info|debug.
 *
 * Lines an administrator's tools may match keep these forms:
 *     warning: login failed from ADDRESS port PORT: REASON[; user "NAME"]
 *     notice: login refused from ADDRESS port PORT: user limit of N reached; user "NAME"
 *     notice: link from ADDRESS port PORT refused: user limit of N reached
 *     warning: link from ADDRESS port PORT refused: N failed logins
 *     warning: link from ADDRESS port PORT dropped after N failed logins
 * (one "login failed" line per failed login: a fail2ban filter counts them).
 *
 * SetLogHandler hands every line at or above the level to the host instead:
 * handler(context, level, line) with the escaped text only (no time, name or
 * line end), valid during the call. It is called from any of the library's
 * threads, one line at a time under the log's lock: it must not call into the
 * library. A null handler gives the lines back to stderr; set it to null before
 * the handler's code or context goes away. SetLogLevel sets the least important
 * level written (FALSE, and nothing changes, for a value outside 3..7).
 * QenLQSvr_Log writes a host's own line through the same writer (a level below
 * 3 counts as 3, above 7 as 7; a null text writes nothing), so that host and
 * library make one log stream. */
#define QDLQL_LOG_ERROR 3
#define QDLQL_LOG_WARNING 4
#define QDLQL_LOG_NOTICE 5
#define QDLQL_LOG_INFO 6
#define QDLQL_LOG_DEBUG 7
typedef void (*QenLQSvr_LogHandler)(void* context, int32_t level, const char* line);
QDLQL_API void QenLQSvr_SetLogHandler(QenLQSvr_LogHandler handler, void* context);
QDLQL_API QDLQL_BOOL QenLQSvr_SetLogLevel(int32_t level);
QDLQL_API void QenLQSvr_Log(int32_t level, const char* text);

/* Starts a server on `port` with the host's callback object (may be null) in
 * recorder mode (storage_mode 0) or storage mode (1). Start uses the host's older
 * account check (IQCallBack::CheckAccount), Start2 the newer one
 * (IQCallBack2::CheckAccount2). Null on any failure: another server of the same
 * mode (and port, in storage mode) runs for this user, the port cannot be bound,
 * out of memory; nothing is left behind. Start, Start2 and Stop are called from
 * the host's own threads, never from inside a callback of the library (Stop
 * waits for the server's threads and callbacks to end). */
QDLQL_API QDServer* QenLanPlaydexServer_Start(IQCallBack* host, int32_t storage_mode, uint32_t port);
QDLQL_API QDServer* QenLanPlaydexServer_Start2(IQCallBack* host, int32_t storage_mode, uint32_t port);

/* Takes the server out of *server, clears the variable and stops and deletes the
 * server. A null pointer, a variable holding null, or a value that is not a
 * running server of this library does nothing (the variable is cleared all the same
 * when it held a value). */
QDLQL_API void QenLanPlaydexServer_Stop(QDServer** server);

/* ---- Start failures and listen addresses ----------------------------------------
 *
 * Why the last Start or Start2 made on the calling thread answered null: one of the
 * codes below is returned, and a text for a person (the address and the system's
 * reason, the pid of the holder of the instance lock, the missing module) is copied
 * into `text` when it is not null and size >= 1 (cut to size - 1 bytes and
 * terminated). QDLQL_START_OK (and an empty text) after a start that succeeded or
 * before any start. */
#define QDLQL_START_OK 0
#define QDLQL_START_BAD_ARGUMENT 1  /* port above 65535, or the server was shut down */
#define QDLQL_START_INSTANCE_HELD 2 /* another server of the mode (and port) runs for this user */
#define QDLQL_START_LISTEN_FAILED 3 /* the port or an address cannot be bound (in use, not local) */
#define QDLQL_START_MODULE_MISSING 4 /* a module the server needs is missing or not initialised */
#define QDLQL_START_INTERNAL 5     /* a thread could not start, or out of memory */
QDLQL_API int32_t QenLanPlaydexServer_GetLastError(char* text, int32_t size);

/* The local addresses servers started afterwards listen on: IP literals separated
 * by ',' ("127.0.0.1,::1", at most 8; an IPv6 address takes IPv6 links only), all
 * on the port given to Start. Null or "" restores the default: every IPv4 address,
 * or 127.0.0.1 for a storage-mode server. Servers already running keep theirs.
 * Returns 1, or 0 (and keeps the previous choice) when an entry is not an IP
 * literal or there are more than 8. Any thread. */
QDLQL_API int32_t QenLanPlaydexServer_SetListenAddresses(const char* addresses);

/* Answers 2 whatever it is given. */
QDLQL_API int32_t QenLanPlaydexServer_DoModal(uint32_t unused);

/* Client link details. Texts are copied only into a given buffer of size >= 1: a
 * shorter text whole with its terminator, a longer one cut to size - 1 characters
 * and terminated. A null client (GetIPAndPort, GetIDAndPWD) does nothing. */
QDLQL_API void QenLanPlaydexClient_GetIPAndPort(QDClient* client, uint32_t* port, char* buffer, int32_t size);
QDLQL_API void QenLanPlaydexClient_GetIDAndPWD(QDClient* client, char* user, int32_t user_size, char* password,
                                               int32_t password_size);
/* With a client: the peer's computer name. Without one: [General] "Location" of
 * "QenMulti.ini" in the Windows folder (empty when missing). */
QDLQL_API void QenLanPlaydexClient_GetComputerName(QDClient* client, char* buffer, int32_t size);

/* ---- The connecting dialog ------------------------------------------------------
 *
 * The small "please stand by" window with a looping animation, a Qt window. Call
 * these on the thread of the host's Qt application (QApplication); when the
 * process has none, the library makes one (kept until the process ends), and
 * without a display (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) nothing is
 * shown. `parent` is the host's QWidget* or null.
 *
 * Show: the dialog shown modelessly, or null when it cannot be made. The dialog
 * belongs to the library until the host hands its variable to Hide, which takes
 * it out of the variable, clears the variable, hides and deletes it (a value that
 * is not a dialog of this library is only cleared). DoModal runs the dialog modally
 * (Escape ends it) and answers its result, -1 when it cannot be shown. */
QDLQL_API void* QenConnectingDlg_Show(void* parent);
QDLQL_API void QenConnectingDlg_Hide(void** dialog);
QDLQL_API int32_t QenConnectingDlg_DoModal(void* parent);

/* ---- Command families --------------------------------------------------------
 *
 * Every operation on files, folder searches, recorded video and audio, event
 * databases, log databases, backup/delete/merge logs and miscellaneous queries is
 * a command of one family. `X_Command2(code, context, parameters)` runs the
 * handler of row `code` of the family's table: the remote handler when the
 * family's link word of the context is non-null (the command then goes to that
 * recorder over the client link), the local handler otherwise. It answers 0 for
 * a null context or a code outside 0..N-1 (negative codes included), else the
 * handler's result unchanged. `X_Command(code, context)` is the same with the
 * parameter block read right after the fixed context (at
 * sizeof(context)). A command with no handler for one side answers 0 there.
 *
 * Contexts belong to the caller; the dispatch neither allocates nor frees them.
 * Link and handle words have pointer width: the link is the client link object
 * (QDClient) of a remote recorder, null for this machine; the handle is, locally,
 * the address of the object an open command made, remotely the 32-bit handle
 * token the server answered (zero-extended). Open commands write the handle word,
 * close commands clear it. Spare words are kept for the callers' sake.
 *
 * Layouts on 64-bit Linux (byte offsets):
 *   NetFileContext      24 bytes: 0 link, 8 handle, 16 spare[2]                N = 17
 *   NetFindFileContext  24 bytes: 0 link, 8 handle, 16 spare, 20 pad            N = 4
 *   NetAviContext       24 bytes: 0 link, 8 handle, 16 open flags, 20 pad       N = 22
 *   NetWaveContext      24 bytes: 0 link, 8 handle, 16 spare, 20 pad            N = 6
 *   NetDbContext        32 bytes: 0 refresh-first flag, 4 database kind
 *                                 (NetDbKind), 8 link, 16 handle, 24 spare[2]   N = 37
 *   NetMdbContext       24 bytes: 0 spare (the server puts the parameter block
 *                                 size here), 4 pad, 8 link, 16 handle          N = 10
 *   NetLogContext       16 bytes: 0 owner (the window the log viewer is owned
 *                                 by), 8 link                                   N = 6
 *   NetOtherContext     16 bytes: 0 link, 8 spare, 12 pad                       N = 11
 * The selector is the link word in every family.
 *
 * Result arrays that commands hand to the caller are released with QenFreeArray
 * (type, address of the caller's pointer), which always clears the pointer:
 *   0, 1, 2, 5  plain heap blocks (0 u16 values, 1 u32 values, 5 a run of
 *               zero-terminated texts; 2 any other plain block)
 *   3           an array of day lists (U32List) made as one array
 *   4           an EventItemList
 *   6           a U32List (for instance recorded days yyyymmdd)
 *   7           a list of pointer values (NetPointerList)
 * A null pointer (or a null address) and an unknown type release nothing. */
#ifdef __cplusplus
class QDBasicClient;
#else
typedef struct QDBasicClient QDBasicClient;
#endif

typedef struct NetFileContext {
  QDBasicClient* link;
  uintptr_t handle;
  uint32_t spare[2];
} NetFileContext;

typedef struct NetFindFileContext {
  QDBasicClient* link;
  uintptr_t handle;
  uint32_t spare;
  uint32_t pad;
} NetFindFileContext;

typedef struct NetAviContext {
  QDBasicClient* link;
  uintptr_t handle;
  uint32_t open_flags; /* handed to the open commands */
  uint32_t pad;
} NetAviContext;

typedef struct NetWaveContext {
  QDBasicClient* link;
  uintptr_t handle;
  uint32_t spare;
  uint32_t pad;
} NetWaveContext;

typedef struct NetDbContext {
  uint32_t refresh_first; /* non-zero: refresh the database before the command */
  uint32_t kind;          /* NetDbKind */
  QDBasicClient* link;
  uintptr_t handle;
  uint32_t spare[2];
} NetDbContext;

/* The log-database family's parameter and result blocks: QDLQLNetMdb.h. */
typedef struct NetMdbContext {
  uint32_t spare;
  uint32_t pad;
  QDBasicClient* link;
  uintptr_t handle;
} NetMdbContext;

typedef struct NetLogContext {
  void* owner;
  QDBasicClient* link;
} NetLogContext;

typedef struct NetOtherContext {
  QDBasicClient* link;
  uint32_t spare;
  uint32_t pad;
} NetOtherContext;

/* The database kinds of NetDbContext::kind. */
enum NetDbKind {
  kNetDbEventFile = 0,        /* event database over a record file */
  kNetDbVideoServer = 1,      /* video-server database */
  kNetDbVideoServer3 = 3,     /* video-server database, second form */
  kNetDbStorageQuery = 99,    /* a storage-system query (remote only) */
  kNetDbPathList = 100,       /* event database over a list of media paths */
  kNetDbFolderScan = 101,     /* event database over a scan of media folders */
  kNetDbCloseOnly = 102,      /* not opened; accepted by the close command */
  kNetDbRecordingServer = 150,/* recording-server database on a storage system */
  kNetDbServerKind = 199      /* remote only: the kind of the server */
};

/* The type codes of QenFreeArray. */
enum FreeArrayType {
  kFreeArrayU16 = 0,
  kFreeArrayU32 = 1,
  kFreeArrayPlain = 2,
  kFreeArrayDayLists = 3,
  kFreeArrayEventItemList = 4,
  kFreeArrayTexts = 5,
  kFreeArrayU32List = 6,
  kFreeArrayPointerList = 7
};

QDLQL_API uint32_t QenNetFile_Command(int32_t code, NetFileContext* context);
QDLQL_API uint32_t QenNetFile_Command2(int32_t code, NetFileContext* context, void* parameters);
QDLQL_API uint32_t QenNetFindFile_Command(int32_t code, NetFindFileContext* context);
QDLQL_API uint32_t QenNetFindFile_Command2(int32_t code, NetFindFileContext* context, void* parameters);
QDLQL_API uint32_t QenNetAvi_Command(int32_t code, NetAviContext* context);
QDLQL_API uint32_t QenNetAvi_Command2(int32_t code, NetAviContext* context, void* parameters);
QDLQL_API uint32_t QenNetWave_Command(int32_t code, NetWaveContext* context);
QDLQL_API uint32_t QenNetWave_Command2(int32_t code, NetWaveContext* context, void* parameters);
QDLQL_API uint32_t QenNetDB_Command(int32_t code, NetDbContext* context);
QDLQL_API uint32_t QenNetDB_Command2(int32_t code, NetDbContext* context, void* parameters);
QDLQL_API uint32_t QenNetMDB_Command1(int32_t code, NetMdbContext* context);
QDLQL_API uint32_t QenNetMDB_Command2(int32_t code, NetMdbContext* context, void* parameters);
QDLQL_API uint32_t QenNetLog_Command(int32_t code, NetLogContext* context);
QDLQL_API uint32_t QenNetLog_Command2(int32_t code, NetLogContext* context, void* parameters);
QDLQL_API uint32_t QenNetOther_Command(int32_t code, NetOtherContext* context);
QDLQL_API uint32_t QenNetOther_Command2(int32_t code, NetOtherContext* context, void* parameters);

/* Releases what *pointer points to by its type (see above) and sets *pointer to
 * null. Nothing for a null `pointer`. */
QDLQL_API void QenFreeArray(uint32_t type, void** pointer);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* QDLQLSERVER_H_ */
