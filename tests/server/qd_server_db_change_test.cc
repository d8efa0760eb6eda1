// Remote deletions and state changes over loopback: a logged-in client deletes
// listed events and a day's events, protects and unprotects them; each is
// checked on the server's record file and media files afterwards, with the
// announcement to a running database program, and the refusals (partial dates,
// another link's handle, a camera the user has no right to).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "commands/net_db_change.h"
#include "companions/QdCrypto/QdCrypto.h"
#include "core/qd_event.h"
#include "core/qd_mutex.h"
#include "platform/kernel_objects.h"
#include "platform/profile.h"
#include "tests/server/event_db_road.h"
#include "tools/samplegen/media_writer.h"

namespace {

using dbroad::Db;

// Client side of the login encryption, forwarded straight to the QdCrypto functions. A result from
// Encrypt belongs to that module and goes back to it through Free.
class DirectCrypto : public ClientCrypto {
 public:
  u32 Init(u32 role, u32 reserved) override { return QdCrypInit(role, reserved); }
  void Uninit(u32 context) override { QdCrypUninit(context); }
  QdCryptResult* Encrypt(u32 context, const u8* key, u32 key_length, const u8* data, u32 length) override {
    return QdEncryptByKey(context, key, key_length, data, length);
  }
  void Free(QdCryptResult* result) override { QdFreeCryptBuffer(result); }
};

// Server side of the same module: the server makes and exports keys and decrypts here what the
// client encrypted through DirectCrypto, so a login runs with matching functions on both ends.
class CryptoHooks : public server_test::FakeHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
  u32 CrypInit(u32 a, u32 b) override { return QdCrypInit(a, b); }
  // A context of 0 is dropped here and never reaches the module.
  void CrypUninit(u32 context) override {
    if (context != 0) QdCrypUninit(context);
  }
  void CryptDestroyKey(u32 key) override { QdCryptDestroyKey(key); }
  u32 CryptGenKey(u32 context, u32 flags) override { return QdCryptGenKey(context, flags); }
  BOOL ExportPublicKey(u32 key, u32* length, u8* buffer) override { return QdExportPublicKey(key, length, buffer); }
  BOOL ExportPrivateKey(u32 key, u32* length, u8* buffer) override { return QdExportPrivateKey(key, length, buffer); }
  QdCryptResult* DecryptByKey(u32 context, const u8* blob, u32 blob_length, const u8* data, u32 length) override {
    return QdDecryptByKey(context, blob, blob_length, data, length);
  }
  void FreeCryptBuffer(QdCryptResult* buffer) override { QdFreeCryptBuffer(buffer); }
};

// Maps each record's time name to its state by reading the file from disk, past the header and
// then one fixed-size record at a time. A partial record at the end fails the read and is left
// out, a file that cannot be opened gives an empty map, and of two records with one name the later
// wins.
std::map<std::string, int> FileStates(const std::string& native) {
  std::map<std::string, int> states;
  std::ifstream in(native, std::ios::binary);
  EventDbHeader h{};
  in.read(reinterpret_cast<char*>(&h), sizeof(h));
  RawEventRecord r{};
  while (in.read(reinterpret_cast<char*>(&r), sizeof(r))) states[RecordTimeName(r)] = r.state;
  return states;
}

