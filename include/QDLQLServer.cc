// The C exports of libQDLQLServer.so. Each export is a thin shell: it catches
// every exception at the boundary and forwards to the subsystem that owns it.
#define QDLQL_BUILDING_LIBRARY 1
#include "QDLQLServer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/ui/qt_dialogs.h"
#include "core/app_folders.h"
#include "core/companion_bindings.h"
#include "core/qd_lqlserver_app.h"
#include "platform/logger.h"
#include "platform/profile.h"
#include "platform/wipe.h"
#include "server/start_report.h"

namespace {

// Copies text into a caller's buffer: nothing for a null buffer or a size below 1,
// else at most size - 1 characters and a terminator.
void CopyOut(char* buffer, int32_t size, const std::string& text) {
  // This test has to come first: with a size of 0 the unsigned subtraction below would wrap to a
  // huge limit.
  if (buffer == nullptr || size < 1) return;
  // For size 5 and "abcdef", n is min(6, 4) = 4: "abcd" is copied and the terminator lands at
  // index 4, the buffer's last byte. The cut counts bytes, so it can split a multi-byte character.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void WipeText(std::string& text) { plat::WipeString(&text); }

constexpr bool SameText(const char* a, const char* b) {
  // Equality is tested first, so checking the end of a alone is enough: both texts end together
  // there. The single return expression keeps this usable in a C++11 constant expression.
  return *a == *b && (*a == '\0' || SameText(a + 1, b + 1));
}
#ifdef QDLQL_PROJECT_VERSION
static_assert(SameText(QDLQL_VERSION_STRING, QDLQL_PROJECT_VERSION),
              "the header's version is the project's version");
#endif

bool ValidLevel(int32_t level) { return level >= QDLQL_LOG_ERROR && level <= QDLQL_LOG_DEBUG; }

// Reads the source pointer once, so the null test and the call use the same value. With a null
// client or no source it answers false and leaves out untouched.
bool ClientDetails(const QDClient* client, ClientLinkDetails* out) {
  const ClientLinkDetailsSource source = GetClientLinkDetailsSource();
  return client != nullptr && source != nullptr && source(client, out);
}

}  // namespace

extern "C" {

QDLQL_API void QenLQSvr_Initial(void) {
  try {
    CallQenDBMan_Initial();
  } catch (...) {
  }
}

QDLQL_API void QenLQSvr_UnInit(void) {
  try {
    CallQenDBMan_UnInit();
  } catch (...) {
  }
}

QDLQL_API uint32_t QenLQSvr_GetVersion(void) { return QDLQL_VERSION; }

QDLQL_API const char* QenLQSvr_GetVersionString(void) { return QDLQL_VERSION_STRING; }

QDLQL_API void QenLQSvr_SetLogHandler(QenLQSvr_LogHandler handler, void* context) {
  plat::SetLogHandler(handler, context);
}

QDLQL_API QDLQL_BOOL QenLQSvr_SetLogLevel(int32_t level) {
  // An out-of-range level is refused here, while QenLQSvr_Log clamps it.
  if (!ValidLevel(level)) return QDLQL_FALSE;
  plat::SetLogLevel(static_cast<plat::LogLevel>(level));
  return QDLQL_TRUE;
}

QDLQL_API void QenLQSvr_Log(int32_t level, const char* text) {
  if (text == nullptr) return;
  try {
    // Level 0 becomes 3, 9 becomes 7 and 5 stays, so the cast below only sees values from 3 to 7.
    const int32_t clamped = level < QDLQL_LOG_ERROR ? QDLQL_LOG_ERROR : level > QDLQL_LOG_DEBUG ? QDLQL_LOG_DEBUG : level;
    plat::LogEventText(static_cast<plat::LogLevel>(clamped), text);
  } catch (...) {
  }
}

QDLQL_API int32_t QenLQSvr_PreTranslateMessage(void* msg) {
  try {
    return theApp != nullptr ? theApp->PreTranslateMessage(msg) : 0;
  } catch (...) {
    return 0;
  }
}

QDLQL_API QDServer* QenLanPlaydexServer_Start(IQCallBack* host, int32_t storage_mode, uint32_t port) {
  try {
    // The leading 0 is the only difference from Start2, which passes 1.
    return CreateLanServer(0, host, storage_mode, port, 0, 0, 0);
  } catch (...) {
    // Leaves a reason behind for QenLanPlaydexServer_GetLastError, since the caller only sees
    // null.
    SetStartError(StartError::kInternal, "out of memory");
    return nullptr;
  }
}

QDLQL_API QDServer* QenLanPlaydexServer_Start2(IQCallBack* host, int32_t storage_mode, uint32_t port) {
  try {
    return CreateLanServer(1, host, storage_mode, port, 0, 0, 0);
  } catch (...) {
    SetStartError(StartError::kInternal, "out of memory");
    return nullptr;
  }
}

QDLQL_API void QenLanPlaydexServer_Stop(QDServer** server) {
  if (server == nullptr) return;
  // The host's variable is cleared before the stop begins, so it is null even if StopLanServer
  // throws.
  QDServer* taken = *server;
  *server = nullptr;
  try {
    StopLanServer(taken);
  } catch (...) {
  }
}

QDLQL_API int32_t QenLanPlaydexServer_GetLastError(char* text, int32_t size) {
  try {
    std::string reason;
    const StartError code = LastStartError(&reason);
    // The text is optional: a host that passes null still gets the code.
    if (text != nullptr && size >= 1) CopyOut(text, size, reason);
    return static_cast<int32_t>(code);
  } catch (...) {
    return static_cast<int32_t>(StartError::kInternal);
  }
}

QDLQL_API int32_t QenLanPlaydexServer_SetListenAddresses(const char* addresses) {
  try {
    return SetListenAddresses(addresses != nullptr ? addresses : "") ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

QDLQL_API int32_t QenLanPlaydexServer_DoModal(uint32_t /*unused*/) { return 2; }

QDLQL_API void QenLanPlaydexClient_GetIPAndPort(QDClient* client, uint32_t* port, char* buffer, int32_t size) {
  try {
    ClientLinkDetails details;
    // On failure the port and the buffer keep what the caller had in them, so the caller should
    // initialise both.
    if (!ClientDetails(client, &details)) return;
    CopyOut(buffer, size, details.host);
    if (port != nullptr) *port = details.port;
    // The details carry the password even though this export does not hand it out, so it is wiped
    // before the string is freed.
    WipeText(details.password);
  } catch (...) {
  }
}

QDLQL_API void QenLanPlaydexClient_GetIDAndPWD(QDClient* client, char* user, int32_t user_size, char* password,
                                               int32_t password_size) {
  try {
    ClientLinkDetails details;
    if (!ClientDetails(client, &details)) return;
    CopyOut(user, user_size, details.user);
    // Each buffer is checked on its own: a null user buffer does not stop the password from being
    // copied.
    CopyOut(password, password_size, details.password);
    WipeText(details.password);
  } catch (...) {
  }
}

QDLQL_API void QenLanPlaydexClient_GetComputerName(QDClient* client, char* buffer, int32_t size) {
  try {
    if (buffer == nullptr || size < 1) return;
    if (client != nullptr) {
      ClientLinkDetails details;
      if (ClientDetails(client, &details)) CopyOut(buffer, size, details.computer_name);
      WipeText(details.password);
      // A client never falls through to the profile lookup, so failed details leave the buffer
      // unchanged instead of giving this machine's location.
      return;
    }
    // The file name is appended without a separator, so the folder text must already end with one.
    std::string location = plat::GetProfileString(g_strWindowsFolder + "QenMulti.ini", "General", "Location", "");
    if (location.size() > 259) location.resize(259);  // the 260-byte read of the original
    CopyOut(buffer, size, location);
  } catch (...) {
  }
}

QDLQL_API void* QenConnectingDlg_Show(void* parent) {
  try {
    // The cast from void* does not adjust the address, so the host must pass a pointer converted
    // from QWidget* itself.
    return qdui::ConnectingDlgShow(static_cast<QWidget*>(parent));
  } catch (...) {
    return nullptr;
  }
}

QDLQL_API void QenConnectingDlg_Hide(void** dialog) {
  try {
    // The address of the host's own variable is passed on, which lets the dialog code clear it.
    qdui::ConnectingDlgHide(reinterpret_cast<QWidget**>(dialog));
  } catch (...) {
  }
}

QDLQL_API int32_t QenConnectingDlg_DoModal(void* parent) {
  try {
    return qdui::ConnectingDlgDoModal(static_cast<QWidget*>(parent));
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
