// Tests of the command-family framework: the dispatch rule, the exports of every
// family, where the one-argument entries find their parameters, and the release
// of every result-array type by QenFreeArray.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QDLQLServer.h"
#include "commands/free_array.h"
#include "commands/net_command_table.h"
#include "eventdb/event_item_list.h"

namespace {

// --- Dispatch rule -------------------------------------------------------------------

void* g_last_context = nullptr;
// Written together with g_last_context by both handlers and never reset by them. A test that wants
// to prove that no handler ran has to clear the word itself first.
void* g_last_parameters = nullptr;

// Returns 10 where RemoteHandler returns 20. Both differ from the 0 of a refused dispatch, so the
// return value alone tells which side ran, or that none did.
u32 LocalHandler(void* context, void* parameters) {
  g_last_context = context;
  g_last_parameters = parameters;
  return 10;
}
u32 RemoteHandler(void* context, void* parameters) {
  g_last_context = context;
  g_last_parameters = parameters;
  return 20;
}

// The first handler of a row is the local side, the second the remote one. Row 1 has a placeholder
// as its local side, so a local call of code 1 gives 0 just as a refusal does.
constexpr NetCommandRow kRows[] = {{LocalHandler, RemoteHandler}, {NullCommandHandler, RemoteHandler}};
// The 2 has to match the number of rows in kRows: it makes codes 0 and 1 valid and 2 the first
// code that is refused.
constexpr NetCommandTable kTable = {kRows, 2, "test"};

TEST(NetCommandDispatchTest, SideIsChosenByTheCaller) {
  int context = 0;
  int parameters = 0;
  EXPECT_EQ(DispatchNetCommand(kTable, 0, &context, false, &parameters), 10u);
  EXPECT_EQ(g_last_context, &context);
  EXPECT_EQ(g_last_parameters, &parameters);
  EXPECT_EQ(DispatchNetCommand(kTable, 0, &context, true, &parameters), 20u);
  // Code 1 is in range and the context is valid, so this 0 comes from NullCommandHandler in the
  // row and not from a refusal.
  EXPECT_EQ(DispatchNetCommand(kTable, 1, &context, false, &parameters), 0u);
  // Null parameters do not stop the dispatch. The handler still runs and has to check them itself.
  EXPECT_EQ(DispatchNetCommand(kTable, 1, &context, true, nullptr), 20u);
}

TEST(NetCommandDispatchTest, NullContextOrCodeOutOfRangeCallsNothing) {
  int context = 0;
  // One below the range, the first code past the two rows, one far past them, and the smallest
  // i32, which would index far before the table if only the upper bound were checked.
  for (i32 code : {-1, 2, 1000, INT32_MIN}) {
    // Cleared for each code, because an earlier test may have left the address of its own context
    // here.
    g_last_context = nullptr;
    EXPECT_EQ(DispatchNetCommand(kTable, code, &context, false, nullptr), 0u) << code;
    EXPECT_EQ(g_last_context, nullptr);
  }
  // Code 0 is a valid row, so the null context is the sole reason for a refusal. LocalHandler
  // would have answered 10.
  EXPECT_EQ(DispatchNetCommand(kTable, 0, nullptr, false, nullptr), 0u);
  EXPECT_EQ(g_last_context, nullptr);
}

TEST(NetCommandDispatchTest, PlaceholderHandlers) {
  EXPECT_EQ(NullCommandHandler(nullptr, nullptr), 0u);
  EXPECT_EQ(TrueCommandHandler(nullptr, nullptr), 1u);
}

// --- The exports of every family -----------------------------------------------------

// A link word that must never be touched: any use would crash.
QDBasicClient* const kUntouchableLink = reinterpret_cast<QDBasicClient*>(uintptr_t{0x10});

// Hides the context type of a family behind one function signature, so that families with
// different context structs fit in one vector and go through the same loops.
struct FamilyCase {
  const char* name;
  i32 count;
  // Runs code on a zeroed context (with the link word set when remote), through
  // the Command2 form (two_argument) or the one-argument form.
  std::function<u32(i32 code, bool remote, bool two_argument, bool null_context)> run;
};

// Context has to be named by the caller; Two and One are deduced from the two entry points passed
// in.
template <typename Context, typename Two, typename One>
FamilyCase Family(const char* name, i32 count, Two two, One one) {
  // The entry points are captured by value, since the returned case outlives this call and
  // references to the arguments would dangle.
  return FamilyCase{name, count, [two, one](i32 code, bool remote, bool two_argument, bool null_context) {
                      // The parameter bytes must directly follow the context, because the
                      // one-argument form finds its parameters there. Without them it would read
                      // past the context. Each run starts from a new zeroed block, so no command
                      // sees what an earlier one wrote.
                      struct {
                        Context context;
                        u8 parameters[128];
                      } block = {};
                      if (remote) block.context.link = kUntouchableLink;
                      // The block itself stays valid when the context is withheld, so the
                      // two-argument form still gets real parameters and a 0 can be put down to
                      // the null context.
                      Context* context = null_context ? nullptr : &block.context;
                      return two_argument ? two(code, context, block.parameters) : one(code, context);
                    }};
}

// Each number is the count of codes in the family, so it is also the first code to be refused:
// with 17 for "File", codes 0 to 16 are valid and 17 is not. A command added to a family needs its
// count raised here.
std::vector<FamilyCase> Families() {
  return {
      Family<NetFileContext>("File", 17, QenNetFile_Command2, QenNetFile_Command),
      Family<NetFindFileContext>("FindFile", 4, QenNetFindFile_Command2, QenNetFindFile_Command),
      Family<NetAviContext>("Avi", 22, QenNetAvi_Command2, QenNetAvi_Command),
      Family<NetWaveContext>("Wave", 6, QenNetWave_Command2, QenNetWave_Command),
      Family<NetDbContext>("DB", 37, QenNetDB_Command2, QenNetDB_Command),
      Family<NetMdbContext>("MDB", 10, QenNetMDB_Command2, QenNetMDB_Command1),
      Family<NetLogContext>("Log", 6, QenNetLog_Command2, QenNetLog_Command),
      Family<NetOtherContext>("Other", 11, QenNetOther_Command2, QenNetOther_Command),
  };
}

TEST(NetCommandExportsTest, EveryFamilyRefusesNullContextsAndCodesOutOfRange) {
  for (const FamilyCase& family : Families()) {
    SCOPED_TRACE(family.name);
    for (bool two : {true, false}) {
      EXPECT_EQ(family.run(-1, false, two, false), 0u);
      EXPECT_EQ(family.run(family.count, false, two, false), 0u);
      // The link word is set here, so the code has to be checked against the range before anything
      // uses the link.
      EXPECT_EQ(family.run(family.count, true, two, false), 0u);
      for (i32 code = 0; code < family.count; ++code) EXPECT_EQ(family.run(code, false, two, true), 0u) << code;
    }
  }
}

TEST(NetCommandExportsTest, RowsWithoutARemoteSideNeverTouchTheLink) {
  // Families whose remote sides are still placeholders: a link word that is not
  // a link object is never used. (The families with remote sides have their own
  // tests over real links.)
  const std::vector<std::string> built = {"Log", "Other", "File", "FindFile", "Wave", "Avi", "MDB", "DB"};
  for (const FamilyCase& family : Families()) {
    if (std::find(built.begin(), built.end(), family.name) != built.end()) continue;
    SCOPED_TRACE(family.name);
    for (i32 code = 0; code < family.count; ++code) EXPECT_EQ(family.run(code, true, true, false), 0u) << code;
  }
}

TEST(NetCommandExportsTest, LocalSidesThatAnswerTrue) {
  // Other 0 (the user block of this machine) and Wave 5 (raw streaming) answer 1
  // locally; remotely they belong to the link.
  NetOtherContext other = {};
  // This command answers without parameters, so the null pointer is no reason for a refusal.
  EXPECT_EQ(QenNetOther_Command2(NETOTHER_GET_USER_BLOCK, &other, nullptr), 1u);
  EXPECT_EQ(QenNetOther_Command(NETOTHER_GET_USER_BLOCK, &other), 1u);
  other.link = kUntouchableLink;
  // The non-null link word alone moves the command to the remote side, which refuses a word that
  // names no link. The same call gave 1 above.
  EXPECT_EQ(QenNetOther_Command2(NETOTHER_GET_USER_BLOCK, &other, nullptr), 0u);
  NetWaveContext wave = {};
  EXPECT_EQ(QenNetWave_Command2(NETWAVE_STREAM_RAW, &wave, nullptr), 1u);
  // The database family selects by its third word, not its first.
  NetDbContext db = {};
  db.refresh_first = 1;
  EXPECT_EQ(QenNetDB_Command2(NETDB_OPEN, &db, nullptr), 0u);
}

TEST(NetCommandExportsTest, OneArgumentEntriesReadParametersRightAfterTheContext) {
  struct Case {
    const char* name;
    size_t offset;
    size_t expected;
  };
  // Left uninitialised on purpose of the measurement below, which takes their addresses and reads
  // no field.
  NetFileContext file;
  NetFindFileContext find;
  NetAviContext avi;
  NetWaveContext wave;
  NetDbContext db;
  NetMdbContext mdb;
  NetLogContext log;
  NetOtherContext other;
  // Generic, because the context types differ. Both pointers are turned into byte pointers first,
  // so the difference is a number of bytes and not of structs.
  auto offset = [](auto* context) {
    return static_cast<size_t>(static_cast<u8*>(NetParametersAfter(context)) - reinterpret_cast<u8*>(context));
  };
  // The expected offsets are plain numbers rather than sizeof expressions. A field that grew
  // NetDbContext from 32 to 40 bytes would therefore fail here, as it would move the place where
  // callers put their parameters.
  for (const Case& c : {Case{"File", offset(&file), 24}, Case{"FindFile", offset(&find), 24},
                        Case{"Avi", offset(&avi), 24}, Case{"Wave", offset(&wave), 24},
                        Case{"DB", offset(&db), 32}, Case{"MDB", offset(&mdb), 24},
                        Case{"Log", offset(&log), 16}, Case{"Other", offset(&other), 16}}) {
    EXPECT_EQ(c.offset, c.expected) << c.name;
  }
  // Null has to stay null. Plain pointer arithmetic would give address 24, which passes a null
  // check and crashes on the first read.
  EXPECT_EQ(NetParametersAfter(static_cast<NetFileContext*>(nullptr)), nullptr);
}

// --- QenFreeArray --------------------------------------------------------------------

struct FreeCase {
  // Has to name the same kind of array that make builds, since the release goes by this number
  // alone.
  u32 type;
  std::function<void*()> make;
};

TEST(QenFreeArrayTest, ReleasesEveryTypeAndClearsThePointer) {
  const std::vector<FreeCase> cases = {
      {kFreeArrayU16, [] { return NetArrayAlloc(2 * 8); }},
      {kFreeArrayU32, [] { return NetArrayAlloc(4 * 8); }},
      {kFreeArrayPlain, [] { return NetArrayAlloc(100); }},
      {kFreeArrayDayLists,
       [] {
         U32List* lists = NewDayListArray(3);
         // The three lists get 20240101, 20240102 and 20240103, so the release meets filled lists
         // and not just the block they lie in.
         for (int i = 0; i < 3; ++i) lists[i].Add(20240101 + static_cast<u32>(i));
         return static_cast<void*>(lists);
       }},
      {kFreeArrayEventItemList,
       [] {
         EventItemList* list = NewEventItemList();
         EventItem2 item;
         for (int i = 0; i < 10; ++i) list->Add(item);
         return static_cast<void*>(list);
       }},
      {kFreeArrayTexts,
       [] {
         void* block = NetArrayAlloc(8);
         // Two texts, "a" and "bc", each with its terminator, then an empty text that ends the
         // sequence. The length is given as 6 because a string copy would stop after "a".
         std::memcpy(block, "a\0bc\0\0", 6);
         return block;
       }},
      {kFreeArrayU32List,
       [] {
         U32List* list = NewU32List();
         for (u32 i = 0; i < 100; ++i) list->Add(i);
         return static_cast<void*>(list);
       }},
      {kFreeArrayPointerList,
       [] {
         NetPointerList* list = NewPointerList();
         // Fifty null entries: the release has to get along with them, and there is nothing behind
         // them to free.
         list->values().assign(50, nullptr);
         return static_cast<void*>(list);
       }},
  };
  for (const FreeCase& c : cases) {
    SCOPED_TRACE(c.type);
    void* p = c.make();
    // Without this check a failed allocation would pass the test, as the pointer would be null
    // before the release too.
    ASSERT_NE(p, nullptr);
    QenFreeArray(c.type, &p);  // the sanitizer build reports a leak or a mismatched free
    EXPECT_EQ(p, nullptr);
  }
}

TEST(QenFreeArrayTest, NullAndUnknownTypesReleaseNothing) {
  // Known and unknown type numbers alike, each with nothing to release.
  for (u32 type : {0u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0xFFFFFFFFu}) {
    void* p = nullptr;
    QenFreeArray(type, &p);
    EXPECT_EQ(p, nullptr);
  }
  // A stack variable, so any attempt to free it would show as an error.
  int not_heap = 0;
  void* p = &not_heap;
  QenFreeArray(9, &p);  // unknown type: only the pointer is cleared
  EXPECT_EQ(p, nullptr);
  // Here the address of the pointer is itself null, so there is nothing to clear either.
  QenFreeArray(1, nullptr);
}

TEST(QenFreeArrayTest, AllocatorsRefuseUnreasonableSizes) {
  EXPECT_EQ(NetArrayAlloc(0), nullptr);
  EXPECT_EQ(NetArrayAlloc(size_t{1} << 40), nullptr);
  EXPECT_EQ(NewDayListArray(0), nullptr);
  // The argument counts lists, not bytes, so the refusal has to come for 2^30 lists, whatever the
  // size of one list.
  EXPECT_EQ(NewDayListArray(size_t{1} << 30), nullptr);
}

}  // namespace
