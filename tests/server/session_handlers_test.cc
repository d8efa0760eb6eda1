// The server's session facts, file lists and log records over a scripted
// transport: the pre-login gate per request type, the answers after the login,
// records logged under the link's own user and peer, and hostile requests.
#include <cstring>
#include <fstream>
#include <functional>

#include "commands/net_command_table.h"
#include "media/log_files.h"
#include "media/qd_read_codec_version.h"
#include "tests/media/elf_image.h"
#include "protocol/session_messages.h"
#include "tests/server/server_test_util.h"

namespace {

using namespace server_test;

constexpr u32 kListen = FakeTransport::kListen;
constexpr u32 kLink = 41;

QD_Time Stamp(const char* text) { return QD_Time(std::string(text)); }

// The test plays the network: it hands request bytes to OnLinkReceive, picks the answers out of
// the fake transport and confirms each send. Logins are set directly with SetLogin, so a test
// decides when the gate opens.
class SessionHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogNewFilePauseForTesting(0);
    QDServerOptions options;
    options.timing = FastTiming();
    options.transport = &transport_;
    options.hooks = &hooks_;
    server_ = std::make_unique<TestServer>(0, &host_, options);
    ASSERT_TRUE(server_->Start(0, 5552, 0, 0));
    // The peer text carries a port, but the log records checked later show just the address
    // 192.168.0.20.
    ASSERT_NE(server_->OnAccept(kListen, kLink, "192.168.0.20:4000"), nullptr);
  }
  void TearDown() override {
    // The server goes first, since it holds the addresses of the transport, hooks and host
    // members.
    server_.reset();
    SetLogNewFilePauseForTesting(500);
  }

  // Sends a request; returns the first reply the link gets afterwards. Requests
  // are served in order by one worker, so a server-time probe behind a request
  // that is not answered shows that it was finished without a reply: the empty
  // vector is returned then.
  std::vector<u8> Ask(const NetMsgPtr& message, bool expect_reply = true) {
    // The message pointer carries no length, so the full size is read from the header through a
    // view that covers the header alone.
    const u32 length = NetMsg(message.get(), kNetMsgHeaderSize).Header()->size;
    return AskBytes(std::vector<u8>(message.get(), message.get() + length), expect_reply);
  }
  std::vector<u8> AskBytes(const std::vector<u8>& message, bool expect_reply = true) {
    // Replies may already be waiting, so the wait below is for one more than this count rather
    // than for one.
    const size_t before = transport_.PendingCount();
    server_->OnLinkReceive(kLink, message.data(), static_cast<u32>(message.size()));
    NetMsgPtr probe = BuildMsgSession12Req();
    if (!expect_reply) server_->OnLinkReceive(kLink, probe.get(), MsgSession12Req::kFixedSize);
    // Running out of time also gives an empty vector, the same value as a request that got no
    // reply.
    if (!transport_.WaitForPending(before + 1, 10000ms)) return {};
    std::vector<u8> reply = TakeOne();
    if (!expect_reply) {
      // Byte 2 is the message code and 12 is the probe's. A server-time request must therefore be
      // asked with expect_reply set, or its own answer would be taken for the probe's.
      if (reply.size() >= kNetMsgHeaderSize && reply[2] == 12) return {};  // only the probe answered
      // The request was answered after all, so the probe's answer is still to come. It is taken
      // off here to keep the next Ask from reading it as its own reply.
      EXPECT_TRUE(transport_.WaitForPending(1, 10000ms));
      TakeOne();  // the probe's answer
    }
    return reply;
  }
  std::vector<u8> TakeOne() {
    FakeTransport::Sent sent = transport_.TakePending();
    // The bytes are copied before OnLinkSent tells the server that the send is done, because the
    // message buffer is the server's to reuse after that.
    std::vector<u8> reply(sent.message, sent.message + sent.length);
    SendDescriptor desc{sent.message, sent.length, 0};
    server_->OnLinkSent(sent.link, &desc, sent.length);
    return reply;
  }
  // The view is built on the vector's own bytes, so the vector must stay alive and unchanged while
  // the view, or a string_view read through it, is in use.
  static NetMsg View(const std::vector<u8>& reply) { return NetMsg(reply.data(), static_cast<u32>(reply.size())); }
  // This may be called again on the same link to change the camera rights, as the object-index
  // test does.
  void LogIn(bool all_cameras = true) { ASSERT_TRUE(server_->SetLogin(kLink, 1, all_cameras)); }
  std::string DataBase(const std::string& name) { return env_.native_program() + "DataBase/" + name; }
  std::vector<LogFileRecord> Records(LogKind kind, const std::string& name) {
    std::unique_ptr<LogFileBase> file;
    // Merge logs are read through DeleteLogFile too, since everything but kBackup takes the second
    // branch.
    if (kind == LogKind::kBackup) file = std::make_unique<BackupLogFile>();
    else file = std::make_unique<DeleteLogFile>();
    std::vector<LogFileRecord> out;
    // A file that does not open gives no records, so an empty result covers both a log that was
    // never created and one with nothing in it.
    if (!file->Open(plat::ToWindowsPath(DataBase(name)), FALSE)) return out;
    LogFileRecord rec;
    while (file->ReadRecord(&rec)) out.push_back(rec);
    return out;
  }

  ServerEnv env_;
  FakeTransport transport_;
  FakeHooks hooks_;
  IQCallBack_8500 host_;
  std::unique_ptr<TestServer> server_;
};

