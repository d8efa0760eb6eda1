// QDClient: the outgoing link to another recorder's playback server. On top of
// QDBasicClient's send-and-wait it connects through the process-wide client
// transport, exchanges codec versions to learn the server's protocol version
// and kind, logs in with enciphered credentials and keeps the user block.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "QDLQLServer.h"
#include "client/qd_basic_client.h"
#include "client/qd_client_data.h"
#include "companions/QdCrypto/QdCrypto.h"
#include "core/qd_types.h"

// The key-pair cryptography the login uses (QdCrypto.so through the companion
// bindings by default; tests give their own). Results as in QdCrypto.h.
class ClientCrypto {
 public:
  virtual ~ClientCrypto() = default;
  virtual u32 Init(u32 role, u32 reserved) = 0;
  virtual void Uninit(u32 context) = 0;
  virtual QdCryptResult* Encrypt(u32 context, const u8* key_blob, u32 key_length, const u8* data,
                                 u32 data_length) = 0;
  virtual void Free(QdCryptResult* result) = 0;
};
// The bindings' crypto (a static object).
ClientCrypto* CompanionClientCrypto();

// What a link is made with besides the host's parameters. Null members take the
// process defaults; every object given must outlive the link.
struct QDClientOptions {
  QDBasicClientTiming timing;           // reply_timeout_ms also bounds the handshake and login
  ClientTransport* transport = nullptr;  // null: NetWeave
  ClientCrypto* crypto = nullptr;        // null: QdCrypto.so
  u32 client_transport = 0;             // 0: the process-wide client transport
  u32 confirm_poll_ms = 250;            // ConfirmTimeout looks at the answer this often
  u32 answer_limit_ms = 30000;          // a question unanswered this long means "give up"
  u32 keep_waiting_ms = 30000;          // after "keep waiting", ask again after this
};

// The process-wide client transport: made with StartIocpClient on first use and
// kept by the application object (which stops it at exit); without one, kept
// here for the life of the process. 0 when the transport cannot be made.
u32 EnsureProcessClientTransport();
// Stops the application's client transport when no QDClient exists (the link
// pool calls it when it has emptied); a later link starts a new one.
void ReleaseProcessClientTransportIfUnused();

// Security settings of the client login: "QenLan.ini" [Security] in the program
// folder, read for every login.
struct ClientLoginSettings {
  bool allow_legacy = false;  // AllowLegacyLogin=1: plain/scrambled forms and old servers
};
ClientLoginSettings ReadClientLoginSettings();

// Lifetime: made by QDClientData or the link pool, which delete it. The first
// connect starts the link thread (never the constructor: a subclass is whole
// before the thread runs); the destructor closes the link (with the
// leave notice when a session is held), stops the thread and waits until no
// transport callback is inside the object.
//
// Threads: transport threads run OnReceive and the close notice; callers' threads
// run the rest. Connect, Reconnect and Login may be called from any thread, one
// at a time per link (they serialise on their own lock).
//
// Lock order: setup_mutex_ (connect, reconnect, login) before the link lock.
// The link lock (QD_Thread's, recursive) guards everything else below.
class QDClient : public QDBasicClient {
 public:
  explicit QDClient(const QDClientParams& params);
  QDClient(const QDClientParams& params, const QDClientOptions& options);
  ~QDClient() override;

  QDClient(const QDClient&) = delete;
  QDClient& operator=(const QDClient&) = delete;

  // With a link up: sends the leave notice (when a session is held), drops the
  // link and waits (bounded) for the transport to report it; then closes the
  // handle.
  void Close() override;
  // Drops the link: the leave notice unless skip_notice (and only with a session
  // id of 0 or more), then the transport's disconnect; with wait, waits at most
  // the timing's disconnect bound for the close.
  void Disconnect(BOOL wait, BOOL skip_notice) override;
  // After the reply time-out: 1 = give up. Asks the notify window and waits for
  // its answer, at most answer_limit_ms; without a window gives up at once.
  BOOL ConfirmTimeout() override;
  // The host window's answer to the time-out question.
  void AnswerTimeout(BOOL keep_waiting);
  // The state of the question: 3 ask, 2 asked, 1 keep waiting, 0 give up.
  u32 wait_state();

