// The Other and log commands against a real server over loopback, logged in with
// the real crypto module: each remote answer compared with the local answer of
// the same machine, and the records remote log commands leave on the server.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/qd_client.h"
#include "client/qd_client_data.h"
#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "commands/net_log_commands.h"
#include "commands/net_other_commands.h"
#include "companions/NetWeave/NetWeave.h"
#include "companions/QdCrypto/QdCrypto.h"
#include "eventdb/event_item_list.h"
#include "media/log_files.h"
#include "tests/server/real_crypto.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "s3cret pass";

// alice: the login right and cameras 1 and 3 in mask 0, camera 17 in mask 1.
class AccountHost : public IQCallBack_8500 {
 public:
  // Any non-zero result refuses the login. The size is checked before the block is read or
  // written, so a short block is left untouched.
  uint16_t CheckAccount2(uint32_t, UserBlock* user, uint32_t size) override {
    if (user == nullptr || size < sizeof(UserBlock)) return 1;
    if (std::string(user->user_name) != kUser || std::string(user->password) != kPassword) return 1;
    user->rights = 0x0100;
    // Bits 0 and 2 are set, so the zero-based camera indexes 0 and 2 of this mask are allowed and
    // index 1 is not.
    user->camera_mask0[0] = 0x0005;
    // Each element covers 16 cameras: index 16 lands in element 1 (16 / 16) at bit 0 (16 % 16),
    // which is camera 17.
    user->camera_mask1[1] = 0x0001;
    return 0;
  }
};

class RecorderServer : public QDServer {
 public:
  RecorderServer(IQCallBack* host, const QDServerOptions& options) : QDServer(0, host, 1, options) {}
  // Shutdown runs here, while the object is still a complete RecorderServer. By the time the base
  // destructor runs, virtual calls no longer reach this class.
  ~RecorderServer() override { Shutdown(); }
};

// The text is year, month, day, hour, minute and second followed by three digits of fraction, so
// "20240131120000000" is noon on 31 January 2024.
QD_Time Stamp(const char* text) { return QD_Time(std::string(text)); }

// Each test gets its own server, client link and set of files. A failed ASSERT in SetUp skips the
// test body but still runs TearDown, so TearDown may meet a fixture that was only partly built.
class SessionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pause is set through a free function and outlives the fixture, so TearDown has to put
    // 500 back for the tests that follow.
    SetLogNewFilePauseForTesting(0);
    ASSERT_TRUE(WsInitialize(0));
    transport_ = StartIocpClient();
    ASSERT_NE(transport_, 0u);
    env_.WriteWindowsFile("QenMulti.ini",
                          "[General]\nnCamera=2\n[Camera 1]\nNaming=Gate\n[Camera 2]\nNaming=Yard\n");
    env_.WriteProgramFile("DataBase/Backup2024.log", std::string(264, '\0'));
    env_.WriteProgramFile("DataBase/Merge2023.log", std::string(264, '\0'));
    env_.WriteProgramFile("DataBase/Pos20240110.mdb", std::string(11, 'p'));
    env_.WriteProgramFile("BookMark/mark1.bmk", std::string(4, 'm'));
    // Object-index files are looked for below SavePath, so this setting and the ObjectIndexAvi
    // tree written next must share the same root.
    env_.WriteProgramFile("QenObjectIndex.ini", "[ObjectIndex]\nSavePath=" + g_strProgramFolder + "\n");
    env_.WriteProgramFile("ObjectIndexAvi/Cam01/2024-01-31/12-30.dat", std::string(9, 'o'));

    QDServerOptions options;
    options.timing = server_test::FastTiming();
    options.hooks = &hooks_;
    server_ = std::make_unique<RecorderServer>(&host_, options);
    // No fixed port is asked for here. The client must take the number from ListenPort(), which is
    // why the server starts before the client parameters are filled in.
    ASSERT_TRUE(server_->Start(0, 0, 0, 0));

    QDClientParams params;
    params.host = "127.0.0.1";
    params.port = server_->ListenPort();
    params.user = kUser;
    params.password = kPassword;
    QDClientOptions client_options;
    client_options.timing.reply_timeout_ms = 10000;
    client_options.timing.wait_slice_ms = 10;
    client_options.timing.reply_taken_timeout_ms = 5000;
    client_options.timing.disconnect_wait_ms = 2000;
    client_options.client_transport = transport_;
    client_options.crypto = &crypto_;
    data_ = QDClientData(params, client_options);
    ASSERT_EQ(data_.status(), kLoginOk) << data_.note();
    // The link is borrowed from data_ and is usable until DeleteClient in TearDown, so remote_
    // must not be used after that.
    remote_.link = data_.client();
  }
  // Teardown goes against the order of SetUp: the client leaves while the server still runs, and
  // the transport stops once neither of them needs it.
  void TearDown() override {
    data_.DeleteClient();
    server_.reset();
    StopIocpClient(transport_);
    WsUninitialize();
    SetLogNewFilePauseForTesting(500);
  }

  // The context decides where a command runs: one with a link goes to the server, while the zeroed
  // local one has no link and is answered on this machine.
  u32 Other(i32 code, bool remote, void* params) {
    NetOtherContext local{};
    return QenNetOther_Command2(code, remote ? &remote_ : &local, params);
  }
  u32 Log(i32 code, bool remote, void* params) {
    NetLogContext local{};
    NetLogContext far{};
    far.link = data_.client();
    return QenNetLog_Command2(code, remote ? &far : &local, params);
  }
  // Names and sizes of a listed file list, then the list is freed.
  static std::vector<std::string> Listed(NetOtherFileListParams* p) {
    std::vector<std::string> out;
    // A missing result gives an empty vector, so the caller's comparison fails with a readable
    // message instead of a crash.
    if (p->result != nullptr)
      for (const EventItem2& item : p->result->Items())
        out.push_back(item.time_name + ":" + std::to_string(item.media_size) + ":" + item.folder);
    // QenFreeArray gets the address of this copy, so p->result keeps its old value and must not be
    // read after Listed returns. In these tests kind 4 goes with item lists and kind 5 with the
    // camera name block.
    void* list = p->result;
    QenFreeArray(4, &list);
    return out;
  }

  // Members are destroyed in reverse order, so the hooks, host and crypto objects, which the
  // server and client hold by address, outlive both of them.
  ServerEnv env_;
  u32 transport_ = 0;
  RealCryptoHooks hooks_;
  AccountHost host_;
  DirectClientCrypto crypto_;
  std::unique_ptr<RecorderServer> server_;
  QDClientData data_;
  NetOtherContext remote_{};
};

