// Hostile session messages: each valid message damaged one way (short bodies,
// lengths and counts past the end, over-long texts, unterminated fields, wrong
// codes), and cut at every length, must be refused by its reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/session_messages.h"
#include "tests/protocol/session_wire.h"

namespace {

using session_test::SampleRecord;
using session_test::Wire;

struct HostileCase {
  const char* name;
  std::function<NetMsgPtr()> build;
  std::function<void(Wire&)> damage;
  std::function<bool(const NetMsg&)> read;
};

NetMsgHeader Req(u8 code) {
  NetMsgHeader h(kNetCatSession, code, 64, kNetFlagWantReply);
  return h;
}

bool ReadLog(const NetMsg& m) {
  SessionLogKind k;
  SessionLogRecordFields f;
  return ReadSessionLogRecord(m, &k, &f);
}

std::span<const u8> Text(const char* s) {
  return std::span<const u8>(reinterpret_cast<const u8*>(s), std::strlen(s));
}

const std::vector<HostileCase>& HostileCases() {
  static const std::vector<HostileCase> cases = {
      {"path length past the end", [] { return BuildMsgSession2Req("abc"); },
       [](Wire& w) { w.SetU16(64, 4); },
       [](const NetMsg& m) { std::string_view p; return ReadMsgSession2Req(m, &p); }},
      {"key length past the end",
       [] { static const u8 k[4] = {1, 2, 3, 4}; return BuildMsgSession3Reply(Req(3), k, 4); },
       [](Wire& w) { w.SetU32(64, 0xFFFFFFF0); },
       [](const NetMsg& m) { std::span<const u8> k; return ReadMsgSession3Reply(m, &k); }},
      {"credential length past the end",
       [] { return BuildMsgSession4Req(0, 0, 0, 0, Text("a:b")); },
       [](Wire& w) { w.SetU32(68, 4); },
       [](const NetMsg& m) { SessionLoginRequest r; return ReadMsgSession4Req(m, &r); }},
      {"over-long credential",
       [] { return BuildMsgSession4Req(0, 0, 0, 0, {}); },
       [](Wire& w) { w.Grow(kSessionMaxCredentialBytes + 1, 'x'); w.SetU32(68, kSessionMaxCredentialBytes + 1); },
       [](const NetMsg& m) { SessionLoginRequest r; return ReadMsgSession4Req(m, &r); }},
      {"login reply claims a block it lacks",
       [] { return BuildMsgSession4ShortReply(Req(4), 1); },
       [](Wire& w) { w.SetU8(65, 236); },
       [](const NetMsg& m) { SessionLoginReply r; return ReadMsgSession4Reply(m, &r); }},
      {"login reply old record cut short",
       [] { return BuildMsgSession4ShortReply(Req(4), 1); },
       [](Wire& w) { w.Grow(200, 0); w.SetU8(65, 204); },
       [](const NetMsg& m) { SessionLoginReply r; return ReadMsgSession4Reply(m, &r); }},
      {"login reply server name unterminated",
       [] { return BuildMsgSession4Reply(Req(4), 1, -1, "srv", UserBlock{}); },
       [](Wire& w) { for (u32 i = 68; i < 104; ++i) w.SetU8(i, 'n'); },
       [](const NetMsg& m) { SessionLoginReply r; return ReadMsgSession4Reply(m, &r); }},
      {"handshake folder past the end",
       [] { return BuildMsgSession0Reply(Req(0), "C:\\P\\", 0, nullptr, 0); },
       [](Wire& w) { w.SetU16(64, 6); },
       [](const NetMsg& m) { SessionHandshakeReply r; return ReadMsgSession0Reply(m, &r); }},
      {"handshake count past the sizes",
       [] { return BuildMsgSession0Reply(Req(0), "C:\\P\\", 0, nullptr, 0); },
       [](Wire& w) { w.SetU8(67, 1); },
       [](const NetMsg& m) { SessionHandshakeReply r; return ReadMsgSession0Reply(m, &r); }},
      {"handshake path unterminated",
       [] {
         static const SessionCodecEntry e[] = {{1, "C:\\a.dll"}};
         return BuildMsgSession0Reply(Req(0), "F", 0, e, 1);
       },
       [](Wire& w) { w.SetU8(w.Size() - 1, 'x'); },
       [](const NetMsg& m) { SessionHandshakeReply r; return ReadMsgSession0Reply(m, &r); }},
      {"object-index count past the end",
       [] {
         static const SessionObjIdxEntry e[] = {{QD_Time(), 1}};
         return BuildMsgSession5Reply(Req(5), "f", e, 1);
       },
       [](Wire& w) { w.SetU32(64, 2); },
       [](const NetMsg& m) { SessionObjIdxList l; return ReadMsgSession5Reply(m, &l); }},
      {"object-index count that overflows 32 bits",
       [] {
         static const SessionObjIdxEntry e[] = {{QD_Time(), 1}};
         return BuildMsgSession5Reply(Req(5), "f", e, 1);
       },
       [](Wire& w) { w.SetU32(64, 0xCCCCCCCD); },  // 20 x this wraps to 4 in 32 bits
       [](const NetMsg& m) { SessionObjIdxList l; return ReadMsgSession5Reply(m, &l); }},
      {"object-index folder unterminated",
       [] { return BuildMsgSession5Reply(Req(5), "f", nullptr, 0); },
       [](Wire& w) { for (u32 i = 68; i < 324; ++i) w.SetU8(i, 'f'); },
       [](const NetMsg& m) { SessionObjIdxList l; return ReadMsgSession5Reply(m, &l); }},
      {"log-file count past the end",
       [] {
         static const SessionLogFileEntry e[] = {{2024, 1}};
         return BuildMsgSession6Reply(Req(6), "f", e, 1);
       },
       [](Wire& w) { w.SetU16(64, 0xFFFF); },
       [](const NetMsg& m) { SessionLogFileList l; return ReadMsgSession6Reply(m, &l); }},
      {"backup path past the end", [] { return BuildMsgSession8Req(SampleRecord(1)); },
       [](Wire& w) { w.SetU16(64, 200); }, ReadLog},
      {"backup path longer than a path",
       [] { return BuildMsgSession8Req(SampleRecord(1)); },
       [](Wire& w) { w.Cut(124); w.Grow(300, 'p'); w.SetU16(64, 300); }, ReadLog},
      {"newer backup camera count above 64",
       [] { return BuildMsgSession15Req(SampleRecord(1)); },
       [](Wire& w) { w.Grow(200, 0); w.SetU32(72, 65); }, ReadLog},
      {"newer backup camera list past the end",
       [] { return BuildMsgSession15Req(SampleRecord(1)); },
       [](Wire& w) { w.SetU32(72, 40); }, ReadLog},
      {"newer backup path past the end after the list",
       [] { return BuildMsgSession15Req(SampleRecord(1)); },
       [](Wire& w) { w.SetU32(72, 2); }, ReadLog},
      {"newer delete camera count past the end",
       [] { return BuildMsgSession16Req(SampleRecord(7)); },
       [](Wire& w) { w.SetU32(64, 4); }, ReadLog},
      {"newer delete negative camera count",
       [] { return BuildMsgSession16Req(SampleRecord(7)); },
       [](Wire& w) { w.SetU32(64, 0x80000000); }, ReadLog},
      {"newer merge path past the end",
       [] { return BuildMsgSession17Req(SampleRecord(7)); },
       [](Wire& w) { w.SetU16(64, 100); }, ReadLog},
      {"camera names fewer than the count",
       [] { return BuildMsgSession11Reply(Req(11), 2, "a\0b", 4); },
       [](Wire& w) { w.SetU16(64, 3); },
       [](const NetMsg& m) { SessionCameraList l; return ReadMsgSession11Reply(m, &l); }},
      {"camera name unterminated",
       [] { return BuildMsgSession11Reply(Req(11), 2, "a\0b", 4); },
       [](Wire& w) { w.SetU8(w.Size() - 1, 'z'); },
       [](const NetMsg& m) { SessionCameraList l; return ReadMsgSession11Reply(m, &l); }},
      {"storage host unterminated",
       [] { return BuildMsgSession13Req(1, "h", "00"); },
       [](Wire& w) { for (u32 i = 76; i < 336; ++i) w.SetU8(i, 'h'); },
       [](const NetMsg& m) { SessionNvrLoginRequest r; return ReadMsgSession13Req(m, &r); }},
      {"storage credential past the end",
       [] { return BuildMsgSession13Req(1, "h", "00"); },
       [](Wire& w) { w.SetU32(68, 3); },
       [](const NetMsg& m) { SessionNvrLoginRequest r; return ReadMsgSession13Req(m, &r); }},
      {"storage credential over-long",
       [] { return BuildMsgSession13Req(1, "h", ""); },
       [](Wire& w) { w.Grow(300, '0'); w.SetU32(68, 300); },
       [](const NetMsg& m) { SessionNvrLoginRequest r; return ReadMsgSession13Req(m, &r); }},
      {"bookmark values past the end",
       [] {
         static const u32 v[] = {1};
         return BuildMsgSession19Reply(Req(19), "", 1, "a", 2, v);
       },
       [](Wire& w) { w.SetU16(64, 3); },
       [](const NetMsg& m) { SessionBookmarkList l; return ReadMsgSession19Reply(m, &l); }},
      {"bookmark name unterminated",
       [] {
         static const u32 v[] = {1};
         return BuildMsgSession19Reply(Req(19), "", 1, "a", 2, v);
       },
       [](Wire& w) { w.SetU8(w.Size() - 1, 'a'); },
       [](const NetMsg& m) { SessionBookmarkList l; return ReadMsgSession19Reply(m, &l); }},
      {"bookmark text unterminated",
       [] { return BuildMsgSession19Reply(Req(19), "", 0, nullptr, 0, nullptr); },
       [](Wire& w) { for (u32 i = 68; i < 324; ++i) w.SetU8(i, 't'); },
       [](const NetMsg& m) { SessionBookmarkList l; return ReadMsgSession19Reply(m, &l); }},
      {"reply of another category",
       [] { return BuildMsgSession2Reply(Req(2), 1); },
       [](Wire& w) { w.SetU8(1, kNetCatFile); },
       [](const NetMsg& m) { u8 r; return ReadMsgSession2Reply(m, &r); }},
      {"reply of another code",
       [] { return BuildMsgSession13Reply(Req(13), 0, 1); },
       [](Wire& w) { w.SetU8(2, 12); },
       [](const NetMsg& m) { u8 s; i32 id; return ReadMsgSession13Reply(m, &s, &id); }},
      {"time reply cut short", [] { return BuildMsgSession12Reply(Req(12), QD_Time(), false); },
       [](Wire& w) { w.Cut(87); },
       [](const NetMsg& m) { u8 f; QD_Time t; return ReadMsgSession12Reply(m, &f, &t); }},
      {"keep-alive cut short", [] { return BuildMsgSession7Note(QD_Time()); },
       [](Wire& w) { w.Cut(79); },
       [](const NetMsg& m) { QD_Time t; return ReadSessionKeepAlive(m, &t); }},
      {"header alone", [] { return BuildMsgSession3Req(); },
       [](Wire& w) { w.Cut(63); },
       [](const NetMsg& m) { return ReadMsgSession3Req(m); }},
  };
  return cases;
}

TEST(SessionHostileTest, EveryDamageIsRefused) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    Wire wire(c.build());
    ASSERT_TRUE(c.read(wire.View())) << "the undamaged message reads";
    c.damage(wire);
    EXPECT_FALSE(c.read(wire.View()));
  }
}

TEST(SessionHostileTest, CutMessagesNeverRead) {
  // Every valid message above, cut anywhere short of its full length, is refused
  // by its reader.
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    Wire whole(c.build());
    for (u32 n = 0; n < whole.Size(); ++n) {
      Wire cut = whole;
      cut.Cut(n);
      EXPECT_FALSE(c.read(cut.View())) << "cut to " << n;
    }
  }
}

TEST(SessionHostileTest, SizeFieldLargerThanBufferIsClamped) {
  Wire wire(BuildMsgSession2Req("abcdef"));
  wire.SetU32(8, 0x7FFFFFFF);  // the size field lies; the view reads only what arrived
  std::string_view path;
  ASSERT_TRUE(ReadMsgSession2Req(wire.View(), &path));
  EXPECT_EQ(path, "abcdef");
  wire.SetU16(64, 7);
  EXPECT_FALSE(ReadMsgSession2Req(wire.View(), &path));
}

}  // namespace
