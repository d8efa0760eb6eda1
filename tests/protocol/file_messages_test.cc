// The file and folder-search messages: builders and readers agree, the sizes of
// the catalogue, and readers that refuse every length, count or text that does
// not lie inside the message.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/file_messages.h"

namespace {

std::vector<u8> Bytes(const NetMsgPtr& msg) {
  const u32 size = reinterpret_cast<const NetMsgHeader*>(msg.get())->size;
  return std::vector<u8>(msg.get(), msg.get() + size);
}
NetMsg View(const std::vector<u8>& m) { return NetMsg(m.data(), static_cast<u32>(m.size())); }
void Put32(std::vector<u8>* m, u32 offset, u32 v) { std::memcpy(m->data() + offset, &v, 4); }
void Put16(std::vector<u8>* m, u32 offset, u16 v) { std::memcpy(m->data() + offset, &v, 2); }

TEST(FileMessagesTest, RequestsCarryTheCatalogueFlagAndSize) {
  const struct {
    NetMsgPtr msg;
    u8 category, code, flag;
    u32 size;
  } cases[] = {
      {BuildMsgFile0Req(0x8000, "C:\\a"), 1, 0, 1, 76},
      {BuildMsgFileHandleReq(1, 1, 5), 1, 1, 0, 68},
      {BuildMsgFile2Req(10, 5), 1, 2, 1, 72},
      {BuildMsgFile3Req(5, std::vector<u8>(3)), 1, 3, 0, 75},
      {BuildMsgFile4Req(2, -1, 5), 1, 4, 1, 88},
      {BuildMsgFileHandleReq(1, 6, 5), 1, 6, 1, 68},
      {BuildMsgFile9Req(FileStatusRecord{}), 1, 9, 0, 360},
      {BuildMsgFile10Req("C:\\ab"), 1, 10, 1, 73},
      {BuildMsgFile12Req(7, "C:\\a", 9, 0), 1, 12, 0, 108},
      {BuildMsgFile13Req(7, "C:\\a"), 1, 13, 0, 76},
      {BuildMsgFindFile0Req("C:\\*"), 2, 0, 1, 72},
      {BuildMsgFileHandleReq(2, 1, 5), 2, 1, 1, 68},
      {BuildMsgFileHandleReq(2, 2, 5), 2, 2, 0, 68},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.msg, nullptr);
    const NetMsgHeader* h = reinterpret_cast<const NetMsgHeader*>(c.msg.get());
    EXPECT_EQ(h->category, c.category);
    EXPECT_EQ(h->code, c.code);
    EXPECT_EQ(h->flag, c.flag) << int(c.code);
    EXPECT_EQ(h->size, c.size) << int(c.code);
    EXPECT_EQ(h->version, kNetMsgVersion);
  }
}