// Both passes check against the same literals, so agreement between local and remote follows from
// each matching them. The one expected difference is fixed_path on the bookmark.
TEST_F(SessionCommandsTest, RemoteAnswersAreTheLocalOnes) {
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    char folder[300] = {};
    NetOtherFolderParams f{sizeof(folder), 0, folder};
    EXPECT_EQ(Other(NETOTHER_GET_PROGRAM_FOLDER, remote, &f), 1u);
    EXPECT_EQ(std::string(folder), g_strProgramFolder);
    // Four bytes leave room for three characters and the terminator. The call still fills the
    // buffer but returns 0 to report the cut.
    char cut[4] = {};
    NetOtherFolderParams small{sizeof(cut), 0, cut};
    EXPECT_EQ(Other(NETOTHER_GET_PROGRAM_FOLDER, remote, &small), 0u) << "cut to the buffer";
    EXPECT_EQ(std::string(cut), g_strProgramFolder.substr(0, 3));

    char name[64] = {};
    // Camera numbers start at 1 here, so 2 picks the [Camera 2] section and its name "Yard".
    NetOtherCameraNameParams n{2, sizeof(name), name};
    EXPECT_EQ(Other(NETOTHER_GET_CAMERA_NAME, remote, &n), 1u);
    EXPECT_STREQ(name, "Yard");

    NetOtherCameraListParams cameras{};
    EXPECT_EQ(Other(NETOTHER_LIST_CAMERAS, remote, &cameras), 1u);
    ASSERT_EQ(cameras.count, 2);
    ASSERT_NE(cameras.block, nullptr);
    // The length 10 is spelled out because the literal holds zero bytes: "Gate" and "Yard" take
    // five bytes each with their terminators. Without it the string would end after "Gate".
    EXPECT_EQ(std::string(cameras.block, static_cast<size_t>(cameras.block_length)), std::string("Gate\0Yard\0", 10));
    void* block = cameras.block;
    QenFreeArray(5, &block);

    NetOtherFileListParams logs{};
    logs.from = Stamp("20230101000000000");
    logs.to = Stamp("20241231000000000");
    EXPECT_EQ(Other(NETOTHER_LIST_LOG_FILES, remote, &logs), 1u);
    // The total is the sum of the file sizes in bytes, 539 here.
    EXPECT_EQ(logs.total, 264u + 264u + 11u);
    const std::string db = g_strProgramFolder + "DataBase\\";
    // Remote names are rebuilt from the file numbers.
    const std::vector<std::string> expected = {"Backup2024.log:264:" + db, "Merge2023.log:264:" + db,
                                         "Pos20240110.mdb:11:" + db};
    EXPECT_EQ(Listed(&logs), expected);

    NetOtherFileListParams objidx{};
    // The one-hour window holds the single file named 12-30, whose nine bytes are the whole total.
    objidx.from = Stamp("20240131120000000");
    objidx.to = Stamp("20240131130000000");
    EXPECT_EQ(Other(NETOTHER_LIST_OBJECT_INDEX_FILES, remote, &objidx), 1u);
    EXPECT_EQ(objidx.total, 9u);
    const std::string day = g_strProgramFolder + "ObjectIndexAvi\\Cam01\\2024-01-31\\";
    EXPECT_EQ(Listed(&objidx), std::vector<std::string>{"12-30.dat:9:" + day});

    NetOtherBookmarkParams marks{};
    EXPECT_EQ(Other(NETOTHER_LIST_BOOKMARKS, remote, &marks), 1u);
    EXPECT_EQ(marks.total, 4u);
    ASSERT_NE(marks.result, nullptr);
    ASSERT_EQ(marks.result->GetCount(), 1);
    EXPECT_EQ(marks.result->GetAt(0)->time_name, "mark1.bmk");
    EXPECT_EQ(marks.result->GetAt(0)->media_type, kMediaBookmark);
    EXPECT_EQ(marks.result->GetAt(0)->fixed_path, remote) << "remote items keep their path";
    void* list = marks.result;
    // The items read above belong to this list, so it is freed after the last check on them.
    QenFreeArray(4, &list);
  }
}

