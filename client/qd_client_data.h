// What a host gives to make a recorder client link (QDClientParams), what a link
// reports about itself (QDClientInfo), the result of every login (LoginStatus)
// and QDClientData, the holder that makes, connects and logs in one QDClient.
#pragma once

#include <string>

#include "core/qd_types.h"

class IQCallBack;
class QDClient;

// The result of QDClient::Login, of QDClientData and of the login commands.
enum LoginStatus : i32 {
  kLoginOk = 0,              // logged in
  kLoginConnectFailed = 1,   // cannot connect (or the server never answered the handshake)
  kLoginRefused = 2,         // the server refused the account
  kLoginUserLimit = 3,       // the server has too many users
  kLoginVersionTooOld = 4,   // the server's protocol version is too old
  kLoginCodecMissing = 5,    // logged in, but the server records with codecs not installed here
};

// The text key of the dialogs for a status ("IDS_CONNECT_FAIL", ...), empty for 0.
const char* LoginStatusTextKey(i32 status);
// A one-line English explanation of a status, for programs without the dialogs.
const char* LoginStatusMessage(i32 status);
// A status of a local road (storage helper) as the rest of the system knows it:
// 0 to 4 stay, anything else is a refusal (2).
i32 NormalizeLocalLoginStatus(i32 status);

// The host's answer to "keep waiting?" when a request has had no answer for the
// reply time-out. The original posted a window message; here the host gives an
// object. Ask posts the question and returns at once; the host answers later,
// from any thread, with QDClient::AnswerTimeout. The object is not owned; it
// must outlive every link it is given to.
class QDClientTimeoutWindow {
 public:
  virtual ~QDClientTimeoutWindow() = default;
  // Whether the window still exists (a gone window means "give up").
  virtual bool IsWindow() = 0;
  // Whether a question of this link is still waiting in the window's queue.
  virtual bool HasPendingQuestion(QDClient* /*client*/) { return false; }
  // Posts the question for `client`; false when it could not be posted.
  virtual bool Ask(QDClient* client) = 0;
};

// The connection parameters of a link. Texts are zero-terminated and may be
// null (= none); they are copied by the link and need only live during the
// call that takes the block. The login commands use prefixes of this block.
struct QDClientParams {
  u32 force_new = 0;                 // 1: the pool makes a new link even when one matches
  u32 port = 5552;                   // the server's TCP port
  const char* host = nullptr;        // the server address (dotted or a name)
  const char* user = nullptr;
  const char* password = nullptr;    // never logged, never shown
  u32 local_target = 0;              // non-zero: the local storage helper process
  const char* extra_id = nullptr;    // third login word; non-empty asks for a session id
  u32 user_key = 0;                  // non-zero: the user text is a web-camera user key
  u32 user_id = 0;                   // its low byte travels in the login request
  u32 callback_level = 0;            // the link's host mode
  const char* codec_folder = nullptr;  // where the codec libraries of this machine are
  IQCallBack* callback_owner = nullptr;  // told when the link goes down; not owned
  QDClientTimeoutWindow* notify_window = nullptr;  // answers the time-out question; not owned
};

// What QDClient::GetInfo reports. Texts are cut to 259 characters and always
// terminated.
struct QDClientInfo {
  u32 local_target = 0;
  u32 user_key = 0;
  u32 port = 0;
  u32 user_id = 0;
  char host[260] = {};
  char user[260] = {};
  char password[260] = {};
  char extra_id[260] = {};
};
static_assert(sizeof(QDClientInfo) == 16 + 4 * 260, "QDClientInfo: four words and four texts");

struct QDClientOptions;

// Makes a QDClient, connects and logs it in, and keeps the outcome.
//
// Ownership: a successful holder points to its client but does not own it: the
// link pool (or whoever keeps the holder) deletes the client, with
// DeleteClient() or `delete client()`. A holder is moved, never copied (two
// holders of one pointer would let one delete what the other still uses); the
// source of a move is left empty. After a failure the client is already
// deleted and the pointer is null.
class QDClientData {
 public:
  QDClientData() = default;
  // Status 1 and not connected; then the client is made and connected. When
  // that works, status := its login; on 0 or 5 the holder is connected and,
  // with codecs missing here, the status becomes 5. Any other outcome deletes
  // the client (the status tells why).
  explicit QDClientData(const QDClientParams& params);
  QDClientData(const QDClientParams& params, const QDClientOptions& options);
  virtual ~QDClientData() = default;
  QDClientData(const QDClientData&) = delete;
  QDClientData& operator=(const QDClientData&) = delete;
  QDClientData(QDClientData&& other) noexcept;
  QDClientData& operator=(QDClientData&& other) noexcept;

  i32 status() const { return status_; }
  u32 connected() const { return connected_; }
  QDClient* client() const { return client_; }
  // Why the last login failed, in words (never holds a password); empty after
  // a success.
  const std::string& note() const { return note_; }
  // Deletes the client (when there is one) and clears the holder.
  void DeleteClient();

 private:
  void Make(const QDClientParams& params, const QDClientOptions& options);

  i32 status_ = kLoginConnectFailed;
  u32 connected_ = 0;
  QDClient* client_ = nullptr;  // not owned (see the class comment)
  std::string note_;
};
