// The event-database road over loopback: a logged-in client opens a recorder's
// camera databases and asks for days, a day's events, lookups and ranges; every
// remote answer is compared with the local command on the same database, over
// open modes, day, month and year edges, the repeated hour and deleted runs.
// Then the refusals: other links' handles, unknown kinds, channels and dates.
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "companions/QdCrypto/QdCrypto.h"
#include "tests/server/event_db_road.h"
#include "tests/server/real_crypto.h"
#include "tools/samplegen/media_writer.h"

namespace {

using dbroad::Db;
using dbroad::EventFacts;

// The real crypto module; no database manager (its IPC object would be a
// stand-in the record files cannot use).
class CryptoHooks : public server_test::RealCryptoHooks {
 public:
  DMIPCInterface* CreateDMIPC(u32) override { return nullptr; }
};

EventItem2 Ev(const std::string& stamp, u32 list = 0, bool mark = false, u32 state = kEventNormal,
              const std::string& folder = "") {
  EventItem2 e;
  e.state = state;
  e.media_type = kMediaAvi;
  e.folder_kind = list;
  e.media_size = 1000 + static_cast<u32>(std::stoul(stamp.substr(8, 6)));
  e.time_name = stamp;
  e.folder = !folder.empty() ? folder : list == 1 ? "d:\\rec\\qddst\\" : "d:\\rec\\";
  e.start = stamp;
  e.end = samplegen::AddMs(stamp, 30000);
  if (mark) e.flags |= kItemFlagComplete;
  e.UpdateDuration();
  return e;
}

// Camera 1: a night around every edge the day view has (a year, a month and an
// ordinary midnight, events in the last 305 seconds of the day before and just
// outside them), a repeated hour with list-1 events and marked list-0 events,
// damaged and protected events, and a busy day. Over 1,500 records, so a plain
// open keeps the index and one day; a window open keeps everything.
// One event's media file lies in `media_folder` (Windows form with its backslash).
std::vector<EventItem2> CameraOneEvents(const std::string& media_folder) {
  std::vector<EventItem2> all;
  all.push_back(Ev("20090101120000000", 0, false, kEventNormal, media_folder));
  for (const char* stamp : {"20081231235000100", "20081231235456000", "20081231235500000", "20081231235959999",
                            "20090101000000000", "20090101000004500", "20090131235400000",
                            "20090131235800000", "20090201000100000", "20090210101010000", "20090228235930000",
                            "20090301000010000"}) {
    all.push_back(Ev(stamp));
  }
  all.push_back(Ev("20090102080000000", 0, false, kEventDamaged));
  all.push_back(Ev("20090102081000000", 0, false, kEventProtected));
  auto busy = samplegen::MakeSampleEvents(1600, "20091001000007000", 50, 30, kMediaAvi, "d:\\rec\\");
  all.insert(all.end(), busy.begin(), busy.end());
  // The repeated hour of 2009-10-25: list 0 before and after, list 1 inside.
  all.push_back(Ev("20091025015900000"));
  all.push_back(Ev("20091025020500000", 0, true));
  all.push_back(Ev("20091025020500000", 1));
  all.push_back(Ev("20091025023000000", 1));
  all.push_back(Ev("20091025031000000", 0, true));
  return all;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EventDbRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    road_.WriteCamera(1, CameraOneEvents(plat::ToWindowsPath(road_.env().native_program() + "rec") + "\\"),
                      {{4, 1}, {20, 40}, {900, 300}});
    road_.env().WriteProgramFile("rec/Event20090101120000000.Avi", "not a real AVI");
    road_.WriteCamera(2, {Ev("20090301101010000"), Ev("20090302101010000")});
    before_ = FileBytes(road_.CameraPath(1));
    ASSERT_TRUE(road_.Start(&hooks_, &crypto_)) << road_.note();
  }
  void TearDown() override {
    road_.Stop();
    EXPECT_EQ(FileBytes(road_.CameraPath(1)), before_) << "the record file is never changed";
  }

