// EventText, the text of an event's stamps and time name: texts on both sides of
// its own storage's size, changes from its own text, copies and moves, and the
// comparisons and joins the code uses it in as it used std::string.
#include "eventdb/event_text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

const std::string kStamp = "20090102030405006";                       // 17: inside
const std::string kEdge(EventText::kInlineChars, 'e');                 // the last that fits
const std::string kLong = "d:\\rec\\a name longer than the storage";  // outside

TEST(EventTextTest, HoldsTextsOfEverySizeAndChangesThemFromItsOwn) {
  for (const std::string& a : {std::string(), kStamp, kEdge, kEdge + "x", kLong}) {
    for (const std::string& b : {std::string(), kStamp, kEdge, kEdge + "x", kLong}) {
      SCOPED_TRACE(a + " | " + b);
      EventText t(a);
      EXPECT_EQ(t.size(), a.size());
      EXPECT_STREQ(t.c_str(), a.c_str());
      t = b;
      EXPECT_EQ(t, b);
      EXPECT_EQ(std::string(t.c_str()), b);
      t.append(a);
      EXPECT_EQ(t, b + a);
      t.assign(t, t.size() / 2);  // its own tail
      EXPECT_EQ(t, (b + a).substr((b + a).size() / 2));
      t = std::string_view(t).substr(0, t.size() / 2);  // its own head
      const std::string whole = b + a;
      const std::string tail = whole.substr(whole.size() / 2);
      EXPECT_EQ(t, tail.substr(0, tail.size() / 2));
      t.append(t);  // itself
      EXPECT_EQ(t, tail.substr(0, tail.size() / 2) + tail.substr(0, tail.size() / 2));

      EventText c(a);
      EventText copy = c;
      EventText moved = std::move(c);
      EXPECT_EQ(copy, a);
      EXPECT_EQ(moved, a);
      EXPECT_TRUE(c.empty());  // NOLINT: a moved-from text is empty
      copy = moved;
      copy = copy;  // NOLINT: self-assignment keeps the text
      EXPECT_EQ(copy, a);
      moved = EventText(b);
      EXPECT_EQ(moved, b);
    }
  }
}

TEST(EventTextTest, ComparesAndJoinsLikeAString) {
  const EventText a("20090102030405006");
  const EventText b(kLong);
  const std::string s = "20090102030405007";
  EXPECT_TRUE(a < s);
  EXPECT_TRUE(s > a);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a == "20090102030405006");
  EXPECT_TRUE("20090102030405006" == a);
  EXPECT_TRUE(a != std::string_view("2009"));
  EXPECT_TRUE(a <= a);
  EXPECT_EQ(a.substr(0, 8), "20090102");
  EXPECT_EQ(a.compare(0, 8, "20090102"), 0);
  EXPECT_EQ(a.find('3'), 9u);
  EXPECT_EQ(b.rfind('\\'), 6u);
  EXPECT_EQ(a.back(), '6');
  EXPECT_EQ(std::string("x") + a, "x" + kStamp);
  EXPECT_EQ(a + "x", kStamp + "x");
  EXPECT_EQ(a + b, kStamp + kLong);
  std::string joined = "y";
  joined += a;
  EXPECT_EQ(joined, "y" + kStamp);
  std::ostringstream out;
  out << b;
  EXPECT_EQ(out.str(), kLong);
  // The assignments std::string has: the first n characters of a char text,
  // the rest of another text from a position.
  EventText n;
  const char raw[] = "20090102030405006xyz";
  n.assign(raw, 14);
  EXPECT_EQ(n, "20090102030405");
  n.assign(kLong.c_str(), kLong.size() - 1);
  EXPECT_EQ(n, kLong.substr(0, kLong.size() - 1));
  n.assign(std::string(kStamp), 8);
  EXPECT_EQ(n, "030405006");
  n.assign(a, 8, 6);
  EXPECT_EQ(n, "030405");
  EventText r(kStamp);
  r.resize(8);
  EXPECT_EQ(r, "20090102");
  r.resize(30, '0');
  EXPECT_EQ(r, "20090102" + std::string(22, '0'));
  r.clear();
  EXPECT_TRUE(r.empty());
  EXPECT_STREQ(r.c_str(), "");
}

}  // namespace