// These answers come from the block AccountHost filled in at login, so the expected values must
// change together with its masks.
TEST_F(SessionCommandsTest, TheRightsOfTheRemoteLogin) {
  NetOtherUserBlockParams block{};
  ASSERT_EQ(Other(NETOTHER_GET_USER_BLOCK, true, &block), 1u);
  ASSERT_NE(block.block, nullptr);
  EXPECT_STREQ(block.block->user_name, kUser);
  EXPECT_EQ(block.block->password[0], '\0') << "no password in the block";
  NetOtherRightParams right{0x0100};
  EXPECT_EQ(Other(NETOTHER_HAS_RIGHT, true, &right), 1u);
  // 0x0010 shares no bit with the granted 0x0100, so the right is denied.
  right.mask = 0x0010;
  EXPECT_EQ(Other(NETOTHER_HAS_RIGHT, true, &right), 0u);
  struct Case {
    u32 selector;
    i32 index;
    u32 result;
  };
  // The selector picks the mask and the index is zero-based. Index 16 is granted through mask 1
  // and refused through mask 0, which shows the two are kept apart; 64 and -1 lie outside the 64
  // cameras and are answered with 0.
  for (const Case c : {Case{0, 0, 1}, Case{0, 1, 0}, Case{0, 2, 1}, Case{1, 16, 1}, Case{0, 16, 0}, Case{0, 64, 0},
                       Case{0, -1, 0}}) {
    NetOtherCameraRightParams camera{c.selector, c.index};
    EXPECT_EQ(Other(NETOTHER_HAS_CAMERA_RIGHT, true, &camera), c.result) << c.selector << "/" << c.index;
  }
  EXPECT_EQ(Other(NETOTHER_HAS_RIGHT, false, &right), 0u) << "no local side";
}