TEST(FileMessagesTest, RoundTrips) {
  std::vector<u8> m = Bytes(BuildMsgFile0Req(0x9001, "C:\\rec\\x.bin"));
  u32 flags = 0;
  std::string_view path;
  ASSERT_TRUE(ReadMsgFile0Req(View(m), &flags, &path));
  EXPECT_EQ(flags, 0x9001u);
  EXPECT_EQ(path, "C:\\rec\\x.bin");

  const NetMsgHeader request(kNetCatFile, 0, 76, 1);
  std::vector<u8> r = Bytes(BuildMsgFile0Reply(request, 42, 1ull << 40));
  u32 handle = 0;
  u64 length = 0;
  ASSERT_TRUE(ReadMsgFile0Reply(View(r), &handle, &length));
  EXPECT_EQ(handle, 42u);
  EXPECT_EQ(length, 1ull << 40);

  m = Bytes(BuildMsgFile12Req(7, "C:\\f", 9, 12345));
  FileFetchRequest fetch;
  ASSERT_TRUE(ReadMsgFile12Req(View(m), &fetch));
  EXPECT_EQ(fetch.cookie, 7u);
  EXPECT_EQ(fetch.callback, 9u);
  EXPECT_EQ(fetch.start, 12345);
  EXPECT_EQ(fetch.handle, 0u);
  EXPECT_EQ(fetch.path, "C:\\f");

  // A piece: the path is copied, the data follows it, and end is in both bytes.
  const NetMsgHeader fetch_header(kNetCatFile, 12, 108, 0);
  NetMsgPtr piece = NewMsgFile12Reply(fetch_header, 7, 9, "C:\\f", kFileFetchPiece);
  std::memcpy(MsgFile12ReplyData(piece.get()), "hello", 5);
  SetMsgFile12ReplyData(piece.get(), 5, true);
  r = Bytes(piece);
  EXPECT_EQ(r.size(), 84u + 4 + 5);
  EXPECT_EQ(r[64], 1);
  EXPECT_EQ(r[65], 1);
  FileFetchPiece got;
  ASSERT_TRUE(ReadMsgFile12Reply(View(r), &got));
  EXPECT_TRUE(got.end);
  EXPECT_EQ(got.path, "C:\\f");
  EXPECT_EQ(std::string(got.data.begin(), got.data.end()), "hello");

  // A read of 0 bytes is a 68-byte answer with count 0.
  NetMsgPtr read = NewMsgFile2Reply(NetMsgHeader(kNetCatFile, 2, 72, 1), 100);
  SetMsgFile2ReplyCount(read.get(), 0);
  r = Bytes(read);
  EXPECT_EQ(r.size(), 68u);
  std::span<const u8> data;
  ASSERT_TRUE(ReadMsgFile2Reply(View(r), &data));
  EXPECT_TRUE(data.empty());

  r = Bytes(BuildMsgFindFile1Reply(NetMsgHeader(kNetCatFindFile, 1, 68, 1), 0, kFindEntryFile, "a.txt"));
  FindEntry entry;
  ASSERT_TRUE(ReadMsgFindFile1Reply(View(r), &entry));
  EXPECT_EQ(entry.more, 0);
  EXPECT_EQ(entry.kind, kFindEntryFile);
  EXPECT_EQ(entry.name, "a.txt");

  plat::FileStatus status;
  status.mtime = 1700000000;
  status.size = 99;
  status.attribute = 0x21;
  std::strcpy(status.full_name, "C:\\rec\\a.bin");
  const FileStatusRecord record = ToStatusRecord(status);
  r = Bytes(BuildMsgFile10Reply(NetMsgHeader(kNetCatFile, 10, 80, 1), &record));
  FileStatusRecord back;
  ASSERT_TRUE(ReadMsgFile10Reply(View(r), &back));
  EXPECT_EQ(back.size, 99u);
  EXPECT_EQ(back.modification_time, 1700000000);
  EXPECT_EQ(back.attribute, 0x21);
  EXPECT_STREQ(back.full_path, "C:\\rec\\a.bin");
}

TEST(FileMessagesTest, BuildersRefuseWhatTheWireCannotSay) {
  const std::string long_path(kFileMaxPathText + 1, 'a');
  EXPECT_EQ(BuildMsgFile0Req(0, long_path), nullptr);
  EXPECT_EQ(BuildMsgFile10Req(long_path), nullptr);
  EXPECT_EQ(BuildMsgFile12Req(1, long_path, 1, 0), nullptr);
  EXPECT_EQ(BuildMsgFile12Req(1, "C:\\a", 1, -1), nullptr);
  EXPECT_EQ(BuildMsgFindFile0Req(long_path), nullptr);
  EXPECT_NE(BuildMsgFile0Req(0, std::string(kFileMaxPathText, 'a')), nullptr);
}