  // The events command 3 hands out for the date, both lists, as facts.
  static std::vector<EventFacts> LoadDay(Db& db, u32 date, bool remote, bool* ok) {
    NetDbLoadDateParams p{};
    p.from_date = date;
    *ok = db.Run(NETDB_LOAD_DATE, &p) != 0;
    std::vector<EventFacts> out;
    if (!*ok) return out;
    if (remote) {
      for (void* list : {p.list0, p.list1}) {
        auto* items = static_cast<EventItemList*>(list);
        for (const EventItem2& item : items->Items()) out.push_back(dbroad::FactsOf(item));
        void* free_list = items;
        QenFreeArray(kFreeArrayEventItemList, &free_list);
      }
    } else {
      for (void* list : {p.list0, p.list1}) {
        for (const EventItem2* item : *static_cast<EventItemArray*>(list)) out.push_back(dbroad::FactsOf(*item));
      }
    }
    return out;
  }
  // What the server states for a day: the local events of the day and those of
  // the last 305 seconds of the day before, by list.
  static std::vector<EventFacts> ExpectedDay(Db& local, u32 date) {
    QD_Time day(std::to_string(date) + "000000000");
    QD_Time lead = day;
    lead.AddSeconds(-305);
    const std::string lead_stamp = lead.ToText().substr(0, 14);
    bool ok = false;
    std::vector<EventFacts> before = LoadDay(local, lead.ToYmdNumber(), false, &ok);
    std::vector<EventFacts> of_day = LoadDay(local, date, false, &ok);
    std::vector<EventFacts> out[2];
    for (const EventFacts& e : before) {
      if (e.name14.compare(0, 8, lead_stamp, 0, 8) == 0 && e.name14 >= lead_stamp) out[e.list].push_back(e);
    }
    for (const EventFacts& e : of_day) {
      if (e.name14.compare(0, 8, std::to_string(date)) == 0) out[e.list].push_back(e);
    }
    // The wire's 14-character names end at the second: an event exactly at
    // the lead-in's second but before its stamp is not sent (the server
    // compares whole names); none of the fixture's events lies there.
    out[0].insert(out[0].end(), out[1].begin(), out[1].end());
    return out[0];
  }

  CryptoHooks hooks_;
  server_test::DirectClientCrypto crypto_;
  dbroad::Road road_;
  std::string before_;
};

TEST_F(EventDbRoadTest, RemoteOpenCarriesTheLocalDaysNameAndFileTime) {
  for (u32 channel : {1u, 2u}) {
    Db local(nullptr, channel);
    Db remote(road_.client(), channel);
    ASSERT_TRUE(local.opened() && remote.opened()) << channel;
    EXPECT_EQ(remote.open_days(), local.RecordedDays()) << channel;
    EXPECT_FALSE(remote.open_days().empty());
    NetDbFileTimeParams time{};
    ASSERT_EQ(local.Run(NETDB_GET_FILE_TIME, &time), 1u);
    EXPECT_EQ(remote.remote_time(), time.time);
    EXPECT_EQ(remote.remote_name(), channel == 1 ? "Front door" : "Camera 2");
    EXPECT_NE(remote.ctx().handle, 0u);
    EXPECT_LE(remote.ctx().handle, 0xFFFFFFFFu) << "a remote handle is the server's 32-bit token";
  }
}

TEST_F(EventDbRoadTest, DaysAfterADateAreTheLocalDays) {
  Db local(nullptr, 1);
  Db remote(road_.client(), 1);
  ASSERT_TRUE(local.opened() && remote.opened());
  size_t non_empty = 0;
  for (u32 date : {0u, 20081230u, 20081231u, 20090101u, 20090131u, 20090201u, 20090228u, 20090301u, 20091001u,
                   20091002u, 20091024u, 20091025u, 20091026u, 21991231u}) {
    const std::vector<u32> want = local.DaysAfter(date);
    EXPECT_EQ(remote.DaysAfter(date), want) << date;
    if (!want.empty()) ++non_empty;
    for (u32 day : want) EXPECT_GT(day, date);
  }
  EXPECT_GE(non_empty, 8u);
  EXPECT_TRUE(remote.DaysAfter(20091025u).empty()) << "nothing after the last day";
}

// One row per open mode on each side: the remote server opens with a window
// (everything in memory) or plainly (index and one day).
// A window of more than 2^31 ms: it travels as its low 32 bits and is taken
// as a length, so both sides hold the last 46 days.
constexpr i64 kWindow = 0xF0000000;
struct ModeCase {
  const char* name;
  i64 local_window;
  i64 remote_window;
};

