// Tests of the received-message queue and the parked-message store: order,
// current entry, requeue, park and take, purges by link, and every cancel and
// rewrite operation, including short and lying messages that must not be read past.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "protocol/qd_received_management.h"
#include "protocol/qd_sent_management.h"

namespace {

struct Field {
  u32 offset;
  u32 value;
  int width = 4;  // 1, 2 or 4 bytes
};

// A message buffer of exactly `size` bytes (so ASan sees any overread) with the
// header's size field = `size_field` (0 = size) and the given fields set.
u8* MakeMsg(u8 category, u8 code, u32 size, std::initializer_list<Field> fields = {},
            u32 size_field = 0) {
  u8* buffer = NetMsgAlloc(size);
  NetMsgHeader header(category, code, size_field != 0 ? size_field : size, 0);
  std::memcpy(buffer, &header, std::min<u32>(size, 64));
  for (const Field& f : fields) {
    if (f.offset + f.width > size) continue;
    std::memcpy(buffer + f.offset, &f.value, f.width);
  }
  return buffer;
}

u32 SizeOf(const u8* buffer) {
  u32 size;
  std::memcpy(&size, buffer + 8, 4);
  return size;
}

// A request given to a cancel or rewrite operation: owns its buffer.
struct Request {
  NetMsgPtr owner;
  u32 size;
  explicit Request(u8* buffer, u32 length) : owner(buffer), size(length) {}
  NetMsg View() const { return NetMsg(static_cast<const void*>(owner.get()), size); }
};

Request MakeRequest(u8 category, u8 code, u32 size, std::initializer_list<Field> fields) {
  return Request(MakeMsg(category, code, size, fields), size);
}

void SetTime(u8* buffer, u32 offset, u16 year, u16 month, u16 dow, u16 day, u16 hour, u16 minute,
             u16 second, u16 ms) {
  const u16 t[8] = {year, month, dow, day, hour, minute, second, ms};
  std::memcpy(buffer + offset, t, sizeof(t));
}

constexpr u32 kLink = 7;
constexpr u32 kOther = 8;

class ReceivedStoreTest : public testing::Test {
 protected:
  // Adds a message to the queue; the store owns it.
  void Add(u32 link, u8* buffer, u32 length = 0) {
    ASSERT_TRUE(store_.Add(link, buffer, length != 0 ? length : SizeOf(buffer)));
  }
  // Takes every queued message in order (through current), returning their codes.
  std::vector<std::pair<u32, u8>> Drain() {
    std::vector<std::pair<u32, u8>> out;
    NetMsgRecord r;
    while (store_.GetNext(&r)) {
      out.emplace_back(r.link, r.buffer[2]);
      store_.Done(TRUE);
    }
    r.Reset(TRUE);
    return out;
  }