SessionLogRecordFields Fields(u64 mask, const char* target) {
  SessionLogRecordFields f;
  f.target = target;
  f.value1 = 3;
  f.value2 = 4;
  f.camera_mask = mask;
  // The first time is the one that comes back as selectedTime. All three lie in 2024, which is why
  // the tests look in the files named for that year.
  f.times[0] = Stamp("20240131123000000");
  f.times[1] = Stamp("20240131100000000");
  f.times[2] = Stamp("20240131110000000");
  return f;
}

struct GateCase {
  const char* name;
  // A function rather than a finished message, so that each pass builds a fresh request and the
  // program folder is read after SetUp has set it.
  std::function<NetMsgPtr()> make;
  bool before_login;  // answered before the login
  bool answered;      // has an answer at all
};

TEST_F(SessionHandlersTest, BeforeTheLoginOnlyWhatTheLoginNeedsIsServed) {
  const std::vector<GateCase> cases = {
      {"4/0 handshake", [] { return BuildMsgSession0Req(nullptr); }, true, true},
      {"4/1 camera name", [] { return BuildMsgSession1Req(1); }, false, true},
      {"4/2 path test", [] { return BuildMsgSession2Req(g_strProgramFolder); }, false, true},
      {"4/5 object-index files", [] { return BuildMsgSession5Req(0, QD_Time(), QD_Time()); }, false, true},
      {"4/6 log files", [] { return BuildMsgSession6Req(QD_Time(), QD_Time()); }, false, true},
      {"4/11 camera list", [] { return BuildMsgSession11Req(); }, false, true},
      {"4/12 server time", [] { return BuildMsgSession12Req(); }, true, true},
      {"4/18 fall-back hour", [] { return BuildMsgSession18Req(Stamp("20240131120000000")); }, true, true},
      {"4/19 bookmarks", [] { return BuildMsgSession19Req(0); }, false, true},
  };
  // Served requests must echo their own code in byte 2. The others are asked with the probe behind
  // them, so silence is established without waiting for a timeout.
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const NetMsgPtr request = c.make();
    const u8 code = request.get()[2];
    const std::vector<u8> reply = Ask(request, c.before_login);
    if (c.before_login) {
      ASSERT_GE(reply.size(), kNetMsgHeaderSize);
      EXPECT_EQ(reply[2], code);
    } else {
      EXPECT_TRUE(reply.empty()) << "refused before the login";
    }
  }
  // The log records are not logged either.
  Ask(BuildMsgSession15Req(Fields(1, "D:\\x")), false);
  Ask(BuildMsgSession9Req(Fields(1, "")), false);
  EXPECT_TRUE(Records(LogKind::kBackup, "Backup2024.log").empty());
  EXPECT_TRUE(Records(LogKind::kDelete, "Delete2024.log").empty());

  LogIn();
  // The same requests go over the same link again, so the login is the one thing that changed
  // between refusal and answer.
  for (const GateCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " after the login");
    const NetMsgPtr request = c.make();
    const std::vector<u8> reply = Ask(request);
    ASSERT_GE(reply.size(), kNetMsgHeaderSize);
    EXPECT_EQ(reply[2], request.get()[2]);
    EXPECT_EQ(reply[3], 0) << "a reply";
  }
}