TEST_F(SessionCommandsTest, RemoteLogCommandsLeaveTheServersRecord) {
  NetLogBackupParams backup{};
  backup.userId = "forged user";  // never sent: the server names the login
  backup.target = "E:\\Copy\\Jan";
  backup.dbFiles = 2;
  backup.objectIndexFiles = 5;
  // Bit 63 is the highest camera and is lost if the mask passes through 32 bits. The ull suffix is
  // needed because shifting a plain int that far is undefined.
  backup.cameraMask = (1ull << 0) | (1ull << 2) | (1ull << 63);
  backup.selected = Stamp("20260105101500000");
  backup.start = Stamp("20260104000000000");
  backup.end = Stamp("20260104235959999");
  EXPECT_EQ(Log(NETLOG_ADD_BACKUP, false, &backup), 1u);
  EXPECT_EQ(Log(NETLOG_ADD_BACKUP, true, &backup), 1u);
  NetLogBackupParams no_target = backup;
  no_target.target = nullptr;
  EXPECT_EQ(Log(NETLOG_ADD_BACKUP, true, &no_target), 0u) << "the remote form needs a target";
  EXPECT_EQ(Log(NETLOG_ADD_BACKUP, false, &no_target), 1u) << "logged with an empty target here";
  NetLogDeleteParams del{};
  del.files = 8;
  del.cameraMask = 0x2;
  // This is the one time set for the deletion, and its year is enough to place the record in
  // Delete2026.log.
  del.selected = Stamp("20260105101500000");
  EXPECT_EQ(Log(NETLOG_ADD_DELETE, true, &del), 1u);

  // The one-way sends are served in order; a reply of a later request shows
  // that they were handled.
  char folder[300] = {};
  NetOtherFolderParams f{sizeof(folder), 0, folder};
  ASSERT_EQ(Other(NETOTHER_GET_PROGRAM_FOLDER, true, &f), 1u);

  BackupLogFile file;
  ASSERT_TRUE(file.Open(g_strProgramFolder + "DataBase\\Backup2026.log", FALSE));
  // One slot more than the three expected records, so a surplus record, such as one for the
  // refused remote call, would raise n to 4 and fail the check.
  LogFileRecord rec[4];
  int n = 0;
  while (n < 4 && file.ReadRecord(&rec[n])) ++n;
  ASSERT_EQ(n, 3);
  // The server appends the remote record when its worker gets to it, which may
  // be after the local appends made since.
  const LogFileRecord* local = nullptr;
  const LogFileRecord* far = nullptr;
  const LogFileRecord* empty = nullptr;
  for (const LogFileRecord& r : rec) {
    // This test comes first because the remote record also has a user and a target and would
    // otherwise be taken for the local one. The non-empty user checks below keep the unfilled
    // fourth slot out.
    if (std::string(r.userId) == "alice ( 127.0.0.1 )") far = &r;
    else if (r.target[0] == '\0' && r.userId[0] != '\0') empty = &r;
    else if (r.userId[0] != '\0') local = &r;
  }
  ASSERT_NE(local, nullptr);
  ASSERT_NE(far, nullptr) << "the remote record names the login, not the caller's user";
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(local->userId, "forged user") << "the local record keeps its caller's user";
  EXPECT_STREQ(local->target, "E:\\Copy\\Jan");
  // The drive "E:" gives way to the peer's address, so the target names the client's machine as
  // seen from the server.
  EXPECT_STREQ(far->target, "\\\\127.0.0.1\\Copy\\Jan");
  EXPECT_STREQ(empty->userId, "forged user");
  for (const LogFileRecord* r : {local, far}) {
    EXPECT_EQ(r->cameraMask, backup.cameraMask) << "all 64 cameras travel in the newer form";
    EXPECT_EQ(r->value1, 2u);
    EXPECT_EQ(r->value2, 5u);
    EXPECT_STREQ(r->selectedTime, "20260105101500000");
    EXPECT_STREQ(r->endTime, "20260104235959999");
  }
  DeleteLogFile deletes;
  ASSERT_TRUE(deletes.Open(g_strProgramFolder + "DataBase\\Delete2026.log", FALSE));
  LogFileRecord d;
  ASSERT_TRUE(deletes.ReadRecord(&d));
  EXPECT_EQ(d.value1, 8u);
  EXPECT_EQ(d.cameraMask, 2u);

  NetLogHasFilesParams has{1};
  EXPECT_EQ(Log(NETLOG_HAS_LOG_FILES, true, &has), 1u) << "acts on this machine on both sides";
  has.kind = 3;
  EXPECT_EQ(Log(NETLOG_HAS_LOG_FILES, false, &has), 0u);
  // The viewer starts as a non-null marker, so the null found afterwards proves that the call
  // cleared it.
  NetLogShowViewerParams show{0, 0, nullptr, reinterpret_cast<void*>(1)};
  EXPECT_EQ(Log(NETLOG_SHOW_VIEWER, false, &show), 0u) << "no log viewer yet";
  EXPECT_EQ(show.viewer, nullptr);
  NetLogCloseViewerParams close{nullptr};
  EXPECT_EQ(Log(NETLOG_CLOSE_VIEWER, false, &close), 1u);
}

}  // namespace
