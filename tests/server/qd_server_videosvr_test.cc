// Video-server databases over loopback: a logged-in client opens a channel of
// the day files in the server's program folder; the open carries the same days
// as the local open, later days come by request, and a camera without the
// link's right is not opened.
#include <gtest/gtest.h>

#include "companions/QdCrypto/QdCrypto.h"
#include "tests/server/event_db_road.h"
#include "tests/server/real_crypto.h"
#include "tools/samplegen/videosvr_writer.h"

namespace {

using dbroad::Db;
using samplegen::VideoSvrRecord;

class CryptoHooks : public server_test::RealCryptoHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
};

class VideoSvrRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = road_.env().native_program();
    for (u32 camera : {1u, 5u}) {
      for (const char* date : {"20090102", "20090103"}) {
        const std::string d = date;
        ASSERT_FALSE(samplegen::WriteVideoSvrDay(root, false, camera, d,
                                                 {VideoSvrRecord(camera, d + "100000000", d + "100100000")})
                         .empty());
      }
    }
    ASSERT_TRUE(road_.Start(&hooks_, &crypto_)) << road_.note();
  }
  void TearDown() override { road_.Stop(); }

  CryptoHooks hooks_;
  server_test::DirectClientCrypto crypto_;
  dbroad::Road road_;
};

TEST_F(VideoSvrRoadTest, RemoteOpenCarriesTheLocalDays) {
  for (u32 kind : {u32{kNetDbVideoServer}, u32{kNetDbVideoServer3}}) {
    Db local(nullptr, 1, 0, kind);
    Db remote(road_.client(), 1, 0, kind);
    ASSERT_TRUE(local.opened() && remote.opened()) << kind;
    EXPECT_EQ(local.RecordedDays(), (std::vector<u32>{20090102, 20090103}));
    EXPECT_EQ(remote.open_days(), local.RecordedDays()) << kind;
    EXPECT_EQ(remote.DaysAfter(20090102), (std::vector<u32>{20090103})) << kind;
    EXPECT_TRUE(remote.DaysAfter(20090103).empty());
    EXPECT_FALSE(remote.remote_name().empty());
  }
}

// The events of a day as the remote load hands them out: 14-character names
// with the channel in the last three digits.
std::vector<std::string> RemoteDay(Db& remote, u32 date) {
  NetDbLoadDateParams p{};
  p.from_date = date;
  std::vector<std::string> out;
  if (remote.Run(NETDB_LOAD_DATE, &p) == 0) return out;
  for (void* list : {p.list0, p.list1}) {
    auto* items = static_cast<EventItemList*>(list);
    for (const EventItem2& item : items->Items()) out.push_back(item.time_name);
    void* free_list = items;
    QenFreeArray(kFreeArrayEventItemList, &free_list);
  }
  return out;
}

TEST_F(VideoSvrRoadTest, ADaysEventsComeOverTheLink) {
  Db remote(road_.client(), 1, 0, kNetDbVideoServer);
  ASSERT_TRUE(remote.opened());
  EXPECT_EQ(RemoteDay(remote, 20090103), std::vector<std::string>{"20090103100000001"});
  EXPECT_TRUE(RemoteDay(remote, 20090104).empty());
}

TEST_F(VideoSvrRoadTest, ACameraWithoutTheLinksRightIsNotOpened) {
  Db local(nullptr, 5, 0, kNetDbVideoServer);
  EXPECT_TRUE(local.opened()) << "camera 5 has day files";
  Db remote(road_.client(), 5, 0, kNetDbVideoServer);
  EXPECT_FALSE(remote.opened());
  EXPECT_EQ(road_.server()->file_management().Count(), 0u);
}

}  // namespace