TEST_F(SessionHandlersTest, TheHandshakeNamesNoFolderBeforeTheLogin) {
  // A codec library newer here than the client's (which has none).
  elf_test::ImageRecipe recipe;
  recipe.areas.push_back({elf_test::VersionNote(2, 0, 0, 0)});
  const std::vector<u8> image = elf_test::BuildImage(recipe);
  const std::string codec = env_.WriteProgramFile("sys/QJPG.DLL", std::string(image.begin(), image.end()));
  // The codec is found through its Drivers32 entry, so the registry file must be in place before
  // the handshake is asked for.
  std::ofstream(plat::RegistryFile(plat::RegistryRoot::kLocalMachine), std::ios::binary)
      << "[" << kDrivers32Key << "]\nvidc.QJPG=\"" << plat::ToWindowsPath(codec) << "\"\n";
  const std::vector<u8> none(kCodecTableWireSize, 0);

  SessionHandshakeReply answer;
  std::vector<u8> reply = Ask(BuildMsgSession0Req(none.data()));
  ASSERT_TRUE(ReadMsgSession0Reply(View(reply), &answer));
  EXPECT_EQ(answer.peer_version, 0x35);
  EXPECT_EQ(answer.server_kind, 0);
  EXPECT_TRUE(answer.folder.empty()) << "no folder of this machine before the login";
  ASSERT_EQ(answer.newer_count, 1u) << "the login still learns which codec it lacks";
  EXPECT_EQ(answer.Size(0), image.size());
  ASSERT_EQ(answer.paths.size(), 1u);
  EXPECT_EQ(answer.paths[0], "QJPG.DLL") << "by its file name only";

  LogIn();
  // A second handshake on the same link now gives the program folder and the codec's full path, so
  // the handler looks at the login state on every request.
  reply = Ask(BuildMsgSession0Req(none.data()));
  ASSERT_TRUE(ReadMsgSession0Reply(View(reply), &answer));
  EXPECT_EQ(answer.folder, g_strProgramFolder);
  ASSERT_EQ(answer.paths.size(), 1u);
  EXPECT_EQ(answer.paths[0], plat::ToWindowsPath(codec));
}

TEST_F(SessionHandlersTest, CameraNamesAndTheListComeFromTheSettings) {
  env_.WriteWindowsFile("QenMulti.ini", "[General]\nnCamera=2\n[Camera 1]\nNaming=Gate\n[Camera 3]\nNaming= Yard \n");
  // nCamera says 2, but the file for channel 3 raises the count to 3, which brings [Camera 3] into
  // the list.
  env_.WriteProgramFile("Aud03.db", "x");  // the highest channel with a database file counts
  LogIn();
  std::string_view name;
  std::vector<u8> reply = Ask(BuildMsgSession1Req(1));
  ASSERT_TRUE(ReadMsgSession1Reply(View(reply), &name));
  EXPECT_EQ(name, "Gate");
  reply = Ask(BuildMsgSession1Req(2));
  ASSERT_TRUE(ReadMsgSession1Reply(View(reply), &name));
  // A single name request leaves an unnamed camera empty, while the list below fills in "Camera 2"
  // for it.
  EXPECT_EQ(name, "");

  reply = Ask(BuildMsgSession11Req());
  SessionCameraList list;
  ASSERT_TRUE(ReadMsgSession11Reply(View(reply), &list));
  ASSERT_EQ(list.count, 3);
  EXPECT_EQ(list.names[0], "Gate");
  EXPECT_EQ(list.names[1], "Camera 2");
  // The spaces around "Yard" in the settings are trimmed off.
  EXPECT_EQ(list.names[2], "Yard");
}

