// QenNetDbMgrDll.so against a real qdlql-storage over loopback: logins, every
// query, answers on the module's thread, a lost storage system answered by 2305,
// and no callback after a disconnect returns.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "companions/QenNetDbMgrDll/QenNetDbMgrDll.h"
#include "tests/fixtures/storage_system.h"

namespace {

using fixtures::StorageSystem;

// One answer as the callback saw it, copied out of the module's memory.
struct Answer {
  u32 code = 0;
  i32 count = -1;  // -1: not a list (or null data)
  std::vector<std::string> texts;
  std::vector<StorageEventRecord> events;
  std::vector<StorageDateRecord> dates;
  std::string path;
  bool null_data = false;
  // Kept so that a test can check that the callback did not run on its own thread.
  std::thread::id thread;
};

// Hands answers from the module's thread to the test's thread in the order in which they arrive.
// The mutex guards the queue, and the condition variable wakes a test waiting in Next.
class Collector final : public CQenNetDBMgrCallback {
 public:
  void OnDataArrived(i32, u32 code, void* data) override {
    Answer a;
    a.code = code;
    a.thread = std::this_thread::get_id();
    a.null_data = data == nullptr;
    // The list codes form one range from host info to event list and share the StorageListReply
    // header; the code then decides the record type. A full path is plain text and is handled
    // apart.
    if (data != nullptr && code >= kNetDbMsgHostInfo && code <= kNetDbMsgEventList) {
      const auto* list = static_cast<const StorageListReply*>(data);
      a.count = list->count;
      for (i32 i = 0; i < list->count; ++i) {
        if (code == kNetDbMsgHostInfo) {
          a.texts.push_back(static_cast<const StorageHostRecord*>(list->records)[i].first_text);
        } else if (code == kNetDbMsgCameraInfo) {
          a.texts.push_back(static_cast<const StorageCameraRecord*>(list->records)[i].name);
        } else if (code == kNetDbMsgDateList) {
          a.dates.push_back(static_cast<const StorageDateRecord*>(list->records)[i]);
        } else {
          a.events.push_back(static_cast<const StorageEventRecord*>(list->records)[i]);
        }
      }
    } else if (data != nullptr && code == kNetDbMsgFullPath) {
      a.path = static_cast<const char*>(data);
    }
    // The copying is finished before the lock is taken, so the lock covers only the queue.
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(a));
    changed_.notify_all();
  }

  // The next answer, or one with code 0 after a generous bound.
  Answer Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so an answer that came in before this call is
    // returned at once.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !answers_.empty(); });
    // Code 0 matches none of the expected codes, so a missing answer fails the caller's check
    // instead of hanging the test.
    if (answers_.empty()) return {};
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  std::size_t Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answer> answers_;
};

// The query calls take a time as four 32-bit words. The bytes are copied, not reached through a
// cast pointer, which avoids alignment and aliasing trouble. StorageTime must not be larger than
// 16 bytes.
void Words(const StorageTime& t, u32 w[4]) { std::memcpy(w, &t, sizeof(t)); }

class StorageModuleTest : public ::testing::Test {
 protected:
  i32 Connect(const char* password, i32* id) {
    return QeniSCSIConnect("127.0.0.1", static_cast<i32>(storage_.port()), 0, StorageSystem::kUser, nullptr,
                           password, 0, id);
  }
  fixtures::TempDir dir_;
  // Must stay below dir_: members are built in the order they are declared and destroyed in
  // reverse, so the directory exists for as long as the storage system uses it.
  StorageSystem storage_{dir_};
};

TEST_F(StorageModuleTest, LoginsAcceptedAndRefused) {
  i32 id = -1;
  // A wrong password and an unknown user give the same code, so the answer does not tell which of
  // the two was wrong.
  EXPECT_EQ(Connect("wrong", &id), kNetDbRefused);
  EXPECT_EQ(QeniSCSIConnect("127.0.0.1", static_cast<i32>(storage_.port()), 0, "nobody", nullptr,
                            StorageSystem::kPassword, 0, &id),
            kNetDbRefused);
  // Nothing is expected to listen on port 1, so this is a failed connection and not a refused
  // login. The missing user name below gives the same code.
  EXPECT_EQ(QeniSCSIConnect("127.0.0.1", 1, 0, StorageSystem::kUser, nullptr, StorageSystem::kPassword, 0, &id),
            kNetDbConnectFailed);
  EXPECT_EQ(QeniSCSIConnect("127.0.0.1", static_cast<i32>(storage_.port()), 0, nullptr, nullptr, "x", 0, &id),
            kNetDbConnectFailed);
  ASSERT_EQ(Connect(StorageSystem::kPassword, &id), kNetDbConnected);
  EXPECT_GE(id, 0);
  EXPECT_EQ(QeniSCSIDisconnect(id), 1);
  EXPECT_EQ(QeniSCSIDisconnect(id), 0);  // once only
  // A changed password: the old one is refused from then on.
  ASSERT_TRUE(storage_.AddUser(StorageSystem::kUser, "another-pass"));
  EXPECT_EQ(Connect(StorageSystem::kPassword, &id), kNetDbRefused);
}