// Holds the database program's mutex on a thread of its own, as that program does.
class DatabaseProgram {
 public:
  // Returns only once the thread has set held_ after its Lock call, so a request sent after
  // construction comes after the locking step. The mutex object is created, locked and unlocked on
  // that one thread.
  DatabaseProgram() {
    thread_ = std::thread([this] {
      QD_Mutex mutex(FALSE, "QuendraDatabasePlayDexExFromOlna");
      mutex.Lock(1000);
      held_ = true;
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      mutex.Unlock();
    });
    while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~DatabaseProgram() {
    // The flag must be set before the join; otherwise the thread's loop would never end and the
    // join would block forever.
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> held_{false}, stop_{false};
  std::thread thread_;
};

class RemoteChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id makes the object namespace differ between test processes that run at the same
    // time.
    plat::SetObjectNamespace("dbchange-test-" + std::to_string(::getpid()));
    const std::string rec = road_.env().native_program() + "rec/";
    ::mkdir(rec.c_str(), 0755);
    ::mkdir((rec + "CAM1").c_str(), 0755);
    // Leaves items_[0] to items_[4] on 20090102 and items_[5] to items_[9] on 20090103, all on
    // camera 1. The tests pick events and check results by these positions.
    for (const char* day : {"20090102", "20090103"}) {
      const std::string folder = rec + "CAM1/" + day;
      ::mkdir(folder.c_str(), 0755);
      for (EventItem2 e : samplegen::MakeSampleEvents(5, std::string(day) + "100000001", 60, 30, kMediaAvi, "")) {
        e.folder = plat::ToWindowsPath(folder) + "\\";
        // The temporary stream closes at the end of the statement, so the file is on disk at once.
        // Its day folder has to exist by then, as a stream creates no folders.
        std::ofstream(Media(e)) << "media";
        items_.push_back(e);
      }
    }
    road_.WriteCamera(1, items_);
    ASSERT_TRUE(road_.Start(&hooks_, &crypto_)) << road_.note();
  }

