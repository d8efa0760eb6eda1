// Tests of the session messages: every type built and read back, both reply header
// forms, the version gates, the credential splits, the log-file numbers both ways and
// the camera lists. Damaged messages are in session_hostile_test.cc.
#include "protocol/session_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/codec_version_table.h"
#include "tests/protocol/session_wire.h"

namespace {

using session_test::MakeTime;
using session_test::SampleRecord;
using session_test::Wire;

class SessionMessagesTest : public ::testing::Test {
 protected:
  // A request as a peer of the given version sends it.
  static NetMsgHeader Request(u8 code, u8 version = kNetMsgVersion) {
    NetMsgHeader request(kNetCatSession, code, 64, kNetFlagWantReply);
    request.version = version;
    request.thread_id = 0x11223344;
    request.event = 0xCAFEF00D;
    request.reserved16 = 9;
    return request;
  }
  // Header fields every reply must carry back, whichever form built it.
  static void ExpectReplyIdentity(const Wire& reply, u8 code) {
    EXPECT_EQ(reply.U8(0), kNetMsgVersion);
    EXPECT_EQ(reply.U8(1), kNetCatSession);
    EXPECT_EQ(reply.U8(2), code);
    EXPECT_EQ(reply.U8(3), kNetFlagNoReply);
    EXPECT_EQ(reply.U32(4), 0x11223344u);
    EXPECT_EQ(reply.U32(8), reply.Size());
    EXPECT_EQ(reply.U32(12), 0xCAFEF00Du);
    EXPECT_EQ(reply.U8(16), 0);
  }
};

// --- The catalogue -----------------------------------------------------------------------

TEST_F(SessionMessagesTest, CatalogueNamesAndSizes) {
  ASSERT_EQ(std::size(kSessionMsgTable), 21u);
  for (const SessionMsgInfo& info : kSessionMsgTable) {
    const std::string expected = NetMsgTypeName(kNetCatSession, info.code,
                                                info.code == 7 || info.code == 255
                                                    ? NetMsgKind::kNote
                                                    : NetMsgKind::kReq);
    EXPECT_EQ(expected, info.name);
    EXPECT_EQ(info.answer_size == 0, info.flag == kNetFlagNoReply) << info.name;
  }
  EXPECT_EQ(FindSessionMsgInfo(20), nullptr);
  EXPECT_EQ(FindSessionMsgInfo(13)->fixed_size, 336u);
}

TEST_F(SessionMessagesTest, RequestCheckUsesFixedSizes) {
  Wire login(BuildMsgSession4Req(0, 0, 0, 0, {}));
  EXPECT_TRUE(CheckSessionRequest(login.View()));
  Wire short_login = login;
  short_login.Cut(71);
  EXPECT_FALSE(CheckSessionRequest(short_login.View()));
  Wire other_category = login;
  other_category.SetU8(1, kNetCatDb);
  EXPECT_FALSE(CheckSessionRequest(other_category.View()));
  Wire unknown_code = login;
  unknown_code.SetU8(2, 20);
  EXPECT_FALSE(CheckSessionRequest(unknown_code.View()));
  Wire old_note(BuildMsgSession255Note(QD_Time()));
  EXPECT_FALSE(CheckSessionRequest(old_note.View()));
  Wire note(BuildMsgSession7Note(QD_Time()));
  EXPECT_TRUE(CheckSessionRequest(note.View()));
}

// --- 4/0 -----------------------------------------------------------------------------------

TEST_F(SessionMessagesTest, HandshakeRequestWithAndWithoutTable) {
  u8 table[kCodecTableWireSize] = {};
  const i32 versions[6] = {1, 2, 300, -4, 5, 6};
  std::memcpy(table, versions, sizeof(versions));
  Wire with(BuildMsgSession0Req(table));
  EXPECT_EQ(with.Size(), 196u);
  EXPECT_EQ(with.U8(3), kNetFlagWantReply);
  SessionHandshakeRequest got;
  ASSERT_TRUE(ReadMsgSession0Req(with.View(), &got));
  EXPECT_TRUE(got.has_table);
  EXPECT_EQ(got.entry_count, 6);
  ASSERT_EQ(got.version_count, 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got.versions[i], versions[i]);

  Wire without(BuildMsgSession0Req(nullptr));
  EXPECT_EQ(without.Size(), 76u);
  ASSERT_TRUE(ReadMsgSession0Req(without.View(), &got));
  EXPECT_FALSE(got.has_table);
  EXPECT_EQ(got.version_count, 0u);
}

TEST_F(SessionMessagesTest, HandshakeWithCodecTablesFindsNewerEntry) {
  // The client sends its table; the server's entry 2 is newer: m = 1, that
  // library's size at 69 + f and its path after it.
  CodecVersionTable client;
  for (int i = 0; i < 6; ++i) client.version[i] = 100 + i;
  Wire req(BuildMsgSession0Req(client.WireForm().data()));
  EXPECT_EQ(req.Size(), 196u);
  SessionHandshakeRequest got;
  ASSERT_TRUE(ReadMsgSession0Req(req.View(), &got));
  CodecVersionTable server = client;
  server.version[2] = 500;
  server.fileSize[2] = 81920;
  server.path[2] = "C:\\Windows\\System32\\qdvc3.dll";
  std::vector<SessionCodecEntry> newer;
  for (int i : server.EntriesNewerThan(got.versions, got.version_count)) {
    newer.push_back({server.fileSize[i], server.path[i]});
  }
  ASSERT_EQ(newer.size(), 1u);
  Wire reply(BuildMsgSession0Reply(Request(0), "C:\\P\\", 0, newer.data(), 1));
  EXPECT_EQ(reply.U8(67), 1);
  EXPECT_EQ(reply.U32(69 + 5), 81920u);
  SessionHandshakeReply answer;
  ASSERT_TRUE(ReadMsgSession0Reply(reply.View(), &answer));
  ASSERT_EQ(answer.paths.size(), 1u);
  EXPECT_EQ(answer.paths[0], server.path[2]);
}

TEST_F(SessionMessagesTest, HandshakeRequestCountIsBoundedByTableAndMessage) {
  u8 table[kCodecTableWireSize] = {};
  Wire nine(BuildMsgSession0Req(table, 9));
  SessionHandshakeRequest got;
  ASSERT_TRUE(ReadMsgSession0Req(nine.View(), &got));
  EXPECT_EQ(got.version_count, 6u) << "only entries 0 to 5 are compared";
  // A table cut after two versions: only those two are read.
  nine.Cut(76 + 8);
  ASSERT_TRUE(ReadMsgSession0Req(nine.View(), &got));
  EXPECT_EQ(got.version_count, 2u);
}

TEST_F(SessionMessagesTest, HandshakeReplyCarriesFolderSizesAndPaths) {
  const NetMsgHeader request = Request(0);
  const SessionCodecEntry newer[] = {{0x12345, "C:\\Windows\\System32\\qdcodec2.dll"}};
  Wire reply(BuildMsgSession0Reply(request, "C:\\P\\", 0, newer, 1));
  ExpectReplyIdentity(reply, 0);
  EXPECT_EQ(reply.U16(64), 5);
  EXPECT_EQ(std::memcmp(reply.bytes.data() + 68, "C:\\P\\\0", 6), 0);
  EXPECT_EQ(reply.U8(67), 1);
  EXPECT_EQ(reply.U32(69 + 5), 0x12345u);
  SessionHandshakeReply got;
  ASSERT_TRUE(ReadMsgSession0Reply(reply.View(), &got));
  EXPECT_EQ(got.folder, "C:\\P\\");
  EXPECT_EQ(got.peer_version, kNetMsgVersion);
  ASSERT_EQ(got.newer_count, 1u);
  EXPECT_EQ(got.Size(0), 0x12345u);
  ASSERT_EQ(got.paths.size(), 1u);
  EXPECT_EQ(got.paths[0], newer[0].path);
  EXPECT_EQ(got.path_block.size(), newer[0].path.size() + 1);

  Wire storage(BuildMsgSession0Reply(request, "C:\\P\\", kSessionServerKindStorage, nullptr, 0));
  EXPECT_EQ(storage.Size(), 69u + 5);
  ASSERT_TRUE(ReadMsgSession0Reply(storage.View(), &got));
  EXPECT_EQ(got.server_kind, 0x63);
  EXPECT_EQ(got.newer_count, 0u);
  EXPECT_EQ(got.sizes, nullptr);
}

// --- Small requests and replies ------------------------------------------------------------

TEST_F(SessionMessagesTest, CameraNamePathAndKeyExchange) {
  Wire camera(BuildMsgSession1Req(17));
  EXPECT_EQ(camera.Size(), 68u);
  u8 number = 0;
  ASSERT_TRUE(ReadMsgSession1Req(camera.View(), &number));
  EXPECT_EQ(number, 17);
  Wire name(BuildMsgSession1Reply(Request(1), "Gate"));
  ExpectReplyIdentity(name, 1);
  std::string_view got_name;
  ASSERT_TRUE(ReadMsgSession1Reply(name.View(), &got_name));
  EXPECT_EQ(got_name, "Gate");
  Wire empty_name(BuildMsgSession1Reply(Request(1), ""));
  EXPECT_EQ(empty_name.Size(), 68u);

  Wire path(BuildMsgSession2Req("D:\\rec\\CAM01.DB"));
  std::string_view got_path;
  ASSERT_TRUE(ReadMsgSession2Req(path.View(), &got_path));
  EXPECT_EQ(got_path, "D:\\rec\\CAM01.DB");
  Wire exists(BuildMsgSession2Reply(Request(2), 1));
  ExpectReplyIdentity(exists, 2);
  EXPECT_EQ(exists.Size(), 68u);
  u8 result = 0;
  ASSERT_TRUE(ReadMsgSession2Reply(exists.View(), &result));
  EXPECT_EQ(result, 1);

  Wire key_req(BuildMsgSession3Req());
  EXPECT_EQ(key_req.Size(), 64u);
  EXPECT_TRUE(ReadMsgSession3Req(key_req.View()));
  const u8 blob[5] = {9, 8, 7, 6, 5};
  Wire key(BuildMsgSession3Reply(Request(3), blob, 5));
  ExpectReplyIdentity(key, 3);
  std::span<const u8> got_key;
  ASSERT_TRUE(ReadMsgSession3Reply(key.View(), &got_key));
  ASSERT_EQ(got_key.size(), 5u);
  EXPECT_EQ(std::memcmp(got_key.data(), blob, 5), 0);
  Wire no_key(BuildMsgSession3Reply(Request(3), nullptr, 0));
  ExpectReplyIdentity(no_key, 3);
  EXPECT_EQ(no_key.Size(), 68u);
  ASSERT_TRUE(ReadMsgSession3Reply(no_key.View(), &got_key));
  EXPECT_TRUE(got_key.empty());
  // The buffer was made but the export failed: 68 + k bytes, length 0.
  Wire failed(BuildMsgSession3Reply(Request(3), blob, 5, false));
  EXPECT_EQ(failed.Size(), 73u);
  EXPECT_EQ(failed.U32(64), 0u);
}

TEST_F(SessionMessagesTest, TimesSessionsAndBookmarkRequests) {
  const QD_Time t = MakeTime(2024, 10, 27, 2, 30, 15, 250);
  Wire time_reply(BuildMsgSession12Reply(Request(12), t, true));
  ExpectReplyIdentity(time_reply, 12);
  EXPECT_EQ(time_reply.Size(), 88u);
  u8 flag = 0;
  QD_Time got;
  ASSERT_TRUE(ReadMsgSession12Reply(time_reply.View(), &flag, &got));
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(got, t);
  Wire time_req(BuildMsgSession12Req());
  EXPECT_EQ(time_req.Size(), 72u);
  EXPECT_TRUE(ReadMsgSession12Req(time_req.View()));

  Wire test_req(BuildMsgSession18Req(t));
  ASSERT_TRUE(ReadMsgSession18Req(test_req.View(), &got));
  EXPECT_EQ(got, t);
  Wire test_reply(BuildMsgSession18Reply(Request(18), 1));
  ExpectReplyIdentity(test_reply, 18);
  EXPECT_EQ(test_reply.Size(), 72u);
  ASSERT_TRUE(ReadMsgSession18Reply(test_reply.View(), &flag));
  EXPECT_EQ(flag, 1);

  Wire leave(BuildMsgSession14Req(-1));
  EXPECT_EQ(leave.U8(3), kNetFlagNoReply);
  i32 session = 0;
  ASSERT_TRUE(ReadMsgSession14Req(leave.View(), &session));
  EXPECT_EQ(session, -1);

  Wire bookmarks(BuildMsgSession19Req(1));
  u8 selector = 0;
  ASSERT_TRUE(ReadMsgSession19Req(bookmarks.View(), &selector));
  EXPECT_EQ(selector, 1);
  Wire cameras(BuildMsgSession11Req());
  EXPECT_EQ(cameras.Size(), 80u);
  EXPECT_TRUE(ReadMsgSession11Req(cameras.View()));
}

TEST_F(SessionMessagesTest, KeepAlivesByPeerVersion) {
  const QD_Time t = MakeTime(2024, 1, 31, 12, 0);
  struct Case {
    u8 peer;
    int code;  // -1: none
  };
  const Case cases[] = {{0, -1}, {4, -1}, {5, 255}, {31, 255}, {32, 7}, {0x35, 7}};
  for (const Case& c : cases) {
    NetMsgPtr note = BuildKeepAliveForPeer(c.peer, t);
    if (c.code < 0) {
      EXPECT_EQ(note, nullptr) << int{c.peer};
      continue;
    }
    Wire wire(note);
    EXPECT_EQ(wire.Size(), 80u);
    EXPECT_EQ(wire.U8(2), c.code);
    EXPECT_EQ(wire.U8(3), kNetFlagNoReply);
    QD_Time got;
    ASSERT_TRUE(ReadSessionKeepAlive(wire.View(), &got));
    EXPECT_EQ(got, t);
  }
  // 4/255 fails every receiver's code check.
  Wire old_note(BuildMsgSession255Note(t));
  EXPECT_FALSE(NetMsg::CheckReceived(old_note.bytes.data(), old_note.Size()));
  Wire note(BuildMsgSession7Note(t));
  EXPECT_TRUE(NetMsg::CheckReceived(note.bytes.data(), note.Size()));
}

// --- 4/4 login --------------------------------------------------------------------------

TEST_F(SessionMessagesTest, LoginRequestRoundTrip) {
  const std::string text = "admin:secret";
  Wire req(BuildMsgSession4Req(1, 1, kLoginOptionSession, 5,
                               std::span<const u8>(reinterpret_cast<const u8*>(text.data()),
                                                   text.size())));
  EXPECT_EQ(req.Size(), 72u + text.size());
  SessionLoginRequest got;
  ASSERT_TRUE(ReadMsgSession4Req(req.View(), &got));
  EXPECT_EQ(got.enciphered, 1);
  EXPECT_EQ(got.encoded, 1);
  EXPECT_TRUE(got.WantsSession());
  EXPECT_FALSE(got.IsUserKey());
  EXPECT_EQ(got.account_option, 5);
  EXPECT_EQ(std::string(got.credential.begin(), got.credential.end()), text);
}

TEST_F(SessionMessagesTest, LoginOptionIsReadFromVersion15) {
  const u8 key[] = {'k', 'e', 'y'};
  Wire req(BuildMsgSession4Req(0, 1, kLoginOptionUserKey, 0, key));
  SessionLoginRequest got;
  req.SetU8(0, 14);
  ASSERT_TRUE(ReadMsgSession4Req(req.View(), &got));
  EXPECT_EQ(got.login_option, 0) << "an older sender's field reads as 0";
  EXPECT_FALSE(got.IsUserKey());
  req.SetU8(0, 15);
  ASSERT_TRUE(ReadMsgSession4Req(req.View(), &got));
  EXPECT_TRUE(got.IsUserKey());
  EXPECT_EQ(got.version, 15);
}

TEST_F(SessionMessagesTest, HandshakeTableIsReadFromVersion25) {
  u8 table[kCodecTableWireSize] = {};
  table[0] = 7;
  Wire req(BuildMsgSession0Req(table));
  SessionHandshakeRequest got;
  req.SetU8(0, 24);
  ASSERT_TRUE(ReadMsgSession0Req(req.View(), &got));
  EXPECT_FALSE(got.has_table);
  EXPECT_EQ(got.version_count, 0u);
  req.SetU8(0, 25);
  ASSERT_TRUE(ReadMsgSession0Req(req.View(), &got));
  EXPECT_TRUE(got.has_table);
  EXPECT_EQ(got.versions[0], 7);
}

UserBlock SampleUser() {
  UserBlock block = {};
  std::strcpy(block.user_name, "operator");
  std::strcpy(block.password, "hunter2");
  block.camera_mask0[0] = 0x0005;
  block.camera_mask0[3] = 0x8000;
  block.rights = kUserRightLogin;
  block.camera_mask1[1] = 0x0100;
  block.rights84 = 0xFFFF;
  block.rights106 = 0x1234;
  block.rights108[127] = 0x77;
  return block;
}

TEST_F(SessionMessagesTest, LoginReplyFullFormZeroesPassword) {
  const UserBlock block = SampleUser();
  Wire reply(BuildMsgSession4Reply(Request(4), kLoginResultAccepted, 3, "DVR-01", block));
  ExpectReplyIdentity(reply, 4);
  EXPECT_EQ(reply.Size(), 340u);
  EXPECT_EQ(reply.U8(65), 236);
  for (u32 i = 104 + 33; i < 104 + 66; ++i) EXPECT_EQ(reply.U8(i), 0) << i;
  SessionLoginReply got;
  ASSERT_TRUE(ReadMsgSession4Reply(reply.View(), &got));
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.session_id, 3);
  EXPECT_EQ(got.server_name, "DVR-01");
  ASSERT_TRUE(got.has_user_block);
  EXPECT_STREQ(got.user_block.user_name, "operator");
  EXPECT_STREQ(got.user_block.password, "");
  EXPECT_EQ(got.user_block.camera_mask0[3], 0x8000);
  EXPECT_EQ(got.user_block.rights106, 0x1234);
  EXPECT_EQ(got.user_block.rights108[127], 0x77);
}