// Each case is a valid message with one field made to lie.
TEST(FileMessagesTest, ReadersRefuseLyingLengthsAndTexts) {
  std::vector<u8> m;
  u32 u = 0, v = 0;
  u64 w = 0;
  i64 offset = 0;
  std::string_view text;
  std::span<const u8> data;

  m = Bytes(BuildMsgFile0Req(0, "C:\\a"));
  Put32(&m, 68, 5);  // one byte past the end
  EXPECT_FALSE(ReadMsgFile0Req(View(m), &u, &text));
  Put32(&m, 68, 0xFFFFFFFF);
  EXPECT_FALSE(ReadMsgFile0Req(View(m), &u, &text));
  m.resize(71);  // shorter than the fixed part
  EXPECT_FALSE(ReadMsgFile0Req(View(m), &u, &text));

  // A path of 300 bytes that the message does hold is still refused.
  m.assign(72 + 300, 'x');
  {
    NetMsgHeader h(kNetCatFile, 0, 372, 1);
    std::memcpy(m.data(), &h, 64);
    Put32(&m, 64, 0);
    Put32(&m, 68, 300);
  }
  EXPECT_FALSE(ReadMsgFile0Req(View(m), &u, &text));

  m = Bytes(BuildMsgFile3Req(5, std::vector<u8>(10, 1)));
  Put32(&m, 64, 11);  // write data longer than the message
  EXPECT_FALSE(ReadMsgFile3Req(View(m), &u, &data));

  m = Bytes(BuildMsgFile4Req(0, 0, 5));
  Put32(&m, 64, 3);
  EXPECT_FALSE(ReadMsgFile4Req(View(m), &u, &offset, &v));

  FileStatusRecord record;
  std::memset(&record, 'a', sizeof(record));
  m = Bytes(BuildMsgFile9Req(record));
  std::memset(m.data() + 64 + 34, 'a', 260);  // no terminator anywhere in the path
  EXPECT_FALSE(ReadMsgFile9Req(View(m), &record));

  m = Bytes(BuildMsgFile12Req(1, "C:\\a", 1, 0));
  Put16(&m, 64, 5);
  FileFetchRequest fetch;
  EXPECT_FALSE(ReadMsgFile12Req(View(m), &fetch));
  m = Bytes(BuildMsgFile12Req(1, "C:\\a", 1, 0));
  const i64 negative = -5;
  std::memcpy(m.data() + 88, &negative, 8);
  EXPECT_FALSE(ReadMsgFile12Req(View(m), &fetch));

  NetMsgPtr piece = NewMsgFile12Reply(NetMsgHeader(kNetCatFile, 12, 108, 0), 1, 1, "C:\\a", 10);
  SetMsgFile12ReplyData(piece.get(), 10, false);
  m = Bytes(piece);
  Put32(&m, 76, 11);
  FileFetchPiece got;
  EXPECT_FALSE(ReadMsgFile12Reply(View(m), &got));

  m = Bytes(BuildMsgFile13Req(1, "C:\\a"));
  Put16(&m, 66, 200);
  EXPECT_FALSE(ReadMsgFile13Req(View(m), &u, &text));

  m = Bytes(NetMsgPtr(NewMsgFile2Reply(NetMsgHeader(kNetCatFile, 2, 72, 1), 0)));
  Put32(&m, 64, 1);
  EXPECT_FALSE(ReadMsgFile2Reply(View(m), &data));

  m = Bytes(BuildMsgFile11Reply(NetMsgHeader(kNetCatFile, 11, 68, 1), "C:\\a"));
  Put32(&m, 64, 9);
  EXPECT_FALSE(ReadMsgFile11Reply(View(m), &text));

  m = Bytes(BuildMsgFindFile1Reply(NetMsgHeader(kNetCatFindFile, 1, 68, 1), 1, 2, "a"));
  Put16(&m, 66, 2);
  FindEntry entry;
  EXPECT_FALSE(ReadMsgFindFile1Reply(View(m), &entry));

  m = Bytes(BuildMsgFileValueReply(NetMsgHeader(kNetCatFile, 7, 68, 1), 5));
  m.resize(70);
  Put32(&m, 8, 70);
  EXPECT_FALSE(ReadMsgFileValueReply(View(m), 7, &w));
  EXPECT_FALSE(ReadMsgFileValueReply(View(Bytes(BuildMsgFileValueReply(NetMsgHeader(kNetCatFile, 7, 68, 1), 5))),
                                     8, &w))
      << "another code's reply";

  // Streamed replies of the object index and the package.
  std::vector<u8> snapshot(108 + 4, 0);
  {
    NetMsgHeader h(kNetCatFile, 14, 112, 0);
    std::memcpy(snapshot.data(), &h, 64);
    Put32(&snapshot, 88, 3);
    Put16(&snapshot, 82, 1);
  }
  ObjIdxSnapshot shot;
  EXPECT_TRUE(ReadMsgFile14Reply(View(snapshot), &shot));
  Put16(&snapshot, 82, 2);
  EXPECT_FALSE(ReadMsgFile14Reply(View(snapshot), &shot));
  Put16(&snapshot, 82, 0);
  Put32(&snapshot, 88, 0xFFFFFFF0);
  EXPECT_FALSE(ReadMsgFile14Reply(View(snapshot), &shot));

  std::vector<u8> list(92 + 16, 0);
  {
    NetMsgHeader h(kNetCatFile, 18, 108, 0);
    std::memcpy(list.data(), &h, 64);
    Put16(&list, 66, 2);
  }
  ObjIdxList numbers;
  EXPECT_TRUE(ReadMsgFile18Reply(View(list), &numbers));
  Put16(&list, 66, 3);
  EXPECT_FALSE(ReadMsgFile18Reply(View(list), &numbers));

  NetMsgPtr package = NewMsgFile17Reply(NetMsgHeader(kNetCatFile, 17, 76, 0), "p.exe", 0, 10, 10);
  SetMsgFile17ReplyData(package.get(), 10, true);
  m = Bytes(package);
  PackagePiece pp;
  EXPECT_TRUE(ReadMsgFile17Reply(View(m), &pp));
  Put32(&m, 72, 11);
  EXPECT_FALSE(ReadMsgFile17Reply(View(m), &pp));
  Put32(&m, 72, 10);
  Put32(&m, 68, 0xFFFFFFFF);
  EXPECT_FALSE(ReadMsgFile17Reply(View(m), &pp));
}

}  // namespace
