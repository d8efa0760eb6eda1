// Token table: tokens are refused for unknown, other-owner, other-type and
// released values; live tokens are never reissued, also across wrap-around.
#include "platform/token_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Table = plat::TokenTable<std::shared_ptr<std::string>>;

// Owners and types are plain numbers to the table, and 0 is an ordinary type here: kAvi tokens
// must be found and refused just like kFile ones.
constexpr Table::Owner kLinkA = 1;
constexpr Table::Owner kLinkB = 2;
constexpr Table::Type kAvi = 0;
constexpr Table::Type kFile = 1;

// A token is found only when token, owner and type all match. The cases vary one of these at a
// time, so a failure names the check that broke.
TEST(TokenTable, LookupChecksOwnerTypeAndLiveness) {
  Table table;
  auto object = std::make_shared<std::string>("avi");
  const Table::Token token = table.Issue(kLinkA, kAvi, object);
  ASSERT_NE(token, 0u);

  struct Case {
    const char* what;
    Table::Token token;
    Table::Owner owner;
    Table::Type type;
    bool found;
  };
  // The table has issued a single token, so token + 1 is certain to be unknown.
  const Case cases[] = {
      {"own token", token, kLinkA, kAvi, true},
      {"other owner", token, kLinkB, kAvi, false},
      {"other type", token, kLinkA, kFile, false},
      {"unknown token", token + 1, kLinkA, kAvi, false},
      {"zero", 0, kLinkA, kAvi, false},
  };
  for (const Case& c : cases) {
    const auto got = table.Lookup(c.token, c.owner, c.type);
    EXPECT_EQ(got.has_value(), c.found) << c.what;
    if (got) {
      EXPECT_EQ(got->get(), object.get()) << c.what;
    }
  }

  // A refused release must also leave the entry in place. If either of these two calls removed it,
  // the proper release below would come back empty.
  EXPECT_FALSE(table.Release(token, kLinkB).has_value()) << "another link may not release it";
  EXPECT_FALSE(table.Release(token, kLinkA, kFile).has_value()) << "nor with the wrong type";
  // Without a type argument the release checks the owner alone. It hands the stored object back,
  // so the caller can finish with it after the token is gone.
  const auto released = table.Release(token, kLinkA);
  ASSERT_TRUE(released.has_value());
  EXPECT_EQ(released->get(), object.get());
  EXPECT_FALSE(table.Lookup(token, kLinkA, kAvi).has_value()) << "released tokens are refused";
  EXPECT_FALSE(table.Release(token, kLinkA).has_value());
}

TEST(TokenTable, ReleaseAllOfGivesBackOnlyThatOwnersObjects) {
  // Numbering starts at the constructor's argument, so the three tokens are 100, 101 and 102. Link
  // A holds the two outer ones, which shows that link B's entry between them is passed over and
  // that the result keeps the order of issue.
  Table table(100);
  const auto a1 = table.Issue(kLinkA, kAvi, std::make_shared<std::string>("a1"));
  const auto b1 = table.Issue(kLinkB, kAvi, std::make_shared<std::string>("b1"));
  const auto a2 = table.Issue(kLinkA, kFile, std::make_shared<std::string>("a2"));
  const std::vector<Table::Entry> released = table.ReleaseAllOf(kLinkA);
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0].token, a1);
  EXPECT_EQ(*released[0].object, "a1");
  EXPECT_EQ(released[1].token, a2);
  EXPECT_EQ(released[1].type, kFile);
  EXPECT_FALSE(table.Lookup(a1, kLinkA, kAvi).has_value());
  EXPECT_TRUE(table.Lookup(b1, kLinkB, kAvi).has_value());
  EXPECT_EQ(table.CountOf(kLinkA), 0u);
  EXPECT_TRUE(table.ReleaseAllOf(kLinkA).empty());
}