TEST_F(SessionMessagesTest, LoginReplyShortForm) {
  Wire reply(BuildMsgSession4ShortReply(Request(4, 0x18), kLoginResultVersionTooOld));
  ExpectReplyIdentity(reply, 4);
  EXPECT_EQ(reply.Size(), 104u);
  SessionLoginReply got;
  ASSERT_TRUE(ReadMsgSession4Reply(reply.View(), &got));
  EXPECT_EQ(got.result, 3);
  EXPECT_EQ(got.user_block_size, 0);
  EXPECT_EQ(got.session_id, 0);
  EXPECT_TRUE(got.server_name.empty());
  EXPECT_FALSE(got.has_user_block);
}

TEST_F(SessionMessagesTest, LoginReplyOldRecordIsWidened) {
  // An old server's reply: size byte 204 and the 204-byte record at 104.
  Wire reply(BuildMsgSession4ShortReply(Request(4), kLoginResultAccepted));
  reply.Grow(sizeof(UserRecord204), 0);
  reply.SetU8(65, 204);
  UserRecord204 record = {};
  std::strcpy(record.user_name, "old");
  std::memset(record.password, 'p', sizeof(record.password));  // unterminated
  record.camera_mask0 = 0x00F0;
  record.rights = 0x0110;
  record.camera_mask1 = 0x000F;
  record.rights72 = 0xAAAA;
  record.rights74 = 0x5555;
  record.rights76[0] = 0x42;
  std::memcpy(reply.bytes.data() + 104, &record, sizeof(record));
  SessionLoginReply got;
  ASSERT_TRUE(ReadMsgSession4Reply(reply.View(), &got));
  ASSERT_TRUE(got.has_user_block);
  EXPECT_STREQ(got.user_block.user_name, "old");
  EXPECT_EQ(std::strlen(got.user_block.password), 32u) << "kept terminated";
  EXPECT_EQ(got.user_block.camera_mask0[0], 0x00F0);
  EXPECT_EQ(got.user_block.camera_mask0[1], 0);
  EXPECT_EQ(got.user_block.rights, 0x0110);
  EXPECT_EQ(got.user_block.camera_mask1[0], 0x000F);
  EXPECT_EQ(got.user_block.rights84, 0xAAAA);
  EXPECT_EQ(got.user_block.rights106, 0x5555);
  EXPECT_EQ(got.user_block.rights108[0], 0x42);
}