class DayEventsTest : public EventDbRoadTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DayEventsTest, EveryDayOfTheRemoteEqualsTheLocalDay) {
  const ModeCase& mode = GetParam();
  Db local(nullptr, 1, mode.local_window);
  Db remote(road_.client(), 1, mode.remote_window);
  ASSERT_TRUE(local.opened() && remote.opened());
  std::set<u32> dates(remote.open_days().begin(), remote.open_days().end());
  for (u32 extra : {20081230u, 20090102u, 20090103u, 20091003u, 20090202u, 20090229u}) dates.insert(extra);
  size_t compared = 0;
  for (u32 date : dates) {
    bool ok = false;
    const std::vector<EventFacts> got = LoadDay(remote, date, true, &ok);
    const std::vector<EventFacts> want = ExpectedDay(local, date);
    EXPECT_EQ(ok, !want.empty()) << date;
    EXPECT_EQ(got, want) << date;
    compared += want.size();
  }
  EXPECT_GT(compared, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DayEventsTest,
                         ::testing::Values(ModeCase{"plain", 0, 0}, ModeCase{"window", kWindow, kWindow}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventDbRoadTest, TheEdgesOfTheDayViewArriveAsTheyLieOnDisk) {
  Db remote(road_.client(), 1);
  ASSERT_TRUE(remote.opened());
  bool ok = false;
  std::vector<std::string> names;
  for (const EventFacts& e : LoadDay(remote, 20090101, true, &ok)) names.push_back(e.name14);
  ASSERT_TRUE(ok);
  // The last 305 seconds of 2008 come first (23:54:55 on), then New Year's day.
  // (23:59:59.999 lies in a deleted run.)
  EXPECT_EQ(names, (std::vector<std::string>{"20081231235456", "20081231235500", "20090101000000", "20090101000004",
                                             "20090101120000"}));
  names.clear();
  for (const EventFacts& e : LoadDay(remote, 20090201, true, &ok)) names.push_back(e.name14);
  EXPECT_EQ(names, (std::vector<std::string>{"20090131235800", "20090201000100"})) << "across a month";
  // The repeated hour: list 1 events come back in list 1, marks on list 0.
  const std::vector<EventFacts> dst = LoadDay(remote, 20091025, true, &ok);
  ASSERT_EQ(dst.size(), 5u);
  EXPECT_EQ(dst[1], (EventFacts{"20091025020500", kEventNormal, 21500, 0, true}));
  EXPECT_EQ(dst[3], (EventFacts{"20091025020500", kEventNormal, 21500, 1, false}));
  EXPECT_EQ(dst[4].list, 1u);
}

TEST_F(EventDbRoadTest, LookupsAndRangesEqualTheLocalAnswers) {
  Db local(nullptr, 1);
  Db remote(road_.client(), 1);
  ASSERT_TRUE(local.opened() && remote.opened());
  auto names_of = [](EventItemList* items) {
    std::vector<EventFacts> out;
    if (items != nullptr) {
      for (const EventItem2& item : items->Items()) {
        out.push_back(dbroad::FactsOf(item));
        out.back().mark = false;  // lookups and ranges carry no completion mark
      }
    }
    void* list = items;
    QenFreeArray(kFreeArrayEventItemList, &list);
    return out;
  };
  size_t found_files = 0;
  for (const char* at : {"20090101000000000", "20090101120000000", "20091001120000000", "20091001235000000",
                         "20091025020500000",
                         "20090102080000000", "20080101000000000"}) {
    // Command 8: the events after the event at a time, on its day.
    for (i32 list : {0, 1}) {
      NetDbItemsAtTimeParams a{}, b{};
      QD_Time found_a, found_b;
      a.list = b.list = list;
      a.found = &found_a;
      b.found = &found_b;
      a.time = b.time = QD_Time(std::string(at));
      const u32 ra = local.Run(NETDB_GET_ITEMS_AT_TIME, &a), rb = remote.Run(NETDB_GET_ITEMS_AT_TIME, &b);
      EXPECT_EQ(rb, ra) << at;
      EXPECT_EQ(found_b, found_a) << at;
      EXPECT_EQ(names_of(b.items), names_of(a.items)) << at << " list " << list;
    }
    // Command 7: the media file at a time.
    char path_a[260] = {}, path_b[260] = {};
    NetDbFileAtTimeParams fa{0, 260, path_a, QD_Time(std::string(at))}, fb{0, 260, path_b, QD_Time(std::string(at))};
    const u32 local_found = local.Run(NETDB_GET_FILE_AT_TIME, &fa);
    EXPECT_EQ(remote.Run(NETDB_GET_FILE_AT_TIME, &fb), local_found) << at;
    EXPECT_STREQ(path_b, local_found != 0 ? path_a : "")
        << at << ": a path only when the file exists";
    if (path_b[0] != '\0') ++found_files;
  }
  EXPECT_EQ(found_files, 1u);
  // Command 13: ranges within a day, across midnight and across months.
  for (auto [from, to] : std::vector<std::pair<const char*, const char*>>{
           {"20081231235000000", "20090101000005000"},
           {"20091001100000000", "20091001110000000"},
           {"20090131230000000", "20090201010000000"},
           {"20091025020000000", "20091025030000000"}}) {
    for (u32 list : {0u, 1u}) {
      NetDbRangeParams a{}, b{};
      a.list = b.list = list;
      a.from = b.from = QD_Time(std::string(from));
      a.to = b.to = QD_Time(std::string(to));
      const u32 ra = local.Run(NETDB_GET_ITEMS_IN_RANGE, &a), rb = remote.Run(NETDB_GET_ITEMS_IN_RANGE, &b);
      EXPECT_EQ(rb, ra) << from;
      EXPECT_EQ(names_of(b.items), names_of(a.items)) << from << " list " << list;
    }
  }
  // Command 9: the first active event.
  EventItem2 item_a, item_b;
  NetDbActiveParams aa{1, 0, &item_a}, ab{1, 0, &item_b};
  EXPECT_EQ(remote.Run(NETDB_HAS_ACTIVE_RECORDS, &ab), local.Run(NETDB_HAS_ACTIVE_RECORDS, &aa) != 0 ? 1u : 0u);
  EXPECT_EQ(item_b.time_name, item_a.time_name);
  EXPECT_EQ(item_b.state, item_a.state);
  // Command 36: the media facts of the event at a time (found, no media file here).
  bool loaded = false;
  LoadDay(remote, 20090101, true, &loaded);  // the facts are looked up in the loaded day
  ASSERT_TRUE(loaded);
  NetDbFileInfoParams info{};
  info.time = QD_Time(std::string("20090101120000000"));
  EXPECT_EQ(remote.Run(NETDB_GET_FILE_INFO_AT_TIME, &info), 1u);
  EXPECT_EQ(info.start, QD_Time(std::string("20090101120000000")));
  EXPECT_EQ(info.end, QD_Time(std::string("20090101120030000")));
  info.time = QD_Time(std::string("20090101120001000"));
  EXPECT_EQ(remote.Run(NETDB_GET_FILE_INFO_AT_TIME, &info), 0u) << "no event at that time";
}

TEST_F(EventDbRoadTest, RecordsAnotherWriterAppendsAreSeenOnBothSides) {
  Db local(nullptr, 1);
  Db remote(road_.client(), 1);
  ASSERT_TRUE(local.opened() && remote.opened());
  EXPECT_TRUE(remote.DaysAfter(20091025).empty());
  // The recorder appends a record of a new day while both are open.
  CLogDBM writer;
  const EventItem2 added = Ev("20091102101500000");
  ASSERT_TRUE(writer.AppendItem(plat::ToWindowsPath(road_.CameraPath(1)), &added, TRUE));
  before_ = FileBytes(road_.CameraPath(1));
  local.ctx().refresh_first = 1;
  EXPECT_EQ(local.DaysAfter(20091025), std::vector<u32>{20091102});
  EXPECT_EQ(remote.DaysAfter(20091025), std::vector<u32>{20091102}) << "the server refreshes before it answers";
  bool ok = false;
  const std::vector<EventFacts> day = LoadDay(remote, 20091102, true, &ok);
  ASSERT_EQ(day.size(), 1u);
  EXPECT_EQ(day[0].name14, "20091102101500");
}

TEST_F(EventDbRoadTest, OpensThatMustFailAnswerHandleZero) {
  struct OpenCase {
    const char* name;
    u32 channel;
    u32 kind;
    u32 channel_kind;
  };
  const OpenCase cases[] = {
      {"camera without the right", 5, kNetDbEventFile, 0},
      {"channel past 64", 65, kNetDbEventFile, 0},
      {"channel 0", 0, kNetDbEventFile, 0},
      {"camera without a record file", 3, kNetDbEventFile, 0},
      {"unknown kind", 1, 77, 0},
      {"path-list kind", 1, kNetDbPathList, 0},
      {"folder-scan kind", 1, kNetDbFolderScan, 0},
      {"video-server kind (no back end here)", 1, kNetDbVideoServer, 0},
      {"recording-server kind (no back end here)", 1, kNetDbRecordingServer, 0},
      {"storage query without a session", 1, kNetDbStorageQuery, 0},
  };
  for (const OpenCase& c : cases) {
    Db remote(road_.client(), c.channel, 0, c.kind, c.channel_kind);
    EXPECT_FALSE(remote.opened()) << c.name;
    EXPECT_EQ(remote.ctx().handle, 0u) << c.name;
  }
  EXPECT_EQ(road_.server()->file_management().Count(), 0u) << "nothing stays registered";
}

TEST_F(EventDbRoadTest, AnotherLinksHandleAndAClosedHandleAreNotServed) {
  Db remote(road_.client(), 1);
  ASSERT_TRUE(remote.opened());
  QDClientData other = road_.SecondLink(3000);
  ASSERT_EQ(other.status(), kLoginOk) << other.note();
  NetDbContext stolen = remote.ctx();
  stolen.link = other.client();
  // A close through the other link closes nothing of this link: the open that
  // follows on the same link is answered after the close was handled.
  NetDbContext close_other = stolen;
  EXPECT_EQ(QenNetDB_Command2(NETDB_CLOSE, &close_other, nullptr), 1u);
  {
    Db others_own(other.client(), 2);
    ASSERT_TRUE(others_own.opened());
    EXPECT_EQ(road_.server()->file_management().Count(), 2u);
  }
  EXPECT_FALSE(remote.DaysAfter(20090101).empty()) << "still open for its own link";
  // Queries with the handle over the other link get no reply (its wait ends).
  NetDbDaysAfterParams p{};
  p.date = 20090101;
  EXPECT_EQ(QenNetDB_Command2(NETDB_GET_DAYS_AFTER, &stolen, &p), 0u);
  EXPECT_EQ(p.days, nullptr);
  other.DeleteClient();
  // The owner's close removes it; the handle quoted afterwards is unknown.
  NetDbContext closed = remote.ctx();
  EXPECT_EQ(QenNetDB_Command2(NETDB_CLOSE, &remote.ctx(), nullptr), 1u);
  EXPECT_EQ(remote.ctx().handle, 0u);
  EXPECT_TRUE(server_test::WaitUntil([&] { return road_.server()->file_management().Count() == 0; }));
  QDClientData third = road_.SecondLink(3000);
  ASSERT_EQ(third.status(), kLoginOk) << third.note();
  closed.link = third.client();
  NetDbLoadDateParams load{};
  load.from_date = 20090101;
  EXPECT_EQ(QenNetDB_Command2(NETDB_LOAD_DATE, &closed, &load), 0u);
  third.DeleteClient();
}

TEST_F(EventDbRoadTest, DatesThatAreNotWholeDatesLoadNothing) {
  Db remote(road_.client(), 1);
  ASSERT_TRUE(remote.opened());
  for (u32 date : {20090230u, 20091301u, 2009u, 200901u, 99999999u, 19700101u}) {
    bool ok = true;
    EXPECT_TRUE(LoadDay(remote, date, true, &ok).empty()) << date;
    EXPECT_FALSE(ok) << date;
  }
}

TEST_F(EventDbRoadTest, HandlesOfALinkThatClosedAreReleased) {
  QDClientData other = road_.SecondLink(2000);
  ASSERT_EQ(other.status(), kLoginOk) << other.note();
  {
    Db remote(other.client(), 2);
    ASSERT_TRUE(remote.opened());
    remote.ctx().handle = 0;  // left open on purpose
  }
  EXPECT_EQ(road_.server()->file_management().Count(), 1u);
  other.DeleteClient();
  // The next open on the server closes what the gone link left.
  ASSERT_TRUE(server_test::WaitUntil([&] {
    Db probe(road_.client(), 1);
    return road_.server()->file_management().Count() == 1;
  }));
}

}  // namespace