  BOOL ConnectTo(const char* host, u32 port);
  // Connects and runs the codec handshake. 1 when the link is up and the server
  // answered the handshake (or the link was already up); 0 otherwise, with the
  // link down.
  BOOL Connect();
  // Brings a dropped link back and logs in again. 1 when up and logged in.
  BOOL Reconnect();
  BOOL HasNoMissingCodecs();
  // Logs in (see LoginStatus). Fills the user block, the peer name and, when
  // asked for, the session id.
  i32 Login();
  void GetInfo(QDClientInfo* info);
  void GetIPAndPort(i32 size, char* buffer, u32* port);
  void GetIDAndPWD(i32 user_size, char* user, i32 password_size, char* password);
  // Copies of the missing-codec list for the caller, freed with QenFreeArray
  // (type 0 blocks); both null when the count is 0 or memory is short.
  void GetMissingCodecs(u32* count, u32** numbers, char** text);
  // The handshake (4/0). 1 when the server answered with a well-formed reply.
  BOOL ExchangeCodecVersions();
  // The storage-system login through the local helper (4/13); the status of the
  // helper, normalised (NormalizeLocalLoginStatus).
  i32 LoginLocal(const std::string& credential, i32* session_id);
  // The leave notice (4/14, one-way). 1 when sent.
  BOOL SendNotice14(i32 session_id);
  BOOL IsSameHost(const char* host, u32 port) const;
  BOOL IsSameUser(const char* user, u32 user_id) const;
  BOOL IsSameUserPassword(const char* user, const char* password, u32 user_id) const;

  // State for hosts and tests.
  UserBlock user_block();
  i32 session_id();
  const std::string& user() const { return user_; }
  const std::string& extra_id() const { return extra_id_; }
  u32 user_id() const { return user_id_; }
  u32 local_target() const { return local_target_; }
  u32 user_key() const { return user_key_; }
  // Why the last connect or login failed, in words; empty after a success.
  std::string note();

  // A live link of this process, or null: for values that come from a host.
  static QDClient* FromHandle(const void* value);

 protected:
  void OnLinkClosed(u32 link) override;
  void OnReceive(u32 link, const u8* message, u32 length) override;

 private:

  BOOL ConnectLocked();
  BOOL OpenTransportLink();
  void ForgetLink(u32* link, u32* transport);
  i32 LoginLocked();
  // The key exchange, then the credential enciphered with the server's key; a
  // user key (user_key) travels the same way, with the user-key option bit.
  i32 KeyExchangeLogin(const std::string& credential, bool want_session, bool user_key = false);
  i32 PlainLogin(const std::string& credential, bool want_session);
  i32 UserKeyLogin(const std::string& credential, bool want_session);
  // The user key scrambled, readable on the wire: only with AllowLegacyLogin=1.
  i32 LegacyUserKeyLogin(const std::string& credential, bool want_session);
  i32 SendLogin(u8 enciphered, u8 encoded, u8 option, const u8* bytes, u32 length, bool want_session);
  bool Ask(u8* request, std::vector<u8>* reply);
  void SetNote(const std::string& text);
  void ClearMissingCodecs();
  std::string CredentialText() const;

  const u32 user_key_;
  const u32 local_target_;
  const u32 user_id_;
  QDClientTimeoutWindow* const notify_window_;
  ClientTransport* const transport_;
  ClientCrypto* const crypto_;
  const u32 fixed_client_transport_;
  const u32 confirm_poll_ms_;
  const u32 answer_limit_ms_;
  const u32 keep_waiting_ms_;
  // As given; ConnectTo changes them under the link lock. IsSameHost reads them
  // without it: the pool does not call it while the link connects.
  std::string server_host_;
  u32 server_port_;
  const std::string user_;
  const std::string extra_id_;
  std::string password_;      // wiped by the destructor; empty for user-key logins
  const std::string codec_folder_;

  std::mutex setup_mutex_;    // one connect, reconnect or login at a time

  // Guarded by the link lock:
  i32 session_id_ = -1;
  u32 wait_state_ = 3;
  u64 clock_start_ms_ = 0;    // 0 = not running
  std::vector<u32> missing_numbers_;
  std::vector<char> missing_text_;
  UserBlock user_block_ = {};
  std::string note_;

  std::atomic<bool> client_closing_{false};  // the QDClient is being destroyed
  std::atomic<int> setup_depth_{0};   // > 0 while connecting or logging in
};