TEST(SessionCredentialTest, LoginTextSplits) {
  struct Case {
    std::string text;
    bool ok;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"admin:secret", true, "admin", "secret"},
      {"admin:", true, "admin", ""},
      {"admin", true, "admin", ""},  // no colon: all of it is the user
      {":", true, "", ""},
      {"guest:", true, "guest", ""},
      {"a:b:c", true, "a", "b:c"},  // only the first colon splits
      {std::string("ab\0:cd", 6), true, "ab", ""},  // the text ends at its zero
      {std::string(32, 'u') + ":" + std::string(32, 'p'), true, nullptr, nullptr},
      {std::string(33, 'u') + ":pw", false, nullptr, nullptr},
      {"user:" + std::string(33, 'p'), false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view user = "untouched", password = "untouched";
    ASSERT_EQ(SplitLoginCredential(c.text, &user, &password), c.ok);
    if (!c.ok) {
      EXPECT_EQ(user, "untouched");
      continue;
    }
    if (c.user != nullptr) {
      EXPECT_EQ(user, c.user);
      EXPECT_EQ(password, c.password);
    }
  }
}

TEST(SessionCredentialTest, StorageTextSplits) {
  struct Case {
    std::string text;
    bool ok;
    const char* user;
    const char* password;
    const char* extra;
  };
  const Case cases[] = {
      {"a:b:c", true, "a", "b", "c"},
      {"a:b", true, "a", "b", ""},
      {"a:", true, "a", "", ""},
      {"a:b:c:d", true, "a", "b", "c:d"},
      {"nocolon", true, "", "nocolon", ""},  // without a colon the whole text is the second part
      {"", true, "", "", ""},
      {std::string(36, 'u') + ":p", false, "", "", ""},
      {"u:p:" + std::string(36, 'x'), false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view user, password, extra;
    ASSERT_EQ(SplitNvrCredential(c.text, &user, &password, &extra), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
    EXPECT_EQ(extra, c.extra);
  }
}

TEST_F(SessionMessagesTest, StorageLoginRoundTrip) {
  Wire req(BuildMsgSession13Req(3260, "10.0.0.7", "6465666768"));
  EXPECT_EQ(req.Size(), 336u + 10);
  SessionNvrLoginRequest got;
  ASSERT_TRUE(ReadMsgSession13Req(req.View(), &got));
  EXPECT_EQ(got.port, 3260u);
  EXPECT_EQ(got.host, "10.0.0.7");
  EXPECT_EQ(got.credential, "6465666768");
  // A host longer than the field is cut to 259 bytes and stays terminated.
  Wire long_host(BuildMsgSession13Req(1, std::string(300, 'h'), "00"));
  ASSERT_TRUE(ReadMsgSession13Req(long_host.View(), &got));
  EXPECT_EQ(got.host.size(), 259u);
  EXPECT_EQ(BuildMsgSession13Req(1, "h", std::string(260, '0')), nullptr);

  Wire reply(BuildMsgSession13Reply(Request(13), 0, 42));
  ExpectReplyIdentity(reply, 13);
  EXPECT_EQ(reply.Size(), 72u);
  u8 status = 9;
  i32 session = 0;
  ASSERT_TRUE(ReadMsgSession13Reply(reply.View(), &status, &session));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(session, 42);
}

// --- File lists ----------------------------------------------------------------------------

TEST_F(SessionMessagesTest, ObjectIndexListRoundTrip) {
  Wire req(BuildMsgSession5Req(2, MakeTime(2024, 1, 31, 10, 10), MakeTime(2024, 1, 31, 11, 0)));
  EXPECT_EQ(req.Size(), 100u);
  SessionTimeRange range;
  ASSERT_TRUE(ReadMsgSession5Req(req.View(), &range));
  EXPECT_EQ(range.camera_index, 2);
  EXPECT_EQ(range.to, MakeTime(2024, 1, 31, 11, 0));

  QD_Time with_seconds = MakeTime(2024, 1, 31, 12, 30, 45, 999);
  with_seconds.wDayOfWeek = 3;
  const SessionObjIdxEntry entries[] = {{with_seconds, 4096}, {MakeTime(2024, 2, 1, 0, 0), 77}};
  Wire reply(BuildMsgSession5Reply(Request(5), "C:\\idx\\ObjectIndexAvi\\Cam03", entries, 2));
  ExpectReplyIdentity(reply, 5);
  EXPECT_EQ(reply.Size(), 324u + 40);
  SessionObjIdxList list;
  ASSERT_TRUE(ReadMsgSession5Reply(reply.View(), &list));
  EXPECT_EQ(list.folder, "C:\\idx\\ObjectIndexAvi\\Cam03");
  ASSERT_EQ(list.count, 2u);
  const QD_Time first = list.Time(0);
  EXPECT_EQ(first, MakeTime(2024, 1, 31, 12, 30));  // second and millisecond 0
  EXPECT_EQ(first.wDayOfWeek, 0);
  EXPECT_EQ(list.Size(0), 4096u);
  EXPECT_EQ(list.Size(1), 77u);
  EXPECT_EQ(SessionObjIdxFileFolder(list.folder, list.Time(0)),
            "C:\\idx\\ObjectIndexAvi\\Cam03\\2024-01-31\\");
  EXPECT_EQ(SessionObjIdxFileName(list.Time(0)), "12-30.dat");
  EXPECT_EQ(SessionObjIdxFileName(list.Time(1)), "00-00.dat");

  Wire none(BuildMsgSession5Reply(Request(5), "ignored", nullptr, 0));
  ExpectReplyIdentity(none, 5);
  EXPECT_EQ(none.Size(), 324u);
  ASSERT_TRUE(ReadMsgSession5Reply(none.View(), &list));
  EXPECT_EQ(list.count, 0u);
  EXPECT_TRUE(list.folder.empty());
}

TEST_F(SessionMessagesTest, LogFileListRoundTrip) {
  Wire req(BuildMsgSession6Req(MakeTime(2023, 1, 1, 0, 0), MakeTime(2024, 12, 31, 23, 59)));
  EXPECT_EQ(req.Size(), 96u);
  SessionTimeRange range;
  ASSERT_TRUE(ReadMsgSession6Req(req.View(), &range));
  EXPECT_EQ(range.from.wYear, 2023);

  const SessionLogFileEntry entries[] = {{12023, 500}, {20240105, 65536}};
  Wire reply(BuildMsgSession6Reply(Request(6), "C:\\rec\\Database\\", entries, 2));
  ExpectReplyIdentity(reply, 6);
  EXPECT_EQ(reply.Size(), 324u + 16);
  SessionLogFileList list;
  ASSERT_TRUE(ReadMsgSession6Reply(reply.View(), &list));
  EXPECT_EQ(list.folder, "C:\\rec\\Database\\");
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.Number(1), 20240105u);
  EXPECT_EQ(list.Size(0), 500u);
  EXPECT_EQ(SessionLogFileName(list.Number(0)), "Delete2023.log");

  Wire none(BuildMsgSession6Reply(Request(6), "x", nullptr, 0));
  EXPECT_EQ(none.Size(), 324u);
  // A folder longer than the field is cut to 255 bytes and terminated.
  Wire long_folder(BuildMsgSession6Reply(Request(6), std::string(400, 'f'), entries, 1));
  ASSERT_TRUE(ReadMsgSession6Reply(long_folder.View(), &list));
  EXPECT_EQ(list.folder.size(), 255u);
}

TEST(SessionLogFileNumberTest, NamesToNumbers) {
  struct Case {
    const char* name;
    u32 number;
  };
  const Case cases[] = {
      {"Backup2024.log", 2024},         {"Delete2023.log", 12023},
      {"Delete0007.log", 10007},        {"MERGE2024.LOG", 22024},
      {"Sys20240105.mdb", 20240105},    {"Pos20240131.mdb", 120240131},
      {"Pos00000012.mdb", 100000012},   {"readme.txt", 0},
      {"backup.log", 0},                {"Backup12.log", 12},  // digits stop at the dot
  };
  for (const Case& c : cases) EXPECT_EQ(SessionLogFileNumber(c.name), c.number) << c.name;
}

TEST(SessionLogFileNumberTest, NumbersToNames) {
  struct Case {
    u32 number;
    const char* name;
  };
  const Case cases[] = {
      {0, "Backup0000.log"},           {2024, "Backup2024.log"},
      {9999, "Backup9999.log"},        {10000, "Delete0000.log"},
      {10007, "Delete0007.log"},       {20000, "Merge0000.log"},
      {29999, "Merge9999.log"},        {30000, "Sys00030000.mdb"},
      {20240105, "Sys20240105.mdb"},   {100000000, "Pos00000000.mdb"},
      {100000012, "Pos00000012.mdb"},  {0xFFFFFFFF, "Pos4194967295.mdb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SessionLogFileName(c.number), c.name) << c.number;
    if (c.number < 200000000) {
      EXPECT_EQ(SessionLogFileNumber(c.name), c.number) << c.name;
    }
  }
}

// --- Camera list and bookmarks -------------------------------------------------------------

TEST_F(SessionMessagesTest, CameraListReply) {
  const char block[] = "Gate\0Yard\0Camera 3";
  Wire reply(BuildMsgSession11Reply(Request(11), 3, block, sizeof(block)));
  ExpectReplyIdentity(reply, 11);
  EXPECT_EQ(reply.Size(), 80u + sizeof(block));
  SessionCameraList list;
  ASSERT_TRUE(ReadMsgSession11Reply(reply.View(), &list));
  ASSERT_EQ(list.names.size(), 3u);
  EXPECT_EQ(list.names[2], "Camera 3");
  EXPECT_EQ(list.block.size(), sizeof(block));

  Wire none(BuildMsgSession11Reply(Request(11), 0, nullptr, 0));
  ExpectReplyIdentity(none, 11);
  EXPECT_EQ(none.Size(), 80u);
  // A block that does not hold the count's names is not sent.
  EXPECT_EQ(BuildMsgSession11Reply(Request(11), 4, block, sizeof(block)), nullptr);
}

TEST_F(SessionMessagesTest, BookmarkReply) {
  const char names[] = "20240131120000000.bmk\0b.bmk";
  const u32 values[] = {111, 222};
  Wire reply(BuildMsgSession19Reply(Request(19), "", 2, names, sizeof(names), values));
  ExpectReplyIdentity(reply, 19);
  EXPECT_EQ(reply.Size(), 324u + 8 + sizeof(names));
  SessionBookmarkList list;
  ASSERT_TRUE(ReadMsgSession19Reply(reply.View(), &list));
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.Value(1), 222u);
  EXPECT_EQ(list.names[0], "20240131120000000.bmk");
  EXPECT_EQ(list.names[1], "b.bmk");
  EXPECT_EQ(list.names_start, reply.View().Data() + 324 + 8);

  Wire missing(BuildMsgSession19Reply(Request(19), "t", 2, names, sizeof(names), nullptr));
  EXPECT_EQ(missing.Size(), 324u);
  ASSERT_TRUE(ReadMsgSession19Reply(missing.View(), &list));
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.values, nullptr);
  EXPECT_EQ(list.names_start, nullptr);
}

