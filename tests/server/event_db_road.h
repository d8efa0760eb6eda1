// A recorder over loopback for the event-database road: its folders with the
// record files of some cameras, a server with an account host, a logged-in
// client link, and the local and remote forms of the database commands so that
// every remote answer can be set beside the local one.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/qd_client.h"
#include "client/qd_client_data.h"
#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_db_params.h"
#include "companions/NetWeave/NetWeave.h"
#include "eventdb/event_item_list.h"
#include "eventdb/qd_database.h"
#include "platform/path_map.h"
#include "tests/server/server_test_util.h"
#include "tools/samplegen/event_db_writer.h"

namespace dbroad {

inline constexpr char kUser[] = "alice";
inline constexpr char kPassword[] = "s3cret pass";

// A host with one account: alice, with the login right and cameras 1 to 4.
class RoadHost : public IQCallBack_8500 {
 public:
  uint16_t CheckAccount2(uint32_t, UserBlock* user, uint32_t size) override {
    if (user == nullptr || size < sizeof(UserBlock)) return 1;
    if (std::string(user->user_name) != kUser || std::string(user->password) != kPassword) return 1;
    user->rights = 0x0100;
    user->camera_mask0[0] = camera_bits;
    return 0;
  }
  u16 camera_bits = 0x000F;
};

class RoadServer : public QDServer {
 public:
  RoadServer(IQCallBack* host, const QDServerOptions& options) : QDServer(0, host, 1, options) {}
  ~RoadServer() override { Shutdown(); }
};

// Owns the folders, the server and the client link; Start brings them up.
// Hooks and crypto are the caller's (a test gives the real crypto module, a
// benchmark a legacy login without it) and must outlive the road.
class Road {
 public:
  Road() { env_.WriteProgramFile("rec/.keep", ""); }
  ~Road() { Stop(); }
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  // The record file of a camera in the recorder's database folder.
  void WriteCamera(u32 channel, const std::vector<EventItem2>& items,
                   const std::vector<samplegen::DeletedRun>& deleted = {}) {
    samplegen::WriteEventDbFile(CameraPath(channel), items, {}, deleted);
  }
  std::string CameraPath(u32 channel) const {
    return env_.native_program() + "rec/Cam" + std::to_string(channel) + ".db";
  }
  server_test::ServerEnv& env() { return env_; }

  // Starts the server and logs a client in; false (with the reason in note())
  // when either fails. `settings` are extra [Security] lines.
  bool Start(ServerHooks* hooks, ClientCrypto* crypto, const std::string& settings = "") {
    env_.WriteProgramFile("rec/.keep", "");
    env_.WriteWindowsFile("QenMulti.ini", "[General]\nDOM=" + plat::ToWindowsPath(env_.native_program() + "rec") +
                                              "\nLocation=Road recorder\n");
    env_.WriteProgramFile("QenLan.ini", "[Security]\n" + settings + "[Naming]\nCamera 1=Front door\n");
    if (!WsInitialize(0)) return false;
    ws_up_ = true;
    transport_ = StartIocpClient();
    if (transport_ == 0) return false;
    QDServerOptions options;
    options.timing = server_test::FastTiming();
    options.hooks = hooks;
    server_ = std::make_unique<RoadServer>(&host_, options);
    if (!server_->Start(0, 0, 0, 0)) return false;
    crypto_ = crypto;
    data_ = QDClientData(Params(), Options());
    return data_.status() == kLoginOk;
  }
  // A second logged-in link (for another link's handles); the caller deletes it
  // with DeleteClient.
  QDClientData SecondLink(u32 reply_timeout_ms) { return QDClientData(Params(), Options(reply_timeout_ms)); }

  void Stop() {
    data_.DeleteClient();
    server_.reset();
    if (transport_ != 0) StopIocpClient(transport_);
    transport_ = 0;
    if (ws_up_) WsUninitialize();
    ws_up_ = false;
  }

  QDClient* client() const { return data_.client(); }
  RoadServer* server() const { return server_.get(); }
  const std::string& note() const { return data_.note(); }
  RoadHost& host() { return host_; }