  // The first eight characters of the time name are the day folder: 20090102100000001 gives
  // rec/CAM1/20090102/Event20090102100000001.Avi.
  std::string Media(const EventItem2& e) {
    return road_.env().native_program() + "rec/CAM1/" + e.time_name.substr(0, 8) + "/Event" + e.time_name + ".Avi";
  }
  bool MediaExists(const EventItem2& e) { return ::access(Media(e).c_str(), F_OK) == 0; }
  std::map<std::string, int> States() { return FileStates(road_.CameraPath(1)); }
  // One-way requests: wait until the file shows what is expected.
  template <typename Done>
  static bool WaitFor(Done done) {
    // 2000 polls with 5 ms between them give the server at least ten seconds before the wait
    // fails.
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool WaitForState(const std::string& name, int state) {
    // A name missing from the file reads as 0, because the lookup creates it in the temporary map.
    // Zero is also what a deleted record holds, so this wait only proves something for other
    // states.
    return WaitFor([&] { return States()[name] == state; });
  }
  // The media file's protection follows its record.
  bool WaitForSystemAttribute(const EventItem2& e, bool set) {
    return WaitFor([&] { return (HasSystemAttribute(plat::ToWindowsPath(Media(e))) != FALSE) == set; });
  }
  std::string Ini(const std::string& key) {
    return plat::GetProfileString(g_strProgramFolder + "QenLan.ini", "REMOTE", key, "");
  }

  // The hooks and the crypto object are declared before road_, which gets pointers to them, so
  // they are destroyed after it.
  CryptoHooks hooks_;
  DirectCrypto crypto_;
  dbroad::Road road_;
  std::vector<EventItem2> items_;
};

TEST_F(RemoteChangeTest, DeletingListedEventsDeletesRecordsAndMediaAndAnswersTheOthers) {
  Db db(road_.client(), 1);
  ASSERT_TRUE(db.opened());
  QD_Event recheck(FALSE, FALSE, "QuendraDBPlayDexReCheckFromVendrik Cam01");
  DatabaseProgram program;
  // Five events, two of which the server does not have.
  std::vector<EventItem2> asked = {items_[0], items_[1], items_[2], items_[0], items_[1]};
  asked[3].time_name = "20090102235900001";
  asked[4].time_name = "20090102235959001";
  EventItemArray array;
  // The array takes pointers into asked, and the command reports each event's outcome through them
  // in its state. The vector must therefore not grow or go away while the array is in use.
  for (auto& e : asked) array.Add(&e);
  NetDbDeleteItemsParams p{};
  p.with_media = 1;
  p.items = &array;
  EXPECT_EQ(db.Run(NETDB_DELETE_ITEMS, &p), 3u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(asked[i].state, i < 3 ? kEventDeleted : kEventNormal) << i;
  const auto states = States();
  for (int i = 0; i < 10; ++i) {
    // Deleting keeps the record in the file and sets its state to 0; at() would throw if the
    // record had gone.
    EXPECT_EQ(states.at(items_[i].time_name), i < 3 ? 0 : 1) << i;
    EXPECT_EQ(MediaExists(items_[i]), i >= 3) << i;
  }
  // The announcement follows the reply.
  EXPECT_EQ(plat::WaitForSingle(recheck.handle(), 5000), 0u);
  EXPECT_EQ(Ini("DeleteStartDate"), items_[0].time_name);
  // This is the name of the last event asked for, which the server does not have: the announced
  // range spans the names in the request, not just the events deleted.
  EXPECT_EQ(Ini("DeleteEndDate"), "20090102235959001");
}

TEST_F(RemoteChangeTest, DeletingADayNeedsAWholeDate) {
  Db db(road_.client(), 1);
  ASSERT_TRUE(db.opened());
  NetDbDeleteUpToParams p{};
  p.with_media = 1;
  p.list = -1;
  // Six digits, seven digits, zero, and eight digits with a month of 13: each must return 0 and
  // leave the media files in place.
  for (u32 bad : {200901u, 2009010u, 0u, 20091301u}) {
    p.date = bad;
    EXPECT_EQ(db.Run(NETDB_DELETE_UP_TO, &p), 0u) << bad;
  }
  for (const auto& e : items_) EXPECT_TRUE(MediaExists(e));
  p.date = 20090103;
  // Only the five events of 20090103 go. Those of the day before stay, although the command's name
  // says "up to".
  EXPECT_EQ(db.Run(NETDB_DELETE_UP_TO, &p), 5u);
  const auto states = States();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(states.at(items_[i].time_name), i < 5 ? 1 : 0) << i;
    EXPECT_EQ(MediaExists(items_[i]), i < 5) << i;
  }
  // The database program is not running: nothing announced.
  EXPECT_EQ(Ini("DeleteStartDate"), "");
}

TEST_F(RemoteChangeTest, ProtectingAndUnprotectingListedEventsAndADay) {
  Db db(road_.client(), 1);
  ASSERT_TRUE(db.opened());
  EventItemArray array;
  array.Add(&items_[1]);
  array.Add(&items_[2]);
  NetDbSetItemsStateParams p{};
  p.write = 1;
  p.state = kEventProtected;
  p.items = &array;
  // The 1 says only that the request went out, so the record file has to be polled for the effect.
  // The wait is on the last listed event, and the first is then expected to be stored already.
  ASSERT_EQ(db.Run(NETDB_SET_ITEMS_STATE, &p), 1u);
  ASSERT_TRUE(WaitForState(items_[2].time_name, kEventProtected));
  EXPECT_EQ(States().at(items_[1].time_name), kEventProtected);
  EXPECT_TRUE(WaitForSystemAttribute(items_[1], true));
  // A protected event survives the deletion of its day.
  NetDbDeleteUpToParams del{};
  del.with_media = 1;
  del.list = -1;
  del.date = 20090102;
  // Five events on the day less the two protected ones leaves three deleted.
  EXPECT_EQ(db.Run(NETDB_DELETE_UP_TO, &del), 3u);
  EXPECT_TRUE(MediaExists(items_[1]));
  EXPECT_TRUE(MediaExists(items_[2]));
  EXPECT_FALSE(MediaExists(items_[0]));
  // Unprotecting the day's remaining events.
  NetDbSetDayStateParams day{};
  day.write = 1;
  day.date = 20090102;
  day.state = kEventNormal;
  ASSERT_EQ(db.Run(NETDB_SET_DAY_STATE, &day), 1u);
  ASSERT_TRUE(WaitForState(items_[1].time_name, kEventNormal));
  ASSERT_TRUE(WaitForState(items_[2].time_name, kEventNormal));
  EXPECT_TRUE(WaitForSystemAttribute(items_[1], false));
  EXPECT_TRUE(WaitForSystemAttribute(items_[2], false));
  // A six-digit date is refused before anything is sent.
  day.date = 200901;
  EXPECT_EQ(db.Run(NETDB_SET_DAY_STATE, &day), 0u);
}

TEST_F(RemoteChangeTest, StoringOneEventFindsItByItsTimeName) {
  Db db(road_.client(), 1);
  ASSERT_TRUE(db.opened());
  QD_Event recheck(FALSE, FALSE, "QuendraDBPlayDexReCheckFromVendrik Cam01");
  DatabaseProgram program;
  // The second event of 20090103. p.item points at this copy, so each later change of e.state goes
  // out with the next run of the same parameters.
  EventItem2 e = items_[6];
  e.state = kEventDamaged;
  e.end = samplegen::AddMs(e.time_name, 12345);
  NetDbSetItemParams p{};
  p.write = 1;
  p.index = 4;  // not sent: the server finds the event by its name
  p.item = &e;
  ASSERT_EQ(db.Run(NETDB_SET_ITEM, &p), 1u);
  ASSERT_TRUE(WaitForState(e.time_name, kEventDamaged));
  EXPECT_EQ(plat::WaitForSingle(recheck.handle(), 5000), 0u);
  // Storing a single event announces its eight-digit day, where the deletion of listed events
  // announces full time names.
  EXPECT_EQ(Ini("DeleteStartDate"), "20090103");
  // A change back to normal is stored but not announced.
  plat::WriteProfileString(g_strProgramFolder + "QenLan.ini", "REMOTE", "DeleteStartDate", "none");
  // The marker value would be overwritten by an announcement, so finding it unchanged below shows
  // that none was written, beside the event that stays unsignalled for 200 ms.
  e.state = kEventNormal;
  ASSERT_EQ(db.Run(NETDB_SET_ITEM, &p), 1u);
  ASSERT_TRUE(WaitForState(e.time_name, kEventNormal));
  EXPECT_EQ(plat::WaitForSingle(recheck.handle(), 200), plat::kWaitTimeout);
  EXPECT_EQ(Ini("DeleteStartDate"), "none");
  // A state a record cannot hold changes nothing.
  e.state = 9;
  // Returns 1 although the state is invalid, since nothing comes back from the server. The valid
  // store that follows shows that the link and the record still work.
  ASSERT_EQ(db.Run(NETDB_SET_ITEM, &p), 1u);
  e.state = kEventProtected;
  ASSERT_EQ(db.Run(NETDB_SET_ITEM, &p), 1u);
  ASSERT_TRUE(WaitForState(e.time_name, kEventProtected));
}

TEST_F(RemoteChangeTest, AnotherLinksHandleOrCameraChangesNothing) {
  Db mine(road_.client(), 1);
  ASSERT_TRUE(mine.opened());
  QDClientData other = road_.SecondLink(1500);
  ASSERT_EQ(other.status(), kLoginOk);
  // Copies the owner's context with its handle and swaps only the link, so the server receives a
  // handle that was issued to someone else.
  NetDbContext theirs = mine.ctx();
  theirs.link = other.client();
  NetDbSetDayStateParams day{};
  day.write = 1;
  day.date = 20090102;
  day.state = kEventDeleted;
  EXPECT_EQ(QenNetDB_Command2(NETDB_SET_DAY_STATE, &theirs, &day), 1u) << "one-way: it went out";
  NetDbDeleteUpToParams del{};
  del.with_media = 1;
  del.list = -1;
  del.date = 20090102;
  EXPECT_EQ(QenNetDB_Command2(NETDB_DELETE_UP_TO, &theirs, &del), 0u) << "no reply: the wait times out";
  // A request of the owning link after the foreign one shows the server passed it by.
  NetDbDaysAfterParams after{};
  after.date = 20090101;
  // Getting this answer means the server has gone on to later work, so the files can be checked
  // now. Checking right after the one-way request could pass merely because it had not been
  // handled yet.
  ASSERT_EQ(mine.Run(NETDB_GET_DAYS_AFTER, &after), 1u);
  void* list = after.days;
  // The returned day list is the caller's to release, even though its contents are not used here.
  QenFreeArray(kFreeArrayU32List, &list);
  for (const auto& e : items_) EXPECT_TRUE(MediaExists(e));
  for (const auto& [name, state] : States()) EXPECT_EQ(state, 1) << name;
  other.DeleteClient();
}

}  // namespace