// --- Log-record appends ------------------------------------------------------------------

struct LogFormCase {
  const char* name;
  NetMsgPtr (*build)(const SessionLogRecordFields&);
  u8 code;
  SessionLogKind kind;
  u32 fixed;
  bool newer;        // carries a camera list
  bool has_target;
  bool wide_value1;  // value1 is a u32 field
};

const LogFormCase kLogForms[] = {
    {"4/8", BuildMsgSession8Req, 8, SessionLogKind::kBackup, 124, false, true, false},
    {"4/9", BuildMsgSession9Req, 9, SessionLogKind::kDelete, 120, false, false, true},
    {"4/10", BuildMsgSession10Req, 10, SessionLogKind::kMerge, 120, false, true, false},
    {"4/15", BuildMsgSession15Req, 15, SessionLogKind::kBackup, 128, true, true, false},
    {"4/16", BuildMsgSession16Req, 16, SessionLogKind::kDelete, 120, true, false, true},
    {"4/17", BuildMsgSession17Req, 17, SessionLogKind::kMerge, 120, true, true, false},
};

TEST(SessionLogRecordTest, EveryFormRoundTrips) {
  // Cameras 1, 6 and 64: the newer forms carry all three, the older ones 1 and 6.
  const u64 mask = (u64{1} << 0) | (u64{1} << 5) | (u64{1} << 63);
  const SessionLogRecordFields fields = SampleRecord(mask);
  for (const LogFormCase& c : kLogForms) {
    SCOPED_TRACE(c.name);
    Wire wire(c.build(fields));
    EXPECT_EQ(wire.U8(2), c.code);
    EXPECT_EQ(wire.U8(3), kNetFlagNoReply);
    const u32 list_bytes = c.newer ? 6 : 0;
    const u32 target_bytes = c.has_target ? static_cast<u32>(fields.target.size()) : 0;
    EXPECT_EQ(wire.Size(), c.fixed + list_bytes + target_bytes);
    if (c.newer) {
      EXPECT_EQ(wire.U16(c.fixed), 1);
      EXPECT_EQ(wire.U16(c.fixed + 2), 6);
      EXPECT_EQ(wire.U16(c.fixed + 4), 64);
    }
    SessionLogKind kind;
    SessionLogRecordFields got;
    ASSERT_TRUE(ReadSessionLogRecord(wire.View(), &kind, &got));
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(got.camera_mask, c.newer ? mask : 0x21u);
    EXPECT_EQ(got.target, c.has_target ? fields.target : std::string_view());
    EXPECT_EQ(got.value1, c.wide_value1 ? 0x12345u : 0x2345u);
    EXPECT_EQ(got.value2, c.kind == SessionLogKind::kBackup ? 9u : 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got.times[i], fields.times[i]) << i;
  }
}