  QD_ReceivedManagement store_;
};

TEST_F(ReceivedStoreTest, QueueOrderAndCurrent) {
  Add(kLink, MakeMsg(0, 1, 68));
  Add(kOther, MakeMsg(0, 2, 80));
  Add(kLink, MakeMsg(0, 3, 96));
  NetMsgRecord r;
  ASSERT_TRUE(store_.GetNext(&r));
  EXPECT_EQ(r.link, kLink);
  EXPECT_EQ(r.buffer[2], 1);
  EXPECT_EQ(r.length, 68u);
  // Without Done the same message stays current.
  ASSERT_TRUE(store_.GetNext(&r));
  EXPECT_EQ(r.buffer[2], 1);
  EXPECT_TRUE(store_.HasCurrent());
  EXPECT_EQ(store_.QueuedCount(), 2u);
  store_.Done(TRUE);
  ASSERT_TRUE(store_.GetNext(&r));
  EXPECT_EQ(r.buffer[2], 2);
  EXPECT_EQ(r.length, 80u);  // grown to the message
  store_.Done(TRUE);
  ASSERT_TRUE(store_.GetNext(&r));
  EXPECT_EQ(r.buffer[2], 3);
  EXPECT_EQ(r.length, 96u);
  store_.Done(TRUE);
  r.Reset(TRUE);
}

TEST_F(ReceivedStoreTest, LargerReceiveBufferIsReusedAndEmptyQueueLeavesItAlone) {
  NetMsgRecord r(0, NetMsgAlloc(500), 500);
  u8* original = r.buffer;
  EXPECT_FALSE(store_.GetNext(&r));
  EXPECT_EQ(r.buffer, original);
  EXPECT_EQ(r.length, 500u);
  EXPECT_EQ(r.link, 0u);
  Add(kLink, MakeMsg(4, 1, 68));
  ASSERT_TRUE(store_.GetNext(&r));
  EXPECT_EQ(r.buffer, original);
  EXPECT_EQ(r.length, 500u);
  EXPECT_EQ(r.link, kLink);
  store_.Done(TRUE);
  r.Reset(TRUE);
}

TEST_F(ReceivedStoreTest, RequeueGoesToTailAndKeepsHandlerChanges) {
  Add(kLink, MakeMsg(0, 7, 104));
  Add(kLink, MakeMsg(0, 1, 68));
  NetMsgRecord r;
  ASSERT_TRUE(store_.GetNext(&r));
  r.buffer[68] = 42;  // the handler's change to its copy
  NetMsgRecord taken;
  store_.TakeCurrent(&taken);
  ASSERT_NE(taken.buffer, nullptr);
  std::memcpy(taken.buffer, r.buffer, taken.length);
  ASSERT_TRUE(store_.Requeue(&taken));
  EXPECT_FALSE(store_.HasCurrent());
  ASSERT_TRUE(store_.GetNext(&r));
  EXPECT_EQ(r.buffer[2], 1);
  store_.Done(TRUE);
  ASSERT_TRUE(store_.GetNext(&r));
  EXPECT_EQ(r.buffer[2], 7);
  EXPECT_EQ(r.buffer[68], 42);
  store_.Done(TRUE);
  r.Reset(TRUE);
}

TEST_F(ReceivedStoreTest, CancelledCurrentNeverComesBack) {
  Add(kLink, MakeMsg(0, 7, 104, {{80, 5}}));
  NetMsgRecord r;
  ASSERT_TRUE(store_.GetNext(&r));
  EXPECT_TRUE(store_.CancelPlay(kLink, 5));
  NetMsgRecord taken;
  store_.TakeCurrent(&taken);
  EXPECT_EQ(taken.buffer, nullptr);
  EXPECT_FALSE(store_.Requeue(&taken));
  EXPECT_FALSE(store_.Requeue(nullptr));
  EXPECT_FALSE(store_.GetNext(&r));
  r.Reset(TRUE);
}

TEST_F(ReceivedStoreTest, RemoveLinkAndRemoveAt) {
  Add(kLink, MakeMsg(0, 1, 68));
  Add(kOther, MakeMsg(0, 2, 68));
  Add(kLink, MakeMsg(0, 3, 68));
  Add(kOther, MakeMsg(0, 4, 68));
  ASSERT_TRUE(store_.GetNext(nullptr));  // 0/1 of kLink is current
  store_.RemoveLink(kLink);
  EXPECT_FALSE(store_.HasCurrent());
  EXPECT_FALSE(store_.RemoveAt(2));
  EXPECT_TRUE(store_.RemoveAt(0));
  EXPECT_EQ(Drain(), (std::vector<std::pair<u32, u8>>{{kOther, 4}}));
  Add(kLink, MakeMsg(0, 1, 68));
  Add(kOther, MakeMsg(0, 1, 68));
  store_.RemoveLink(0);
  EXPECT_EQ(store_.QueuedCount(), 0u);
}

// A link that sends faster than the worker serves it loses its newest requests
// once it has a link's share waiting; other links, and what the worker gives
// back, go on; whatever leaves the queue (taken, removed, cancelled) frees room.
TEST_F(ReceivedStoreTest, EachLinkMayOnlyHaveItsShareWaiting) {
  store_.SetLinkLimits(3, 1000);
  for (u8 code = 1; code <= 3; ++code) Add(kLink, MakeMsg(0, code, 68));
  u8* refused = MakeMsg(0, 4, 68);
  EXPECT_FALSE(store_.Add(kLink, refused, 68)) << "a fourth message waits past the count";
  NetMsgFree(refused);
  Add(kOther, MakeMsg(0, 9, 68));  // another link is not held up

  // Taking the head makes room for one more; its requeue is never refused.
  NetMsgRecord taken;
  ASSERT_TRUE(store_.GetNext(nullptr));
  store_.TakeCurrent(&taken);
  Add(kLink, MakeMsg(0, 5, 68));
  EXPECT_TRUE(store_.Requeue(&taken)) << "what the worker gives back always goes in";
  EXPECT_TRUE(store_.RemoveAt(0));  // 0/2 of kLink
  store_.RemoveLink(kOther);
  EXPECT_EQ(Drain(), (std::vector<std::pair<u32, u8>>{{kLink, 3}, {kLink, 5}, {kLink, 1}}));

  // The byte share counts too; a removed link starts afresh.
  Add(kLink, MakeMsg(0, 1, 600));
  refused = MakeMsg(0, 2, 600);
  EXPECT_FALSE(store_.Add(kLink, refused, 600)) << "1200 bytes would wait past 1000";
  NetMsgFree(refused);
  store_.RemoveLink(kLink);
  Add(kLink, MakeMsg(0, 3, 600));
  EXPECT_EQ(store_.QueuedCount(), 1u);
}

TEST_F(ReceivedStoreTest, AddRefusesNullBuffer) {
  EXPECT_FALSE(store_.Add(kLink, nullptr, 64));
  EXPECT_EQ(store_.QueuedCount(), 0u);
}

// --- handle cancels: one table of queued messages, one of operations -------------

struct Queued {
  u8 category, code;
  u32 size;
  u32 handle_offset;  // where the handle 0x55 is written (0 = nowhere)
  u32 size_field = 0; // a lying size field (0 = honest)
};

// Every message of the table carries handle 0x55 at the offset its type keeps it.
// Short ones keep the field outside the message and must not match.
const std::vector<Queued> kQueued = {
    {0, 2, 80, 76},   {0, 3, 96, 72},   {0, 4, 72, 68},  {0, 5, 88, 68},  {0, 7, 104, 80},
    {0, 11, 104, 80}, {0, 15, 80, 76},  {0, 16, 104, 80}, {0, 17, 104, 80}, {0, 1, 68, 64},
    {0, 7, 82, 80},   // short play: handle field cut off
    {0, 7, 104, 80, 81},  // lies: size field says 81
    {3, 3, 68, 64},   {3, 4, 68, 64},   {3, 5, 68, 64},  {3, 2, 68, 64},
    {5, 2, 72, 68},   {5, 3, 76, 72},   {5, 5, 92, 88},  {5, 8, 68, 64},  {5, 13, 80, 76},
    {5, 14, 96, 92},  {5, 18, 76, 72},  {5, 0, 72, 68},  {5, 14, 94, 92},
    {6, 1, 68, 64},   {6, 2, 88, 84},   {6, 6, 92, 88},  {6, 7, 72, 68},  {6, 9, 72, 68},
    {6, 3, 72, 68},
    {1, 14, 120, 80}, {1, 12, 120, 80},
};

struct HandleCancelCase {
  const char* name;
  u32 (QD_ReceivedManagement::*op)(u32, u32);
  std::vector<int> removed;  // indexes into kQueued
};

class HandleCancelTest : public ReceivedStoreTest,
                         public testing::WithParamInterface<HandleCancelCase> {};

TEST_P(HandleCancelTest, RemovesExactlyTheMatchingMessagesOfTheLink) {
  const HandleCancelCase& c = GetParam();
  for (const Queued& q : kQueued) {
    std::initializer_list<Field> none = {};
    u8* m = q.handle_offset != 0 ? MakeMsg(q.category, q.code, q.size, {{q.handle_offset, 0x55}},
                                           q.size_field)
                                 : MakeMsg(q.category, q.code, q.size, none, q.size_field);
    Add(kLink, m, q.size);
    // The same message of another link never goes.
    Add(kOther, MakeMsg(q.category, q.code, q.size, {{q.handle_offset, 0x55}}), q.size);
  }
  // The first queued message becomes current, so the current entry is covered too.
  ASSERT_TRUE(store_.GetNext(nullptr));
  EXPECT_EQ((store_.*c.op)(kLink, 0x66), 0u);  // another handle matches nothing
  EXPECT_EQ((store_.*c.op)(kLink, 0x55), c.removed.size());
  std::vector<std::pair<u32, u8>> expected;
  for (size_t i = 0; i < kQueued.size(); ++i) {
    bool gone = std::find(c.removed.begin(), c.removed.end(), static_cast<int>(i)) != c.removed.end();
    if (!gone) expected.emplace_back(kLink, kQueued[i].code);
    expected.emplace_back(kOther, kQueued[i].code);
  }
  EXPECT_EQ(Drain(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ops, HandleCancelTest,
    testing::Values(
        HandleCancelCase{"CancelAvi", &QD_ReceivedManagement::CancelAvi, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        HandleCancelCase{"CancelWave", &QD_ReceivedManagement::CancelWave, {12, 13, 14}},
        HandleCancelCase{"CancelDb", &QD_ReceivedManagement::CancelDb, {16, 17, 18, 19, 20, 21, 22}},
        HandleCancelCase{"CancelMdb", &QD_ReceivedManagement::CancelMdb, {25, 26, 27, 28, 29}},
        HandleCancelCase{"CancelObjIdx", &QD_ReceivedManagement::CancelObjIdx, {31}}),
    [](const testing::TestParamInfo<HandleCancelCase>& info) { return info.param.name; });

// --- the first-match operations ----------------------------------------------------

TEST_F(ReceivedStoreTest, CancelPlayRemovesOnlyTheLastQueuedMatch) {
  Add(kLink, MakeMsg(0, 7, 104, {{80, 5}, {64, 1, 1}}));
  Add(kLink, MakeMsg(0, 17, 104, {{80, 5}, {64, 2, 1}}));
  Add(kLink, MakeMsg(0, 3, 96, {{80, 5}}));
  EXPECT_TRUE(store_.CancelPlay(kLink, 5));
  NetMsgRecord r;
  ASSERT_TRUE(store_.GetNext(&r));
  EXPECT_EQ(r.buffer[2], 7);  // the 0/17 (later) one went
  store_.Done(TRUE);
  ASSERT_TRUE(store_.GetNext(&r));
  EXPECT_EQ(r.buffer[2], 3);
  store_.Done(TRUE);
  EXPECT_FALSE(store_.CancelPlay(kLink, 5));
  r.Reset(TRUE);
}

TEST_F(ReceivedStoreTest, ChangePlayRewritesFirstMatch) {
  Add(kLink, MakeMsg(0, 7, 104, {{80, 5}, {64, 0, 1}, {66, 0, 1}, {68, 10, 2}}));
  Request change = MakeRequest(0, 10, 92, {{64, 1, 1}, {66, 9, 1}, {68, 300, 2}, {72, 5}});
  EXPECT_TRUE(store_.ChangePlay(kLink, change.View()));
  EXPECT_FALSE(store_.ChangePlay(kOther, change.View()));
  Request short_change = MakeRequest(0, 10, 74, {{72, 5}});  // handle cut off
  EXPECT_FALSE(store_.ChangePlay(kLink, short_change.View()));
  NetMsgRecord r;
  ASSERT_TRUE(store_.GetNext(&r));
  EXPECT_EQ(r.buffer[64], 1);
  EXPECT_EQ(r.buffer[66], 9);
  u16 next;
  std::memcpy(&next, r.buffer + 68, 2);
  EXPECT_EQ(next, 300);
  store_.Done(TRUE);
  r.Reset(TRUE);
}

class FixedFrameTime : public QD_FrameTimeSource {
 public:
  explicit FixedFrameTime(bool ok, u16 hour) : ok_(ok), hour_(hour) {}
  BOOL GetFrameTime(i32 frame, u8 (&time)[16]) override {
    last_frame_ = frame;
    if (!ok_) return FALSE;
    const u16 t[8] = {2024, 3, 2, 5, hour_, 0, 0, 0};
    std::memcpy(time, t, 16);
    return TRUE;
  }
  i32 last_frame_ = -99;

 private:
  bool ok_;
  u16 hour_;
};

struct SeekCase {
  const char* name;
  u8 mode;
  i16 next_frame;      // the playback's next frame now
  u32 target;          // the seek's target frame
  bool have_time;      // the AVI object knows the frame's time
  u16 frame_hour;      // the frame's time is 2024-03-05 <hour>:00
  bool rewritten;
  u16 expected_next;   // next-frame field afterwards
};

class SeekPlayTest : public ReceivedStoreTest, public testing::WithParamInterface<SeekCase> {};

TEST_P(SeekPlayTest, RewritesOnlyWhenAllowed) {
  const SeekCase& c = GetParam();
  Add(kLink, MakeMsg(0, 17, 104, {{80, 5}, {64, 1, 1}, {68, static_cast<u16>(c.next_frame), 2}}));
  Request seek = MakeRequest(0, 14, 120, {{67, c.mode, 1}, {72, c.target}, {84, 5}});
  SetTime(seek.owner.get(), 104, 2024, 3, 0, 5, 12, 0, 0, 0);  // latest time 12:00
  FixedFrameTime avi(c.have_time, c.frame_hour);
  EXPECT_TRUE(store_.SeekPlay(kLink, seek.View(), &avi));
  NetMsgRecord r;
  ASSERT_TRUE(store_.GetNext(&r));
  u16 next;
  std::memcpy(&next, r.buffer + 68, 2);
  EXPECT_EQ(next, c.expected_next);
  EXPECT_EQ(r.buffer[64], c.rewritten ? 0 : 1);
  store_.Done(TRUE);
  r.Reset(TRUE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeekPlayTest,
    testing::Values(SeekCase{"forward", 0, 10, 500, true, 11, true, 500},
                    SeekCase{"same_time_allowed", 0, 10, 500, true, 12, true, 500},
                    SeekCase{"frame_later_than_latest", 0, 10, 500, true, 13, false, 10},
                    SeekCase{"already_there", 0, 500, 500, true, 11, false, 500},
                    SeekCase{"no_frame_time", 0, 10, 500, false, 11, false, 10},
                    SeekCase{"other_mode", 1, 10, 500, true, 11, false, 10},
                    // The wire field is an i16: a target past 32,767 keeps its low 16 bits.
                    SeekCase{"wide_target_low_half", 0, 10, 70000, true, 11, true, 70000 & 0xFFFF}),
    [](const testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

TEST_F(ReceivedStoreTest, SeekPlayWithoutPlaybackOrSource) {
  Request seek = MakeRequest(0, 14, 120, {{84, 5}, {72, 9}});
  EXPECT_FALSE(store_.SeekPlay(kLink, seek.View(), nullptr));
  Add(kLink, MakeMsg(0, 7, 104, {{80, 5}}));
  EXPECT_TRUE(store_.SeekPlay(kLink, seek.View(), nullptr));  // found, not rewritten
  Request short_seek = MakeRequest(0, 14, 100, {{84, 5}, {72, 9}});  // latest time cut off
  FixedFrameTime avi(true, 1);
  EXPECT_TRUE(store_.SeekPlay(kLink, short_seek.View(), &avi));
  EXPECT_EQ(avi.last_frame_, -99);  // never asked
}

TEST_F(ReceivedStoreTest, CancelFrameRequestsByHandleOrByCallerAndKeyTime) {
  // New form: handle at 84 of the cancel matches 72 (code 3) or 80 (codes 11, 16).
  Add(kLink, MakeMsg(0, 3, 96, {{72, 9}}));
  Add(kLink, MakeMsg(0, 11, 104, {{80, 9}}));
  Add(kLink, MakeMsg(0, 16, 104, {{80, 8}}));
  Add(kLink, MakeMsg(0, 7, 104, {{80, 9}}));
  Request by_handle = MakeRequest(0, 6, 88, {{84, 9}});
  EXPECT_EQ(store_.CancelFrameRequests(kLink, by_handle.View()), 2u);
  // Old form (handle 0): caller word and key time; the day of week is ignored.
  u8* a = MakeMsg(0, 3, 96, {{68, 0x1234}});
  SetTime(a, 80, 2024, 1, 3, 2, 3, 4, 5, 6);
  u8* b = MakeMsg(0, 11, 104, {{72, 0x1234}});
  SetTime(b, 88, 2024, 1, 6, 2, 3, 4, 5, 6);
  u8* c = MakeMsg(0, 16, 104, {{72, 0x1234}});
  SetTime(c, 88, 2024, 1, 6, 2, 3, 4, 5, 7);  // another key time
  Add(kLink, a);
  Add(kLink, b);
  Add(kLink, c);
  Request by_key = MakeRequest(0, 6, 88, {{64, 0x1234}});
  SetTime(by_key.owner.get(), 68, 2024, 1, 0, 2, 3, 4, 5, 6);
  EXPECT_EQ(store_.CancelFrameRequests(kLink, by_key.View()), 2u);
  // An old peer (version < 5) is matched by key even with a handle.
  by_key.owner.get()[0] = 4;
  std::memcpy(by_key.owner.get() + 84, "\x08\0\0\0", 4);
  u8* d = MakeMsg(0, 16, 104, {{72, 0x1234}, {80, 8}});
  SetTime(d, 88, 2024, 1, 0, 2, 3, 4, 5, 6);
  Add(kLink, d);
  EXPECT_EQ(store_.CancelFrameRequests(kLink, by_key.View()), 1u);
  EXPECT_EQ(store_.QueuedCount(), 3u);  // 0/16 handle 8, 0/7, the other key time
  Request short_cancel = MakeRequest(0, 6, 86, {});
  EXPECT_EQ(store_.CancelFrameRequests(kLink, short_cancel.View()), 0u);
}

// A 1/12 stream request: id at 72, stream id at 80, path length at 64, path at 104.
u8* FileStream(u32 id, u32 stream, const char* path, u32 extra_claim = 0) {
  const u32 n = static_cast<u32>(std::strlen(path));
  u8* m = MakeMsg(1, 12, 104 + n, {{72, id}, {80, stream}, {64, n + extra_claim, 2}});
  std::memcpy(m + 104, path, n);
  return m;
}

Request FileStreamCancel(u32 id, const char* path) {
  const u32 n = static_cast<u32>(std::strlen(path));
  Request r = MakeRequest(1, 13, 72 + n, {{68, id}, {66, n, 2}});
  std::memcpy(r.owner.get() + 72, path, n);
  return r;
}

TEST_F(ReceivedStoreTest, CancelFileStreamMatchesIdAndPathIgnoringCase) {
  Add(kLink, FileStream(3, 100, "C:\\REC\\a.avi"));
  Add(kLink, FileStream(3, 101, "C:\\rec\\b.avi"));
  Add(kLink, FileStream(3, 102, "C:\\rec\\a.avi", 40));  // length runs past the message
  EXPECT_EQ(store_.CancelFileStream(kLink, FileStreamCancel(3, "c:\\rec\\A.AVI").View()), 100u);
  EXPECT_EQ(store_.CancelFileStream(kLink, FileStreamCancel(3, "c:\\rec\\A.AVI").View()), 0u);
  EXPECT_EQ(store_.CancelFileStream(kLink, FileStreamCancel(4, "C:\\rec\\b.avi").View()), 0u);
  EXPECT_EQ(store_.CancelFileStream(kOther, FileStreamCancel(3, "C:\\rec\\b.avi").View()), 0u);
  EXPECT_EQ(store_.CancelFileStream(kLink, FileStreamCancel(3, "C:\\rec\\b.avi").View()), 101u);
  EXPECT_EQ(store_.QueuedCount(), 1u);
}

TEST_F(ReceivedStoreTest, CancelFileStreamComparesAtMost259Bytes) {
  std::string long_a(300, 'a'), long_b(300, 'a');
  long_b[280] = 'b';  // differs only past byte 259
  Add(kLink, FileStream(1, 55, long_a.c_str()));
  EXPECT_EQ(store_.CancelFileStream(kLink, FileStreamCancel(1, long_b.c_str()).View()), 55u);
}

TEST_F(ReceivedStoreTest, CancelObjIdxByTime) {
  u8* a = MakeMsg(1, 14, 120, {{80, 77}});
  SetTime(a, 88, 2023, 12, 1, 31, 23, 59, 59, 999);
  u8* b = MakeMsg(1, 14, 100, {{80, 78}});  // time field cut short
  Add(kLink, a);
  Add(kLink, b);
  Request req = MakeRequest(1, 15, 88, {});
  SetTime(req.owner.get(), 72, 2023, 12, 5, 31, 23, 59, 59, 999);
  EXPECT_EQ(store_.CancelObjIdxByTime(kLink, req.View()), 77u);
  EXPECT_EQ(store_.CancelObjIdxByTime(kLink, req.View()), 0u);
  EXPECT_EQ(store_.QueuedCount(), 1u);
}

// --- the parked store -------------------------------------------------------------

class SentStoreTest : public testing::Test {
 protected:
  NetMsgRecord Rec(u32 link, u8* buffer) { return NetMsgRecord(link, buffer, SizeOf(buffer)); }
  QD_SentManagement store_;
};

TEST_F(SentStoreTest, ParkAndTakeById) {
  NetMsgRecord a = Rec(kLink, MakeMsg(0, 7, 104));
  NetMsgRecord b = Rec(kLink, MakeMsg(0, 17, 104));
  ASSERT_TRUE(store_.Park(0x1000, &a));
  ASSERT_TRUE(store_.Park(0x2000, &b));
  NetMsgRecord out;
  EXPECT_FALSE(store_.TakeById(0x3000, &out));  // never parked: nothing freed
  EXPECT_EQ(store_.Count(), 2u);
  ASSERT_TRUE(store_.TakeById(0x2000, &out));
  EXPECT_EQ(out.buffer[2], 17);
  out.Reset(TRUE);
  ASSERT_TRUE(store_.TakeById(0x1000, nullptr));  // freed by the store
  EXPECT_EQ(store_.Count(), 0u);
}

TEST_F(SentStoreTest, GrowthKeepsParkingOrder) {
  for (uintptr_t i = 1; i <= 130; ++i) {
    NetMsgRecord r = Rec(kLink, MakeMsg(0, 7, 104));
    ASSERT_TRUE(store_.Park(i, &r));
  }
  ASSERT_TRUE(store_.TakeById(3, nullptr));
  NetMsgRecord r = Rec(kLink, MakeMsg(0, 7, 104));
  ASSERT_TRUE(store_.Park(999, &r));
  ASSERT_EQ(store_.Count(), 130u);
  EXPECT_EQ(store_.IdAt(0), 1u);
  EXPECT_EQ(store_.IdAt(2), 4u);
  EXPECT_EQ(store_.IdAt(64), 66u);
  EXPECT_EQ(store_.IdAt(129), 999u);
}

TEST_F(SentStoreTest, CancelledEntryKeepsItsIdUntilTheSendCompletes) {
  NetMsgRecord r = Rec(kLink, MakeMsg(0, 7, 104, {{80, 5}}));
  ASSERT_TRUE(store_.Park(0x1000, &r));
  EXPECT_TRUE(store_.CancelPlay(kLink, 5));
  EXPECT_EQ(store_.Count(), 1u);
  EXPECT_FALSE(store_.CancelPlay(kLink, 5));  // already empty
  NetMsgRecord out(1, nullptr, 1);
  ASSERT_TRUE(store_.TakeById(0x1000, &out));
  EXPECT_EQ(out.buffer, nullptr);
  EXPECT_EQ(store_.Count(), 0u);
}

TEST_F(SentStoreTest, CancelOfIdZeroEntryRemovesIt) {
  NetMsgRecord r = Rec(kLink, MakeMsg(6, 1, 68, {{64, 9}}));
  ASSERT_TRUE(store_.Park(0, &r));
  EXPECT_EQ(store_.CancelMdb(kLink, 9), 1u);
  EXPECT_EQ(store_.Count(), 0u);
}

TEST_F(SentStoreTest, EmptyParkStillFindsTheSendCompletion) {
  NetMsgRecord empty;
  ASSERT_TRUE(store_.Park(0x4000, &empty));
  ASSERT_TRUE(store_.Park(0x5000, nullptr));
  NetMsgRecord out;
  EXPECT_TRUE(store_.TakeById(0x4000, &out));
  EXPECT_EQ(out.buffer, nullptr);
  EXPECT_TRUE(store_.TakeById(0x5000, &out));
}

TEST_F(SentStoreTest, RemoveLinkFreesEveryEntryOfTheLinkEvenCancelledOnes) {
  NetMsgRecord a = Rec(kLink, MakeMsg(0, 7, 104, {{80, 5}}));
  NetMsgRecord b = Rec(kOther, MakeMsg(0, 7, 104, {{80, 5}}));
  NetMsgRecord c = Rec(kLink, MakeMsg(1, 14, 120, {{80, 5}}));
  store_.Park(1, &a);
  store_.Park(2, &b);
  store_.Park(3, &c);
  EXPECT_EQ(store_.CancelObjIdx(kLink, 5), 1u);
  ASSERT_TRUE(store_.Reserve(4, kLink));
  store_.RemoveLink(kLink);
  ASSERT_EQ(store_.Count(), 1u);
  EXPECT_EQ(store_.IdAt(0), 2u);
  store_.RemoveAll();
  EXPECT_EQ(store_.Count(), 0u);
}

TEST_F(SentStoreTest, ParkedRewritesAndCancels) {
  NetMsgRecord play = Rec(kLink, MakeMsg(0, 17, 104, {{80, 5}, {68, 1, 2}}));
  NetMsgRecord stream = Rec(kLink, FileStream(3, 100, "x.avi"));
  u8* frames = MakeMsg(0, 11, 104, {{80, 5}});
  NetMsgRecord frame_rec = Rec(kLink, frames);
  store_.Park(1, &play);
  store_.Park(2, &stream);
  store_.Park(3, &frame_rec);
  Request change = MakeRequest(0, 10, 92, {{64, 1, 1}, {68, 77, 2}, {72, 5}});
  EXPECT_TRUE(store_.ChangePlay(kLink, change.View()));
  EXPECT_EQ(play.buffer[64], 1);
  Request seek = MakeRequest(0, 14, 120, {{72, 200}, {84, 5}});
  SetTime(seek.owner.get(), 104, 2030, 1, 0, 1, 0, 0, 0, 0);
  FixedFrameTime avi(true, 1);
  EXPECT_TRUE(store_.SeekPlay(kLink, seek.View(), &avi));
  u16 next;
  std::memcpy(&next, play.buffer + 68, 2);
  EXPECT_EQ(next, 200);
  EXPECT_EQ(play.buffer[64], 0);
  EXPECT_EQ(store_.CancelFileStream(kLink, FileStreamCancel(3, "X.AVI").View()), 100u);
  Request cancel_frames = MakeRequest(0, 6, 88, {{84, 5}});
  EXPECT_EQ(store_.CancelFrameRequests(kLink, cancel_frames.View()), 1u);
  EXPECT_EQ(store_.CancelAvi(kLink, 5), 1u);  // the playback
  EXPECT_EQ(store_.Count(), 3u);              // entries wait for their sends
  NetMsgRecord out;
  for (uintptr_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(store_.TakeById(id, &out));
    EXPECT_EQ(out.buffer, nullptr);
  }
}

// --- registration before the send ------------------------------------------------

TEST_F(SentStoreTest, ReserveThenParkThenSend) {
  ASSERT_TRUE(store_.Reserve(0x100, kLink));
  EXPECT_FALSE(store_.Reserve(0x100, kLink));  // one entry per id
  EXPECT_FALSE(store_.Reserve(0, kLink));
  EXPECT_FALSE(store_.TakeById(0x100, nullptr));  // not parked yet
  NetMsgRecord r = Rec(kLink, MakeMsg(0, 7, 104));
  EXPECT_EQ(store_.ParkReserved(0x100, &r), SentParkResult::kParked);
  NetMsgRecord out;
  EXPECT_EQ(store_.TakeSent(0x100, TRUE, &out), SentTakeResult::kTaken);
  ASSERT_NE(out.buffer, nullptr);
  out.Reset(TRUE);
  EXPECT_EQ(store_.TakeSent(0x100, TRUE, &out), SentTakeResult::kNone);
}

TEST_F(SentStoreTest, SendCompletingBeforeThePark) {
  struct Case {
    BOOL whole;
    SentParkResult expected;
  } cases[] = {{TRUE, SentParkResult::kResume}, {FALSE, SentParkResult::kDrop}};
  for (const Case& c : cases) {
    ASSERT_TRUE(store_.Reserve(0x200, kLink));
    NetMsgRecord out;
    EXPECT_EQ(store_.TakeSent(0x200, c.whole, &out), SentTakeResult::kDeferred);
    EXPECT_EQ(out.buffer, nullptr);
    NetMsgRecord r = Rec(kLink, MakeMsg(0, 7, 104));
    EXPECT_EQ(store_.ParkReserved(0x200, &r), c.expected);
    EXPECT_EQ(store_.Count(), 0u);
    r.Reset(TRUE);  // the caller keeps the request in both cases
  }
}

TEST_F(SentStoreTest, PurgedReservationFailsThePark) {
  ASSERT_TRUE(store_.Reserve(0x300, kLink));
  store_.RemoveLink(kLink);
  NetMsgRecord r = Rec(kLink, MakeMsg(0, 7, 104));
  EXPECT_EQ(store_.ParkReserved(0x300, &r), SentParkResult::kFailed);
  r.Reset(TRUE);
}

}  // namespace
