// Tests of the open-handle registry: tokens checked by link and type, removal
// with the owner told before the object is closed, clean-up of a link, and the
// server's purge of the requests that name a removed handle.
#include "server/qd_file_management.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/qd_server.h"
#include "tests/server/server_test_util.h"

namespace {

// What happened, in order: "event <type> <handle>" from the callback and
// "close <type> <object>" from the closers.
std::vector<std::string>* g_log = nullptr;

void LogClose(u32 type, uintptr_t object) {
  if (g_log != nullptr) g_log->push_back("close " + std::to_string(type) + " " + std::to_string(object));
}

class LoggingCallback : public QD_FileManCallback {
 public:
  void OnFileEvent(FileManEntry* entry) override {
    if (g_log != nullptr) g_log->push_back("event " + std::to_string(entry->type) + " " + std::to_string(entry->handle));
  }
};

class FileManagementTest : public ::testing::Test {
 protected:
  FileManagementTest() : files_(&callback_) {
    g_log = &log_;
    for (u32 type = 0; type < kFileManTypeCount; ++type) files_.SetCloser(type, &LogClose);
    files_.SetCloser(kFileManDbOther, nullptr);  // other database kinds: nothing is closed
  }
  ~FileManagementTest() override { g_log = nullptr; }

  std::vector<std::string> log_;
  LoggingCallback callback_;
  QD_FileManagement files_;
};

TEST_F(FileManagementTest, TokenResolvesOnlyForItsLinkAndType) {
  const u32 token = files_.AddAvi(3, 0xA11);
  ASSERT_NE(token, 0u);
  uintptr_t object = 0;
  EXPECT_TRUE(files_.Lookup(3, token, kFileManAvi, &object));
  EXPECT_EQ(object, 0xA11u);

  struct Refused {
    const char* what;
    u32 link;
    u32 handle;
    u32 type;
  };
  for (const Refused& r : {Refused{"another link", 4, token, kFileManAvi},
                           Refused{"another type", 3, token, kFileManWave},
                           Refused{"unknown token", 3, token + 1, kFileManAvi},
                           Refused{"zero", 3, 0, kFileManAvi}}) {
    SCOPED_TRACE(r.what);
    object = 0;
    EXPECT_FALSE(files_.Lookup(r.link, r.handle, r.type, &object));
    EXPECT_EQ(object, 0u);
    EXPECT_EQ(files_.Find(r.link, r.handle, r.type), -1);
    EXPECT_FALSE(files_.Close(r.link, r.handle, r.type));
  }
  EXPECT_TRUE(log_.empty());  // nothing was closed by the refused calls

  // A closed handle is stale: refused, and not issued again.
  EXPECT_TRUE(files_.CloseAvi(3, token));
  EXPECT_FALSE(files_.Lookup(3, token, kFileManAvi, nullptr));
  EXPECT_FALSE(files_.CloseAvi(3, token));
  const u32 next = files_.AddAvi(3, 0xA11);
  EXPECT_NE(next, token);
}

TEST_F(FileManagementTest, RemovalTellsTheOwnerBeforeClosing) {
  const u32 token = files_.AddWave(1, 77);
  ASSERT_TRUE(files_.CloseWave(1, token));
  const std::vector<std::string> expected = {"event 3 " + std::to_string(token), "close 3 77"};
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(files_.Count(), 0u);
}

TEST_F(FileManagementTest, RemoveOutOfRangeDoesNothing) {
  files_.AddFile(1, 10);
  EXPECT_FALSE(files_.Remove(1));
  EXPECT_FALSE(files_.Remove(-1));
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(files_.Count(), 1u);
}

TEST_F(FileManagementTest, SameObjectOnTwoLinksAreDistinctEntries) {
  const u32 a = files_.AddSearch(1, 500);
  const u32 b = files_.AddSearch(2, 500);
  ASSERT_NE(a, b);
  EXPECT_FALSE(files_.CloseSearch(1, b));
  EXPECT_TRUE(files_.CloseSearch(2, b));
  EXPECT_TRUE(files_.Lookup(1, a, kFileManSearch, nullptr));
}

TEST_F(FileManagementTest, LinkCleanUpClosesOnlyThatLinkLastFirst) {
  files_.AddAvi(1, 11);
  files_.AddSearch(2, 21);
  files_.AddAvi(1, 12);
  files_.AddSearch(1, 13);
  files_.CloseAll(1);
  std::vector<std::string> closes;
  for (const std::string& line : log_) {
    if (line.rfind("close", 0) == 0) closes.push_back(line);
  }
  EXPECT_EQ(closes, (std::vector<std::string>{"close 2 13", "close 0 12", "close 0 11"}));
  EXPECT_EQ(files_.CountOf(1), 0u);
  EXPECT_EQ(files_.CountOf(2), 1u);

  log_.clear();
  files_.AddMdb(3, 31);
  files_.CloseAll(0);
  EXPECT_EQ(log_.back(), "close 2 21");  // every link, the first registered last
  EXPECT_EQ(files_.Count(), 0u);
}

TEST_F(FileManagementTest, DestructionClosesWhatIsLeft) {
  std::vector<std::string> log;
  g_log = &log;
  {
    QD_FileManagement files(nullptr);
    files.SetCloser(kFileManObjIdx, &LogClose);
    files.AddObjIdx(9, 90);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"close 7 90"}));
  g_log = &log_;
}