TEST(SessionLogRecordTest, FixedOffsetsOfOlderForms) {
  const SessionLogRecordFields fields = SampleRecord(0xFFFFFFFF00000001ull);
  Wire backup(BuildMsgSession8Req(fields));
  EXPECT_EQ(backup.U16(64), fields.target.size());
  EXPECT_EQ(backup.U16(66), 0x2345);
  EXPECT_EQ(backup.U32(68), 1u);
  EXPECT_EQ(backup.U32(72), 9u);
  EXPECT_EQ(backup.U16(76), 2024);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(backup.bytes.data()) + 124,
                             fields.target.size()),
            fields.target);
  Wire newer(BuildMsgSession15Req(fields));
  EXPECT_EQ(newer.U32(68), 9u);
  EXPECT_EQ(newer.U32(72), 33u);
  EXPECT_EQ(newer.U32(76), 0u);
  EXPECT_EQ(newer.U16(80), 2024);
}

TEST(SessionLogRecordTest, FormChosenByPeerVersion) {
  const SessionLogRecordFields fields = SampleRecord(1);
  struct Case {
    SessionLogKind kind;
    u8 peer;
    int code;  // -1: nothing is built
  };
  const Case cases[] = {
      {SessionLogKind::kBackup, 24, 8},  {SessionLogKind::kBackup, 25, 15},
      {SessionLogKind::kDelete, 24, 9},  {SessionLogKind::kDelete, 25, 16},
      {SessionLogKind::kMerge, 6, -1},   {SessionLogKind::kMerge, 7, 10},
      {SessionLogKind::kMerge, 24, 10},  {SessionLogKind::kMerge, 25, 17},
  };
  for (const Case& c : cases) {
    NetMsgPtr msg = BuildSessionLogRecord(c.kind, c.peer, fields);
    if (c.code < 0) {
      EXPECT_EQ(msg, nullptr);
      continue;
    }
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg.get()[2], c.code) << int{c.peer};
  }
}

