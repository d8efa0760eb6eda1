/* QDLQLServer: the remote-playback server library of the recorder suite and its
 * client side. This is the one public header: the C exports a host calls and the
 * callback interfaces a host implements.
 *
 * Conventions: plain C calls (the Windows calling convention has no meaning here);
 * every export returns a 32-bit result unless stated otherwise; no exception ever
 * leaves an export. Contexts and parameter blocks between host and library use
 * native pointer width; nothing that crosses a network link is a pointer.
 */
#ifndef QDLQLSERVER_H_
#define QDLQLSERVER_H_

#include <stdint.h>

#if defined(QDLQL_BUILDING_LIBRARY)
#define QDLQL_API __attribute__((visibility("default")))
#else
#define QDLQL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Exports are added here by subsystem as they are built. */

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

/* Starts a server on `port` with the host's callback object (may be null) in
 * recorder mode (storage_mode 0) or storage mode (1). Start uses the host's older
 * account check (IQCallBack::CheckAccount), Start2 the newer one
 * (IQCallBack2::CheckAccount2). Null on any failure: another server of the same
 * mode (and port, in storage mode) runs for this user, the port cannot be bound,
 * out of memory; nothing is left behind. */
QDLQL_API QDServer* QenLanPlaydexServer_Start(IQCallBack* host, int32_t storage_mode, uint32_t port);
QDLQL_API QDServer* QenLanPlaydexServer_Start2(IQCallBack* host, int32_t storage_mode, uint32_t port);

/* Takes the server out of *server, clears the variable and stops and deletes the
 * server. A null pointer, a variable holding null, or a value that is not a
 * running server of this library does nothing (the variable is cleared all the same
 * when it held a value). */
QDLQL_API void QenLanPlaydexServer_Stop(QDServer** server);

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

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* QDLQLSERVER_H_ */