 private:
  QDClientParams Params() {
    QDClientParams params;
    params.host = "127.0.0.1";
    params.port = server_->ListenPort();
    params.user = kUser;
    params.password = kPassword;
    return params;
  }
  QDClientOptions Options(u32 reply_timeout_ms = 10000) {
    QDClientOptions options;
    options.timing.reply_timeout_ms = reply_timeout_ms;
    options.timing.wait_slice_ms = 5;
    options.timing.busy_retry_ms = 5;
    options.timing.reply_taken_timeout_ms = 2000;
    options.timing.disconnect_wait_ms = 2000;
    options.client_transport = transport_;
    options.crypto = crypto_;
    options.confirm_poll_ms = 5;
    options.answer_limit_ms = 50;
    options.keep_waiting_ms = 50;
    return options;
  }

  server_test::ServerEnv env_;
  RoadHost host_;
  ClientCrypto* crypto_ = nullptr;
  bool ws_up_ = false;
  u32 transport_ = 0;
  std::unique_ptr<RoadServer> server_;
  QDClientData data_;
};

// One open database, local (link null) or remote, closed at the end.
class Db {
 public:
  // Opens kind 0 for camera `channel`; window_ms > 0 opens the newest records
  // within it in memory.
  Db(QDBasicClient* link, u32 channel, i64 window_ms = 0, u32 kind = kNetDbEventFile, u32 channel_kind = 0) {
    ctx_.kind = kind;
    ctx_.link = link;
    NetDbOpenParams p{};
    p.channel = channel;
    p.channel_kind = channel_kind;
    p.window_ms = window_ms;
    u8 result[kNetDbResultBlockSize] = {};
    if (link != nullptr) p.result_block = result;
    opened_ = QenNetDB_Command2(NETDB_OPEN, &ctx_, &p) != 0;
    if (p.day_lists != nullptr) {
      open_days_ = p.day_lists[0].Values();
      void* lists = p.day_lists;
      QenFreeArray(kFreeArrayDayLists, &lists);
    }
    if (link != nullptr) {
      remote_name_ = DbFieldTextOf(result + kNetDbResultNameOffset);
      std::memcpy(&remote_time_, result + kNetDbResultTimeOffset, 16);
    }
  }
  ~Db() {
    if (ctx_.handle != 0) QenNetDB_Command2(NETDB_CLOSE, &ctx_, nullptr);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  bool opened() const { return opened_; }
  NetDbContext& ctx() { return ctx_; }
  const std::vector<u32>& open_days() const { return open_days_; }
  const std::string& remote_name() const { return remote_name_; }
  const QD_Time& remote_time() const { return remote_time_; }
  QD_DataBase* local() { return ctx_.link == nullptr ? reinterpret_cast<QD_DataBase*>(ctx_.handle) : nullptr; }

  u32 Run(i32 code, void* parameters) { return QenNetDB_Command2(code, &ctx_, parameters); }

  // Command 12: the days after a date (empty when none).
  std::vector<u32> DaysAfter(u32 date) {
    NetDbDaysAfterParams p{};
    p.date = date;
    std::vector<u32> out;
    if (Run(NETDB_GET_DAYS_AFTER, &p) != 0 && p.days != nullptr) out = p.days->Values();
    void* list = p.days;
    QenFreeArray(kFreeArrayU32List, &list);
    return out;
  }
  // Command 14: every recorded day.
  std::vector<u32> RecordedDays() {
    NetDbRecordedDaysParams p{};
    const u32 n = Run(NETDB_GET_RECORDED_DAYS, &p);
    std::vector<u32> out(p.days, p.days + (p.days != nullptr ? n : 0));
    void* array = p.days;
    QenFreeArray(kFreeArrayU32, &array);
    return out;
  }

 private:
  static std::string DbFieldTextOf(const u8* field) {
    return std::string(reinterpret_cast<const char*>(field), ::strnlen(reinterpret_cast<const char*>(field), 35));
  }
  NetDbContext ctx_{};
  bool opened_ = false;
  std::vector<u32> open_days_;
  std::string remote_name_;
  QD_Time remote_time_;
};

// An event as both sides can state it: the first 14 characters of its name
// (the wire carries no more), state, size, list and completion mark.
struct EventFacts {
  std::string name14;
  u32 state = 0;
  u32 size = 0;
  u32 list = 0;
  bool mark = false;
  bool operator==(const EventFacts&) const = default;
};
inline EventFacts FactsOf(const EventItem2& item) {
  return EventFacts{item.time_name.substr(0, 14), item.state, item.media_size, item.folder_kind,
                    (item.flags & kItemFlagComplete) != 0};
}

}  // namespace dbroad
