// Tests of the items a load makes in blocks: each block lives until its last
// item is deleted (whichever way and in whatever order), items on their own and
// in blocks mix freely in the deleting paths, and a full load's lists stay
// readable item by item while others around them go.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "eventdb/event_item_blocks.h"
#include "eventdb/event_item_list.h"

namespace {

RawEventRecord RecordAt(int i) {
  RawEventRecord r{};
  r.state = kEventNormal;
  std::string name = "20240102" + std::to_string(100000000 + i).substr(0, 9);
  std::memcpy(r.time_name, name.data(), 17);
  // A folder longer than a short string, so that each item owns heap text.
  std::string folder = "d:\\records\\camera\\" + std::to_string(i) + "\\";
  std::memcpy(r.folder, folder.data(), folder.size());
  return r;
}

// Items of several blocks (the first blocks are small) deleted in a shuffled
// order, with the maker let go part way: every item left still reads as made,
// and nothing is freed twice or kept (the sanitizer build checks both).
TEST(EventItemBlocksTest, ItemsOutliveTheirNeighboursAndTheMaker) {
  constexpr int kItems = EventItemBlocks::kFirstBlockItems * 7 + 3;
  std::vector<EventItem2*> items;
  auto blocks = std::make_unique<EventItemBlocks>();
  for (int i = 0; i < kItems; ++i) {
    EventItem2* item = new (*blocks) EventItem2(RecordAt(i));
    ASSERT_NE(item, nullptr);
    items.push_back(item);
  }
  std::vector<int> order(kItems);
  for (int i = 0; i < kItems; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<bool> gone(kItems, false);
  for (int step = 0; step < kItems; ++step) {
    if (step == kItems / 3) blocks.reset();  // the maker goes while most items live
    const int victim = order[static_cast<std::size_t>(step)];
    delete items[static_cast<std::size_t>(victim)];
    gone[static_cast<std::size_t>(victim)] = true;
    if (step % 17 != 0) continue;
    for (int i = 0; i < kItems; ++i) {
      if (gone[static_cast<std::size_t>(i)]) continue;
      const RawEventRecord r = RecordAt(i);
      ASSERT_EQ(items[static_cast<std::size_t>(i)]->time_name, std::string_view(r.time_name, 17)) << i;
      ASSERT_EQ(items[static_cast<std::size_t>(i)]->folder, std::string(r.folder)) << i;
    }
  }
}

// The deleting paths of an owning array over a mix: items on their own (new
// and nothrow new), items of two makers interleaved, and null entries.
TEST(EventItemBlocksTest, OwningArrayDeletesEveryKindOfItem) {
  EventItemBlocks a;
  EventItemBlocks b;
  for (bool one_by_one : {false, true}) {
    EventItemArray list(true);
    for (int i = 0; i < 100; ++i) {
      const RawEventRecord r = RecordAt(i);
      switch (i % 4) {
        case 0: list.Add(new (a) EventItem2(r)); break;
        case 1: list.Add(new (b) EventItem2(r)); break;
        case 2: list.Add(new EventItem2(r)); break;
        default: list.Add(new (std::nothrow) EventItem2(r)); break;
      }
      if (i % 25 == 0) list.Add(nullptr);
    }
    if (one_by_one) {
      while (!list.IsEmpty()) list.DeleteAt(list.GetSize() / 2);
    } else {
      list.DeleteAll();
    }
    EXPECT_TRUE(list.IsEmpty());
  }
}

// A borrowing array never deletes; the owner's items are intact after it goes.
TEST(EventItemBlocksTest, BorrowingArrayLeavesBlockItemsAlone) {
  EventItemBlocks blocks;
  EventItemArray owner(true);
  for (int i = 0; i < 40; ++i) owner.Add(new (blocks) EventItem2(RecordAt(i)));
  {
    EventItemArray borrowed(false);
    for (EventItem2* item : owner) borrowed.Add(item);
    borrowed.DeleteAll();
  }
  for (int i = 0; i < owner.GetSize(); ++i) {
    EXPECT_EQ(owner[i]->time_name, std::string_view(RecordAt(i).time_name, 17));
  }
}

}  // namespace