TEST(TokenTable, TokensDoNotFollowAddressesAndAreNotReusedWhileLive) {
  plat::TokenTable<int*> table;
  int objects[64];
  std::set<Table::Token> seen;
  for (int& o : objects) {
    const auto token = table.Issue(kLinkA, kAvi, &o);
    ASSERT_NE(token, 0u);
    // The address is cut to the token's width first, since a token that merely repeated its low
    // bits would still give an address away.
    EXPECT_NE(token, static_cast<Table::Token>(reinterpret_cast<std::uintptr_t>(&o)));
    EXPECT_TRUE(seen.insert(token).second) << "token issued twice";
  }
  // Releasing and issuing again does not hand out a token that is still live.
  const Table::Token first = *seen.begin();
  table.Release(first, kLinkA);
  for (int i = 0; i < 64; ++i) {
    const auto token = table.Issue(kLinkB, kFile, &objects[0]);
    // The set keeps the released token too, so a repeat is allowed for that one value only. The
    // other 63 from the first round are still live and must not come back.
    EXPECT_TRUE(seen.count(token) == 0 || token == first);
    seen.insert(token);
  }
}

TEST(TokenTable, WrapAroundSkipsZeroAndLiveTokens) {
  // Starting two below the wrap makes the sequence 0xFFFFFFFE, 0xFFFFFFFF, then 1, because 0 is
  // the value that reports a refused issue.
  plat::TokenTable<int> table(0xFFFFFFFEu);
  EXPECT_EQ(table.Issue(kLinkA, kAvi, 1), 0xFFFFFFFEu);
  EXPECT_EQ(table.Issue(kLinkA, kAvi, 2), 0xFFFFFFFFu);
  EXPECT_EQ(table.Issue(kLinkA, kAvi, 3), 1u) << "0 is never issued";
  EXPECT_EQ(table.Issue(kLinkA, kAvi, 4), 2u);

  // When the counter comes round to tokens that are still live, it skips them.
  plat::TokenTable<int> again(1);
  ASSERT_EQ(again.Issue(kLinkA, kAvi, 10), 1u);
  ASSERT_EQ(again.Issue(kLinkB, kAvi, 11), 2u);
  ASSERT_EQ(again.Issue(kLinkA, kAvi, 12), 3u);
  ASSERT_TRUE(again.Release(2, kLinkB).has_value());
  EXPECT_EQ(again.Issue(kLinkA, kAvi, 13), 4u) << "a released token is not reissued at once";
  // Live at this point are 1, 3 and 4, while 2 is free. After 0xFFFFFFFF the counter passes 0 and
  // 1 and gives 2, then passes 3 and 4 and gives 5.
  again.SetNextTokenForTesting(0xFFFFFFFFu);
  EXPECT_EQ(again.Issue(kLinkA, kAvi, 14), 0xFFFFFFFFu);
  EXPECT_EQ(again.Issue(kLinkA, kAvi, 15), 2u) << "skips 0 and the live 1";
  EXPECT_EQ(again.Issue(kLinkA, kAvi, 16), 5u) << "skips the live 3 and 4";
  EXPECT_EQ(again.Lookup(1, kLinkA, kAvi), 10) << "the live object is untouched";
}

TEST(TokenTable, FullTableRefusesToIssue) {
  // The second argument limits how many tokens are live at once, not how many are ever issued.
  plat::TokenTable<int> table(1, 2);
  EXPECT_NE(table.Issue(kLinkA, kAvi, 1), 0u);
  EXPECT_NE(table.Issue(kLinkA, kAvi, 2), 0u);
  EXPECT_EQ(table.Issue(kLinkA, kAvi, 3), 0u);
  table.Release(1, kLinkA);
  // The release frees a place but not its number. The answer is 3 because the refused issue before
  // it used up no token.
  EXPECT_EQ(table.Issue(kLinkA, kAvi, 4), 3u);
}

TEST(TokenTable, ConcurrentIssueGivesDistinctTokens) {
  plat::TokenTable<int> table;
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  // The outer vector has its full size before the threads start, and each thread appends only to
  // its own inner vector. The table is therefore the only thing they change together, and it has
  // to do its own locking.
  std::vector<std::vector<std::uint32_t>> issued(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) issued[t].push_back(table.Issue(static_cast<Table::Owner>(t), kAvi, i));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> all;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      ASSERT_TRUE(all.insert(issued[t][i]).second);
      // Looking up the stored value as well catches a race that gives distinct tokens but files an
      // object under the wrong one. Thread 0 also uses owner 0, which must work like the others.
      EXPECT_EQ(table.Lookup(issued[t][i], static_cast<Table::Owner>(t), kAvi), i);
    }
  }
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