TEST_F(StorageModuleTest, EveryQueryIsAnsweredOnTheModulesThread) {
  i32 id = -1;
  ASSERT_EQ(Connect(StorageSystem::kPassword, &id), kNetDbConnected);
  // The module keeps a pointer to this object, so the disconnect at the end has to come before it
  // goes out of scope.
  Collector collector;
  ASSERT_EQ(QeniSCSIDBMgrRegCallBack(id, &collector), 1);

  ASSERT_EQ(QeniSCSIGetHostInfo(id, 20), 1);
  Answer hosts = collector.Next();
  EXPECT_EQ(hosts.code, kNetDbMsgHostInfo);
  EXPECT_NE(hosts.thread, std::this_thread::get_id());
  EXPECT_EQ(hosts.texts, (std::vector<std::string>{"north", "south"}));

  QeniSCSIGetCameraInfo(id, 1, "north");
  Answer cameras = collector.Next();
  EXPECT_EQ(cameras.code, kNetDbMsgCameraInfo);
  EXPECT_EQ(cameras.texts, (std::vector<std::string>{"Camera 1", "Camera 2"}));

  QeniSCSIGetDateList(id, 1, "north", 0, 0);
  Answer dates = collector.Next();
  ASSERT_EQ(dates.code, kNetDbMsgDateList);
  ASSERT_EQ(dates.dates.size(), 2u);
  // Packs the date into one number: 2009 * 10000 + 1 * 100 + 2 = 20090102.
  EXPECT_EQ(static_cast<int>(dates.dates[0].year) * 10000 + dates.dates[0].month * 100 + dates.dates[0].day, 20090102);
  EXPECT_EQ(static_cast<int>(dates.dates[1].day), 3);  // ascending

  StorageTime day{2009, 1, 0, 2, 0, 0, 0, 0};
  u32 w[4];
  Words(day, w);
  QeniSCSIGetEventList(id, 1, "north", 0, w[0], w[1], w[2], w[3], 0);
  Answer events = collector.Next();
  ASSERT_EQ(events.code, kNetDbMsgEventList);
  ASSERT_EQ(events.events.size(), 3u);
  EXPECT_EQ(static_cast<int>(events.events[0].start.hour), 3);
  EXPECT_EQ(static_cast<int>(events.events[0].start.second), 5);
  EXPECT_EQ(static_cast<int>(events.events[0].repeated_hour), 0);
  EXPECT_EQ(static_cast<int>(events.events[1].start.minute), 5);

  // The repeated hour's events of the next day, and an audio channel.
  day.day = 3;
  // w holds a copy of the bytes, so it has to be filled again after each change to the time.
  Words(day, w);
  QeniSCSIGetEventList(id, 1, "north", 0, w[0], w[1], w[2], w[3], 0);
  Answer repeated = collector.Next();
  ASSERT_EQ(repeated.events.size(), 2u);
  EXPECT_EQ(static_cast<int>(repeated.events[0].repeated_hour), 1);

  // The day is the fourth field, after one left at 0, and then come hour, minute and second. This
  // is 2 January 2009, 03:04:05, which appears in the file name below as 20090102030405000.
  StorageTime start{2009, 1, 0, 2, 3, 4, 5, 0};
  Words(start, w);
  QeniSCSIGetEventFullpath(id, 1, "north", 0, w[0], w[1], w[2], w[3], kNetDbPathAudio);
  Answer path = collector.Next();
  ASSERT_EQ(path.code, kNetDbMsgFullPath);
  EXPECT_NE(path.path.find("Event20090102030405000.Wav"), std::string::npos) << path.path;

  // Unknown host, channel or event: an empty answer, never silence.
  QeniSCSIGetCameraInfo(id, 9, "nowhere");
  Answer none = collector.Next();
  EXPECT_EQ(none.code, kNetDbMsgCameraInfo);
  EXPECT_EQ(none.count, 0);
  // The host exists but has no channel 40; the answer is a list with count 0, not an error code.
  QeniSCSIGetDateList(id, 2, "south", 40, 0);
  EXPECT_EQ(collector.Next().count, 0);
  // The event starts at second 5, so asking for second 6 finds none: the start time must match
  // exactly.
  start.second = 6;
  Words(start, w);
  QeniSCSIGetEventFullpath(id, 1, "north", 0, w[0], w[1], w[2], w[3], 0);
  Answer no_path = collector.Next();
  EXPECT_EQ(no_path.code, kNetDbMsgFullPath);
  // No path is told by null data, which the test can tell apart from an empty text.
  EXPECT_TRUE(no_path.null_data);

  void* servers = nullptr;
  ASSERT_EQ(QeniSCSIGetServerList(id, 0, &servers), 1);
  EXPECT_STREQ(static_cast<StorageServerRecord*>(servers)->name, "qdlql-storage");
  // The record was handed out by the module, so it goes back through the module's own release
  // call, after its last use.
  QeniSCSIReleaseBuffer(servers, 0);

  EXPECT_EQ(QeniSCSIDisconnect(id), 1);
  // Once disconnected, the id is no longer known: the request returns 0 at once and no answer
  // follows.
  EXPECT_EQ(QeniSCSIGetHostInfo(id, 20), 0);  // unknown connection
}