TEST_F(SessionHandlersTest, ThePathTestAnswersOnlyForTheServedFolders) {
  env_.WriteProgramFile("rec/CAM01.DB", "x");
  LogIn();
  const std::string program = g_strProgramFolder;
  struct Case {
    std::string path;
    u8 result;
  };
  // A pattern counts as present when a file matches it. Refused, over-long and empty paths get the
  // same 0 as a missing file, so the answer does not tell the client which of these it was.
  const std::vector<Case> cases = {
      {program + "rec\\CAM01.DB", 1},
      {program + "rec\\*.DB", 1},
      {program + "rec\\CAM02.DB", 0},
      {program + "..\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd", 0},  // leaves the roots
      {"C:\\etc\\passwd", 0},  // exists, but outside the roots
      {program + "rec\\CAM01.DB" + std::string(300, 'x'), 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<u8> reply = Ask(BuildMsgSession2Req(c.path));
    // The start value 9 is neither answer, so a reader that left the result unset would fail the
    // comparison. The same trick is used for the flag in the next test.
    u8 result = 9;
    ASSERT_TRUE(ReadMsgSession2Reply(View(reply), &result));
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(SessionHandlersTest, TimeFallBackTestAndBookmarks) {
  LogIn();
  u8 flag = 9;
  QD_Time time;
  std::vector<u8> reply = Ask(BuildMsgSession12Req());
  ASSERT_TRUE(ReadMsgSession12Reply(View(reply), &flag, &time));
  const QD_Time now(true);
  EXPECT_EQ(time.wYear, now.wYear);
  EXPECT_LE(flag, 1);
  reply = Ask(BuildMsgSession18Req(Stamp("20240115120000000")));
  ASSERT_TRUE(ReadMsgSession18Reply(View(reply), &flag));
  EXPECT_EQ(flag, 0) << "a January noon is no fall-back hour";

  reply = Ask(BuildMsgSession19Req(0));
  SessionBookmarkList marks;
  ASSERT_TRUE(ReadMsgSession19Reply(View(reply), &marks));
  // A missing folder is answered with an empty list, not with silence.
  EXPECT_EQ(marks.count, 0) << "no bookmark folder";
  env_.WriteProgramFile("BookMark/one.bmk", std::string(10, 'a'));
  env_.WriteProgramFile("BookMark/two.bmk", std::string(20, 'b'));
  // The files were added while the server was running and show up at once, so the folder is read
  // anew for each request.
  reply = Ask(BuildMsgSession19Req(0));
  ASSERT_TRUE(ReadMsgSession19Reply(View(reply), &marks));
  ASSERT_EQ(marks.count, 2);
  EXPECT_EQ(marks.names[0], "one.bmk");
  // The value that travels with a bookmark name is its file size in bytes.
  EXPECT_EQ(marks.Value(0), 10u);
  EXPECT_EQ(marks.names[1], "two.bmk");
  EXPECT_EQ(marks.Value(1), 20u);
  EXPECT_EQ(marks.text, "");
}

TEST_F(SessionHandlersTest, RecordsAreLoggedUnderTheLinksOwnUserAndPeer) {
  LogIn();
  // Bit 31 is the top bit of a 32-bit mask. Widened as a signed number it would also set bits 32
  // to 63, which the exact comparison below would catch.
  Ask(BuildMsgSession8Req(Fields(0x80000000ull, "D:\\Backup\\0131")), false);
  Ask(BuildMsgSession15Req(Fields((1ull << 0) | (1ull << 32) | (1ull << 63), "NoSlash")), false);
  Ask(BuildMsgSession16Req(Fields(0, "")), false);
  Ask(BuildMsgSession9Req(Fields(0x3, "")), false);
  // 4/10 without a target: only the peer.
  NetMsgPtr merge = BuildMsgSession10Req(Fields(1, "x"));
  // The one-character target is turned into none in three steps that must agree: the 16-bit length
  // at offset 64 becomes 0, the character is dropped, and the size in the header at offset 8 is
  // set to the shorter length.
  std::vector<u8> bytes(merge.get(), merge.get() + MsgSession10Req::kFixedSize + 1);
  bytes[64] = 0;
  bytes[65] = 0;
  bytes.resize(MsgSession10Req::kFixedSize);
  const u32 size = MsgSession10Req::kFixedSize;
  std::memcpy(bytes.data() + 8, &size, 4);
  AskBytes(bytes, false);

  const std::vector<LogFileRecord> backups = Records(LogKind::kBackup, "Backup2024.log");
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_STREQ(backups[0].userId, "alice ( 192.168.0.20 )");
  EXPECT_EQ(backups[0].cameraMask, 0x80000000ull) << "camera 32 only";
  // The drive "D:" is replaced by the peer's address, and the rest of the path is kept.
  EXPECT_STREQ(backups[0].target, "\\\\192.168.0.20\\Backup\\0131");
  EXPECT_EQ(backups[0].value1, 3u);
  EXPECT_EQ(backups[0].value2, 4u);
  EXPECT_STREQ(backups[0].selectedTime, "20240131123000000");
  EXPECT_EQ(backups[1].cameraMask, (1ull << 0) | (1ull << 32) | (1ull << 63));
  // A target without a drive is appended whole and no separator is put in, so the address and the
  // text run together.
  EXPECT_STREQ(backups[1].target, "\\\\192.168.0.20NoSlash");

  const std::vector<LogFileRecord> deletes = Records(LogKind::kDelete, "Delete2024.log");
  // Both delete requests, 4/16 and then 4/9, end up in the same file in the order they were sent.
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0].cameraMask, 0u) << "an empty camera list";
  EXPECT_EQ(deletes[1].cameraMask, 3u);
  EXPECT_STREQ(deletes[1].target, "");

  const std::vector<LogFileRecord> merges = Records(LogKind::kMerge, "Merge2024.log");
  ASSERT_EQ(merges.size(), 1u);
  // With an empty target just the peer's address is left.
  EXPECT_STREQ(merges[0].target, "\\\\192.168.0.20");
}

TEST_F(SessionHandlersTest, HostileRecordsAndListsAreRefusedWithoutAReadPastTheMessage) {
  LogIn();
  // A camera count that runs past the message, and a target length past it.
  NetMsgPtr good = BuildMsgSession15Req(Fields(1, "D:\\a"));
  const u32 length = NetMsg(good.get(), kNetMsgHeaderSize).Header()->size;
  // Each bad message is a new copy of a valid one with a single field changed, so a refusal can be
  // put down to that field.
  std::vector<u8> counted(good.get(), good.get() + length);
  const u32 huge = 0x40000000;
  std::memcpy(counted.data() + 72, &huge, 4);
  AskBytes(counted, false);
  std::vector<u8> long_target(good.get(), good.get() + length);
  const u16 too_long = 0xFFFF;
  std::memcpy(long_target.data() + 64, &too_long, 2);
  AskBytes(long_target, false);
  NetMsgPtr list = BuildMsgSession17Req(Fields(3, "D:\\m"));
  const u32 list_length = NetMsg(list.get(), kNetMsgHeaderSize).Header()->size;
  // The last six bytes hold the four-character target and the end of the camera list before it.
  std::vector<u8> cut(list.get(), list.get() + list_length - 6);  // camera list and target cut
  const u32 cut_size = static_cast<u32>(cut.size());
  // The header is given the shortened length, so it matches the bytes delivered and the cut can be
  // noticed only from the counts inside the message.
  std::memcpy(cut.data() + 8, &cut_size, 4);
  AskBytes(cut, false);
  EXPECT_TRUE(Records(LogKind::kBackup, "Backup2024.log").empty());
  EXPECT_TRUE(Records(LogKind::kMerge, "Merge2024.log").empty());

  // A path length past the end of 4/2: no answer is made from it.
  NetMsgPtr path = BuildMsgSession2Req("C:\\x");
  std::vector<u8> bad(path.get(), path.get() + 72);
  // The path claims 500 bytes in a message of 72.
  const u16 n = 500;
  std::memcpy(bad.data() + 64, &n, 2);
  EXPECT_TRUE(AskBytes(bad, false).empty());
}

TEST_F(SessionHandlersTest, LogFileListNamesEachFileByItsNumber) {
  env_.WriteProgramFile("DataBase/Delete2023.log", std::string(5, 'd'));
  env_.WriteProgramFile("DataBase/Sys20240105.mdb", std::string(7, 's'));
  env_.WriteProgramFile("DataBase/Backup2021.log", "b");
  env_.WriteProgramFile("DataBase/notes.txt", "n");
  LogIn();
  // The range covers 2023 and 2024, so Backup2021.log falls out by its year, and notes.txt is left
  // out because its name is not that of a log.
  std::vector<u8> reply = Ask(BuildMsgSession6Req(Stamp("20230101000000000"), Stamp("20241231000000000")));
  SessionLogFileList files;
  ASSERT_TRUE(ReadMsgSession6Reply(View(reply), &files));
  ASSERT_EQ(files.count, 2u);
  // A yearly file is numbered by its year with a digit for its kind in front, 1 and 2023 for
  // Delete2023.log. A daily file goes by its date alone, as 20240105 does for the Sys file.
  EXPECT_EQ(files.Number(0), 12023u);
  EXPECT_EQ(files.Size(0), 5u);
  EXPECT_EQ(files.Number(1), 20240105u);
  EXPECT_EQ(files.Size(1), 7u);
  EXPECT_EQ(files.folder, g_strProgramFolder + "DataBase\\");

  // The worker itself answers a link without a record with the empty list.
  NetMsgPtr request = BuildMsgSession6Req(QD_Time(), QD_Time());
  NetMsg view(request.get(), MsgSession6Req::kFixedSize);
  server_->DoLogFileList(kLink, view, nullptr);
  ASSERT_TRUE(transport_.WaitForPending(1, 10000ms));
  reply = TakeOne();
  ASSERT_TRUE(ReadMsgSession6Reply(View(reply), &files));
  // files still held the two entries of the earlier reply, so a zero count shows that the empty
  // answer was really read into it.
  EXPECT_EQ(files.count, 0u);
}

TEST_F(SessionHandlersTest, ObjectIndexListNeedsTheCameraRight) {
  env_.WriteProgramFile("QenObjectIndex.ini", "[ObjectIndex]\nSavePath=" + g_strProgramFolder + "\n");
  env_.WriteProgramFile("ObjectIndexAvi/Cam01/2024-01-31/12-30.dat", std::string(9, 'o'));
  env_.WriteProgramFile("ObjectIndexAvi/Cam01/2024-01-31/13-30.dat", std::string(3, 'o'));
  // Camera index 0 stands for the folder Cam01. The start 12:10 falls inside the half hour that
  // begins at 12:00, so the search begins there, and the end 13:00 is itself left out.
  const NetMsgPtr ask = BuildMsgSession5Req(0, Stamp("20240131121000000"), Stamp("20240131130000000"));
  LogIn(false);  // logged in, but no camera
  std::vector<u8> reply = Ask(ask);
  SessionObjIdxList files;
  ASSERT_TRUE(ReadMsgSession5Reply(View(reply), &files));
  // Lacking the camera right is answered with an empty list, so the client still gets its reply.
  EXPECT_EQ(files.count, 0u);

  LogIn(true);
  reply = Ask(ask);
  ASSERT_TRUE(ReadMsgSession5Reply(View(reply), &files));
  ASSERT_EQ(files.count, 1u) << "12:00 and 12:30 are looked at, 13:00 is not";
  const QD_Time t = files.Time(0);
  EXPECT_EQ(t.wYear, 2024);
  EXPECT_EQ(t.wMonth, 1);
  EXPECT_EQ(t.wDay, 31);
  EXPECT_EQ(t.wHour, 12);
  EXPECT_EQ(t.wMinute, 30);
  EXPECT_EQ(files.Size(0), 9u);
  // This folder stops at the camera and has no closing backslash, unlike the one in the log file
  // list. The day and file name are to be rebuilt from each entry's time.
  EXPECT_EQ(files.folder, g_strProgramFolder + "ObjectIndexAvi\\Cam01");
}

}  // namespace