struct DbKindCase {
  u32 kind;
  u32 type;
};

class DbKindTest : public FileManagementTest, public ::testing::WithParamInterface<DbKindCase> {};

TEST_P(DbKindTest, DatabaseHandleIsTypedFromItsKind) {
  EXPECT_EQ(FileManEntry::TypeOfDbKind(GetParam().kind), GetParam().type);
  const u32 token = files_.AddDb(4, 40, GetParam().kind);
  EXPECT_GE(files_.FindDb(4, token, GetParam().kind), 0);
  ASSERT_TRUE(files_.Close(4, token, GetParam().type));
  if (GetParam().type == kFileManDbOther) {
    EXPECT_EQ(log_.size(), 1u);  // removed and reported, nothing closed
  } else {
    EXPECT_EQ(log_.back(), "close " + std::to_string(GetParam().type) + " 40");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DbKindTest,
                         ::testing::Values(DbKindCase{0, kFileManDbEvent}, DbKindCase{1, kFileManDbVideoSvr},
                                           DbKindCase{3, kFileManDbVideoSvr}, DbKindCase{99, kFileManDb99},
                                           DbKindCase{150, kFileManDbRecordingSvr}, DbKindCase{100, kFileManDbOther},
                                           DbKindCase{2, kFileManDbOther}));

TEST(FileManagementTokenTest, TokensSkipZeroAndLiveOnes) {
  QD_FileManagement files(nullptr, 0xFFFFFFFFu);
  const u32 a = files.AddFile(1, 1);
  const u32 b = files.AddFile(1, 2);
  EXPECT_EQ(a, 0xFFFFFFFFu);
  EXPECT_EQ(b, 1u);  // 0 is never a handle
  EXPECT_EQ(files.Add(1, 3, kFileManTypeCount), 0u);  // no such type
  files.SetCloser(kFileManFile, nullptr);
}

// --- The server's purge ---------------------------------------------------------------

class ServerPurgeTest : public ::testing::Test {
 protected:
  ServerPurgeTest() {
    QDServerOptions options;
    options.transport = &transport_;
    server_ = std::make_unique<QDServer>(0, nullptr, 0, options);
  }
  ~ServerPurgeTest() override { server_.reset(); }

  // Queues a request of (category, code) from `link` with `handle` at `offset`.
  void Queue(u32 link, u8 category, u8 code, u32 offset, u32 handle, u32 size = 128) {
    u8* m = NetMsgAlloc(size);
    NetMsgHeader header(category, code, size, kNetFlagWantReply);
    std::memcpy(m, &header, sizeof(header));
    std::memcpy(m + offset, &handle, 4);
    ASSERT_TRUE(server_->received().Add(link, m, size));
  }

  server_test::ServerEnv env_;
  server_test::FakeTransport transport_;
  std::unique_ptr<QDServer> server_;
};

TEST_F(ServerPurgeTest, ClosingAHandleDropsTheRequestsThatNameIt) {
  QD_FileManagement files(server_.get());
  files.SetCloser(kFileManAvi, nullptr);
  files.SetCloser(kFileManDbEvent, nullptr);
  const u32 avi = files.AddAvi(1, 100);
  const u32 other_avi = files.AddAvi(1, 101);
  const u32 db = files.AddDbEvent(1, 200);
  Queue(1, 0, 3, 72, avi);        // frames of the AVI handle: dropped
  Queue(1, 0, 2, 76, avi);        // a read of it: dropped
  Queue(1, 0, 3, 72, other_avi);  // another handle: stays
  Queue(2, 0, 3, 72, avi);        // same value from another link: stays
  Queue(1, 5, 2, 68, db);         // the database's day load: stays until the database closes
  ASSERT_EQ(server_->received().QueuedCount(), 5u);

  ASSERT_TRUE(files.CloseAvi(1, avi));
  EXPECT_EQ(server_->received().QueuedCount(), 3u);
  ASSERT_TRUE(files.CloseDbEvent(1, db));
  EXPECT_EQ(server_->received().QueuedCount(), 2u);
  // A link's clean-up purges the rest of its handles.
  files.CloseAll(1);
  EXPECT_EQ(server_->received().QueuedCount(), 1u);
}

}  // namespace