TEST_F(StorageModuleTest, LostStorageAnswersEveryRequestWithConnectionLost) {
  i32 id = -1;
  ASSERT_EQ(Connect(StorageSystem::kPassword, &id), kNetDbConnected);
  Collector collector;
  QeniSCSIDBMgrRegCallBack(id, &collector);
  // Killed only after the login and the registration, so the loss hits a working connection that
  // has a callback to report to.
  storage_.Kill();
  QeniSCSIGetHostInfo(id, 20);
  EXPECT_EQ(collector.Next().code, kNetDbMsgLost);
  // A request after the loss is answered too.
  QeniSCSIGetCameraInfo(id, 1, "north");
  EXPECT_EQ(collector.Next().code, kNetDbMsgLost);
  // The loss does not free the connection id; it stays valid until this disconnect, which still
  // returns 1.
  EXPECT_EQ(QeniSCSIDisconnect(id), 1);
}

// Disconnects from inside a callback and from another thread while answers
// stream: once it returns, nothing more arrives.
class Racer final : public CQenNetDBMgrCallback {
 public:
  // The count goes up only after the disconnect has returned, so a test that sees 1 knows that the
  // inner disconnect is over.
  void OnDataArrived(i32 id, u32, void*) override {
    if (disconnect_inside) QeniSCSIDisconnect(id);
    calls.fetch_add(1);
  }
  bool disconnect_inside = false;
  std::atomic<int> calls{0};
};

TEST_F(StorageModuleTest, NoCallbackAfterDisconnectReturns) {
  for (bool inside : {false, true}) {
    i32 id = -1;
    ASSERT_EQ(Connect(StorageSystem::kPassword, &id), kNetDbConnected);
    // Kept on the heap so that it can be freed at a chosen moment, right after the checks.
    auto racer = std::make_unique<Racer>();
    racer->disconnect_inside = inside;
    QeniSCSIDBMgrRegCallBack(id, racer.get());
    // Fifty requests leave answers outstanding when the disconnect comes; with a single one there
    // would be nothing to stop.
    for (int i = 0; i < 50; ++i) QeniSCSIGetHostInfo(id, 20);
    if (inside) {
      for (int i = 0; i < 6000 && racer->calls.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(racer->calls.load(), 1);  // the disconnect inside the first answer stopped the rest
    } else {
      // Waits up to a minute for three answers, so that the disconnect falls in the middle of the
      // stream.
      for (int i = 0; i < 60000 && racer->calls.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      QeniSCSIDisconnect(id);
    }
    const int seen = racer->calls.load();
    // Gives a late callback time to show itself before the count is compared again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(racer->calls.load(), seen);
    racer.reset();  // a late callback would touch freed memory under ASan
  }
}

}  // namespace