TEST(SessionLogRecordTest, TargetRules) {
  SessionLogRecordFields fields = SampleRecord(3);
  fields.target = "";
  EXPECT_EQ(BuildMsgSession8Req(fields), nullptr);
  EXPECT_EQ(BuildMsgSession10Req(fields), nullptr);
  EXPECT_EQ(BuildMsgSession15Req(fields), nullptr);
  EXPECT_EQ(BuildMsgSession17Req(fields), nullptr);
  EXPECT_NE(BuildMsgSession9Req(fields), nullptr) << "delete records carry no path";
  EXPECT_NE(BuildMsgSession16Req(fields), nullptr);
  const std::string long_target(260, 'x');
  fields.target = long_target;
  EXPECT_EQ(BuildMsgSession15Req(fields), nullptr);
  fields.target = std::string_view(long_target).substr(0, 259);
  EXPECT_NE(BuildMsgSession15Req(fields), nullptr);
}

TEST(SessionLogRecordTest, EmptyMaskAndEmptyTargetOnTheWire) {
  SessionLogRecordFields fields = SampleRecord(0);
  Wire del(BuildMsgSession16Req(fields));
  EXPECT_EQ(del.Size(), 120u);
  SessionLogKind kind;
  SessionLogRecordFields got;
  ASSERT_TRUE(ReadSessionLogRecord(del.View(), &kind, &got));
  EXPECT_EQ(got.camera_mask, 0u);
  // A merge record that arrives without a target (L = 0) is still read.
  Wire merge(BuildMsgSession10Req(SampleRecord(1)));
  merge.SetU16(64, 0);
  merge.Cut(120);
  ASSERT_TRUE(ReadSessionLogRecord(merge.View(), &kind, &got));
  EXPECT_TRUE(got.target.empty());
}

TEST(SessionCameraListTest, MaskAndListBothWays) {
  u16 list[kSessionMaxCameras];
  EXPECT_EQ(SessionCameraListFromMask(0, list), 0u);
  ASSERT_EQ(SessionCameraListFromMask(~u64{0}, list), 64u);
  for (u16 i = 0; i < 64; ++i) EXPECT_EQ(list[i], i + 1);
  ASSERT_EQ(SessionCameraListFromMask(u64{1} << 63, list), 1u);
  EXPECT_EQ(list[0], 64);
  // Numbers outside 1..64 set no bit; repeats are harmless.
  const u16 numbers[] = {1, 33, 64, 0, 65, 0xFFFF, 33};
  EXPECT_EQ(SessionCameraMaskFromList(reinterpret_cast<const u8*>(numbers), 7),
            (u64{1} << 0) | (u64{1} << 32) | (u64{1} << 63));
}

}  // namespace
