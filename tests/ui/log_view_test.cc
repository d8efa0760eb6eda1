// Rules of the log viewers on their controllers: columns and widths of each kind,
// cell texts, the repeat rule, the year list (only files the name rule accepts),
// the child's files in order, the folder rule and the modal dialog's layout.
#include "client/ui/log_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/qd_lqlserver_app.h"
#include "tests/ui/ui_test_util.h"

namespace {

using uitest::ProgramFolder;
using uitest::Record;
using uitest::ScriptedDialog;
using uitest::ScriptedTable;

// The widths are shares of the client width: these nine add up to 800, so 64 is 8 percent and 112
// is 14 percent.
TEST(LogColumns, WidthsAreSharesOfTheTableAndGrowColumnZeroOnceRowsFill) {
  CLanguage none(-1);
  ScriptedTable table;
  SetLogColumns(0, &table, &none, FALSE);
  EXPECT_EQ(table.Widths(), (std::vector<int>{64, 112, 112, 112, 80, 80, 112, 64, 64}));
  EXPECT_EQ(table.columns[0].heading, "User ID");
  EXPECT_EQ(table.columns[8].heading, "Object Index Count");
  table.per_page = 2;
  const LogFileRecord r = Record("u", "20240101100000000", "20240101100000000", "20240101100000000", 1);
  AddLogRow(0, r, &table);
  // With an empty table 0 + 1 stays below the two rows that fit, so the first row leaves column 0
  // alone. The second call finds 1 + 1 = 2 and widens it from 64 to 118.
  EXPECT_EQ(table.columns[0].width, 64);
  AddLogRow(0, r, &table);  // row count + 1 reaches the rows that fit
  EXPECT_EQ(table.columns[0].width, 118);
  // Widths only: the headings stay, only widths change.
  table.client_width = 400;
  SetLogColumns(0, &table, &none, TRUE);
  // 8 percent of 400 is 32: the width is worked out anew from the share, and the earlier growth to
  // 118 is dropped.
  EXPECT_EQ(table.columns[0].width, 32);
  EXPECT_EQ(table.columns[0].heading, "User ID");

  struct Case {
    int kind;
    std::vector<std::string> tail;
    std::vector<int> widths;
  };
  const Case cases[] = {
      {1, {"Files"}, {80, 160, 160, 160, 80, 80, 80}},
      {2, {"Merge To", "Audio"}, {80, 112, 112, 112, 80, 80, 144, 80}},
      {3, {}, {}},
  };
  for (const Case& c : cases) {
    ScriptedTable t;
    SetLogColumns(c.kind, &t, &none, FALSE);
    EXPECT_EQ(t.Widths(), c.widths) << c.kind;
    for (std::size_t i = 0; i < c.tail.size(); ++i) EXPECT_EQ(t.columns[6 + i].heading, c.tail[i]);
  }
}

// LogRowCells works from the record alone, with no table involved. Mask 0x13 has bits 0, 1 and 4
// set, and a camera's number is its bit plus one, hence 1,2,5. The span is one day, one hour, 30
// minutes and 5 seconds, written 1:01:30:05 with the days first.
TEST(LogRows, CellTextsOfEachKind) {
  // A span from 10:00:00 to 11:30:05 on the next day; cameras 1, 2 and 5.
  LogFileRecord r = Record("op", "20240102110000000", "20240101100000000", "20240102113005000", 0x13, 3, 4, "D:\\bk");
  const std::vector<std::string> backup = LogRowCells(0, r);
  ASSERT_EQ(backup.size(), 9u);
  EXPECT_EQ(backup[0], "op");
  EXPECT_EQ(backup[2], QD_Time("20240101100000000").FormatLocale("O H:m:S"));
  EXPECT_NE(backup[2].find("10:00:00"), std::string::npos);
  EXPECT_EQ(backup[4], "1:01:30:05");
  EXPECT_EQ(backup[5], "1,2,5");
  EXPECT_EQ(backup[6], "D:\\bk");
  EXPECT_EQ(backup[7], "3");
  EXPECT_EQ(backup[8], "4");
  r.value1 = 0;
  // Read as a merge log, the same record shows value1 as a letter in the last cell, N for zero,
  // where the backup log shows the number.
  const std::vector<std::string> merge = LogRowCells(2, r);
  EXPECT_EQ(merge.size(), 8u);
  EXPECT_EQ(merge[7], "N");
  EXPECT_EQ(LogRowCells(1, r).size(), 7u);
  EXPECT_TRUE(LogRowCells(5, r).empty());
  EXPECT_EQ(LogCameraText(1ull << 63), "64");
  EXPECT_EQ(LogCameraText(1ull | 1ull << 63), "1,64");
  EXPECT_EQ(LogCameraText(0), "");
  // An empty selected time: empty for backup and merge, the zero time for delete.
  r.selectedTime[0] = '\0';
  EXPECT_EQ(LogRowCells(0, r)[1], "");
  EXPECT_EQ(LogRowCells(1, r)[1], LogTimeText("garbage"));
  EXPECT_NE(LogTimeText("garbage").find("00:00:00"), std::string::npos);
  // Texts without terminators are read within their width and cut to 259.
  std::memset(r.target, 'x', sizeof(r.target));
  // The fill covers the terminator's place too, so only the field width can end the read: the user
  // comes back as 40 characters and does not run on into what follows.
  std::memset(r.userId, 'y', sizeof(r.userId));
  EXPECT_EQ(LogRowCells(0, r)[6].size(), 259u);
  EXPECT_EQ(LogRowCells(0, r)[0].size(), 40u);
}

// LogRowFeeder carries the rule from one Add to the next, so the rows of one run must go through
// the same feeder. A repeat blanks just user and selected time; the camera cell stays, here 2 for
// mask 2.
TEST(LogRows, BackupRepeatRuleEmptiesUserAndSelectedTime) {
  CLanguage none(-1);
  ScriptedTable table;
  SetLogColumns(0, &table, &none, FALSE);
  LogRowFeeder feeder(0, &table);
  const char* t = "20240101100000000";
  feeder.Add(Record("amy", t, t, t, 1));
  feeder.Add(Record("amy", t, t, t, 2));
  feeder.Add(Record("bob", t, t, t, 4));
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0][0], "amy");
  EXPECT_EQ(table.rows[1][0], "");
  EXPECT_EQ(table.rows[1][1], "");
  EXPECT_EQ(table.rows[1][5], "2");
  EXPECT_EQ(table.rows[2][0], "bob");
  // bob has the same selected time as amy, yet it is shown: the time is blanked only when the user
  // repeats as well.
  EXPECT_NE(table.rows[2][1], "");
  // Delete logs have no such rule.
  ScriptedTable del;
  SetLogColumns(1, &del, &none, FALSE);
  LogRowFeeder d(1, &del);
  d.Add(Record("amy", t, t, t, 1));
  d.Add(Record("amy", t, t, t, 1));
  EXPECT_EQ(del.rows[1][0], "amy");
}

// The year is the four characters before the extension, and what precedes them must be the kind's
// own name in either letter case. In Backup20245.log the last four, 0245, are digits, but the name
// is one character too long and is refused.
TEST(LogFiles, NameRuleTakesOnlyFourCharacterYears) {
  EXPECT_EQ(LogFileYear(0, "Backup2024.log"), "2024");
  EXPECT_EQ(LogFileYear(0, "backup2024.LOG"), "2024");
  EXPECT_EQ(LogFileYear(0, "Backup1.log"), "");  // the pattern matches it; "kup1" is no year
  EXPECT_EQ(LogFileYear(0, "Backup20245.log"), "");
  EXPECT_EQ(LogFileYear(1, "Backup2024.log"), "");
  EXPECT_EQ(LogFileYear(2, "Merge2023.log"), "2023");
  EXPECT_EQ(LogFileYear(3, "Merge2023.log"), "");
}

// The modal dialog's view: a scripted dialog with table and year chooser.
class ScriptedLogDlg : public ScriptedDialog, public LogViewDlgView {
 public:
  ScriptedLogDlg() : ScriptedDialog({kLogTableId, kLogLabelId, kLogYearsId, kLogCloseId}) {}
  class Years : public YearChooserView {
   public:
    std::vector<std::string> items;
    int selected = -1;
    void Reset() override { items.clear(), selected = -1; }
    void AddSorted(const std::string& t) override {
      items.insert(std::upper_bound(items.begin(), items.end(), t), t);
    }
    int Count() const override { return static_cast<int>(items.size()); }
    int Selected() const override { return selected; }
    // Stores the index and notifies no one, so a test that picks a year has to call OnYearChanged
    // itself.
    void Select(int i) override { selected = i; }
    std::string Text(int i) const override { return items.at(i); }
  };
  ScriptedTable table;
  Years years;
  std::map<int, UiRect> moved;
  int ended = 0;
  LogTableView* Table() override { return &table; }
  YearChooserView* Years() override { return &years; }
  UiRect WindowRect() const override { return UiRect{100, 100, 844, 498}; }
  // Keeps answering with the start-up places, since MoveControl records its rectangles in moved
  // and does not feed them back. An id other than the three named ones gets the Close button's
  // place.
  UiRect ControlRect(int id) const override {
    switch (id) {
      case kLogTableId: return UiRect{10, 11, 733, 357};
      case kLogLabelId: return UiRect{15, 368, 135, 384};
      case kLogYearsId: return UiRect{147, 367, 283, 389};
      default: return UiRect{621, 364, 733, 386};
    }
  }
  void MoveControl(int id, const UiRect& r) override { moved[id] = r; }
  bool SetIcon(int id) override { return id == kLogViewIconId; }
  // Returns at once without a message loop, so no start-up calls come from it. The tests make them
  // by hand: OnCreate, DoDataExchange, OnInitDialog.
  int RunModal() override { return kIdCancel; }
  void EndDialog(int result) override { ended = result; }
};

// Two of the five entries are offered: Backup1.log has no year, Delete2022.log is of another kind
// and Backup2020.log is a directory.
TEST(LogViewDlg, YearChooserOffersTheYearsAndShowsTheLatest) {
  ProgramFolder folder;
  const char* t = "20230105100000000";
  folder.WriteLog("DataBase/Backup2023.log", 0, {Record("old", t, t, t, 1)});
  folder.WriteLog("DataBase/Backup2024.log", 0, {Record("new1", t, t, t, 1), Record("new2", t, t, t, 2)});
  folder.WriteLog("DataBase/Backup1.log", 0, {Record("short", t, t, t, 1)});
  folder.WriteLog("DataBase/Delete2022.log", 1, {Record("del", t, t, t, 1)});
  std::filesystem::create_directories(folder.Native("DataBase/Backup2020.log"));  // a folder, not a file
  ScriptedLogDlg view;
  QD_LogViewDlg dlg;
  dlg.AttachDlgView(&view);
  EXPECT_EQ(dlg.DoModal(0, 1), kIdCancel);
  dlg.OnCreate();
  dlg.DoDataExchange();
  ASSERT_TRUE(dlg.OnInitDialog());
  EXPECT_EQ(g_strLogViewFolder, folder.Win() + "DataBase\\");
  EXPECT_EQ(view.texts[0], "View Backup Log");
  EXPECT_EQ(view.texts[kLogCloseId], "Close");
  EXPECT_EQ(view.years.items, (std::vector<std::string>{"2023", "2024"}));
  EXPECT_EQ(view.years.selected, 1);
  ASSERT_EQ(view.table.rows.size(), 2u);
  EXPECT_EQ(view.table.rows[0][0], "new1");
  view.years.Select(0);
  dlg.OnYearChanged();
  // One row, not three, shows that the rows of 2024 go when the chosen year is loaded.
  ASSERT_EQ(view.table.rows.size(), 1u);
  EXPECT_EQ(view.table.rows[0][0], "old");
  dlg.OnClose();
  EXPECT_EQ(view.ended, kIdCancel);
}

TEST(LogViewDlg, NoFilesOrAnotherKindGiveAnEmptyTable) {
  ProgramFolder folder;
  // Kind 2 is known but has no files, kind 7 is unknown. Both must clear the stale row, and only
  // the known one gets columns.
  for (const int kind : {2, 7}) {
    ScriptedLogDlg view;
    view.table.rows = {{"stale"}};
    QD_LogViewDlg dlg;
    dlg.AttachDlgView(&view);
    dlg.DoModal(kind, 1);
    dlg.OnCreate();
    dlg.DoDataExchange();
    dlg.OnInitDialog();
    EXPECT_TRUE(view.years.items.empty());
    EXPECT_TRUE(view.table.rows.empty());
    EXPECT_EQ(view.table.columns.size(), kind == 2 ? 8u : 0u);
  }
  // No DataBase folder: the program folder itself.
  EXPECT_EQ(GetDataBaseFolder(1), folder.Win());
}

// OnSize takes the new size in full, not the difference. The window grows by 100 and 50: the
// table's right and bottom edges follow (733 + 100, 357 + 50), the label only moves down, and
// Close moves both ways.
TEST(LogViewDlg, ResizingMovesTheControlsAndKeepsTheStartupSize) {
  ProgramFolder folder;
  ScriptedLogDlg view;
  QD_LogViewDlg dlg;
  dlg.AttachDlgView(&view);
  dlg.DoDataExchange();
  dlg.OnSize(744 + 100, 398 + 50);
  EXPECT_EQ(view.moved[kLogTableId].right, 833);
  EXPECT_EQ(view.moved[kLogTableId].bottom, 407);
  EXPECT_EQ(view.moved[kLogLabelId].top, 418);
  EXPECT_EQ(view.moved[kLogLabelId].left, 15);
  EXPECT_EQ(view.moved[kLogCloseId].left, 721);
  EXPECT_EQ(view.moved[kLogCloseId].top, 414);
  // The first sizing step is not corrected; later ones keep the start-up width
  // with the edge that did not move fixed.
  UiRect first{150, 100, 844, 498};
  dlg.OnSizing(1, &first);
  EXPECT_EQ(first.left, 150);
  UiRect second{200, 100, 844, 498};
  // Dragging the left edge to 200 leaves a width of 644, so left goes back to 844 - 744 = 100.
  // With code 2 the right edge is the moving one, and it becomes 100 + 744 = 844.
  dlg.OnSizing(1, &second);
  EXPECT_EQ(second.left, 100);
  EXPECT_EQ(second.right, 844);
  UiRect from_right{100, 100, 700, 498};
  dlg.OnSizing(2, &from_right);
  EXPECT_EQ(from_right.left, 100);
  EXPECT_EQ(from_right.right, 844);
}

class ScriptedChild : public ScriptedDialog, public LogViewChildView {
 public:
  ScriptedChild() : ScriptedDialog({kLogTableId}) {}
  ScriptedTable table;
  UiPoint size{222, 130};
  bool resize_ok = true;
  int fills = 0;
  LogTableView* Table() override { return &table; }
  // A refused resize changes nothing; an accepted one also updates the table's client width, from
  // which the column shares are worked out.
  bool ResizeWindow(int w, int h) override {
    if (!resize_ok) return false;
    size = UiPoint{w, h};
    table.client_width = w;
    return true;
  }
  void FillTable() override { ++fills; }
};

// The files are written as 2024, 2023, 2025 but read by ascending year, and the repeat rule
// carries over from one file to the next. Cutting 200 bytes leaves dee's user id intact, so the
// partial record still gives a row.
TEST(LogViewChild, AllYearsInOrderOneRepeatRuleAcrossFilesAndCutRecords) {
  ProgramFolder folder(0x0407);  // German
  const char* t = "20230105100000000";
  folder.WriteLog("DataBase/Backup2024.log", 0, {Record("amy", t, t, t, 2), Record("bob", t, t, t, 3)});
  folder.WriteLog("DataBase/Backup2023.log", 0, {Record("amy", t, t, t, 1)});
  // A file whose last record is cut: what was read stays, the cut one shows.
  const std::string cut = folder.WriteLog("DataBase/Backup2025.log", 0, {Record("cy", t, t, t, 1), Record("dee", t, t, t, 1)});
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 200);
  ScriptedChild view;
  QD_LogViewChildDlg dlg;
  dlg.AttachChildView(&view);
  ASSERT_TRUE(dlg.Create(0, 1));
  dlg.OnCreate();
  dlg.DoDataExchange();
  ASSERT_TRUE(dlg.OnInitDialog());
  ASSERT_EQ(dlg.files().size(), 3u);
  EXPECT_NE(dlg.files()[0].find("Backup2023.log"), std::string::npos);
  EXPECT_EQ(view.table.columns[0].heading, "Benutzer-ID");
  ASSERT_EQ(view.table.rows.size(), 5u);
  EXPECT_EQ(view.table.rows[0][0], "amy");
  EXPECT_EQ(view.table.rows[1][0], "");  // the 2024 record repeats the 2023 one
  EXPECT_EQ(view.table.rows[2][0], "bob");
  EXPECT_EQ(view.table.rows[3][0], "cy");
  EXPECT_EQ(view.table.rows[4][0], "dee");
  EXPECT_EQ(view.table.rows[4][6], "");  // its target was cut off

  // The host's messages: resize re-applies the widths, refresh reads the files anew.
  EXPECT_EQ(dlg.OnResizeMessage(800, 300), 0);
  EXPECT_EQ(view.fills, 1);
  EXPECT_EQ(view.table.columns[1].width, 112);
  view.resize_ok = false;
  // The share of 400 would be 56, but the refused resize leaves the client width at 800 and with
  // it the 112.
  dlg.OnResizeMessage(400, 300);
  EXPECT_EQ(view.table.columns[1].width, 112);
  std::filesystem::remove(folder.Native("DataBase/Backup2025.log"));
  EXPECT_EQ(dlg.OnRefreshMessage(), 0);
  // The refresh has to clear the table first: adding to the five rows already there would give
  // eight.
  EXPECT_EQ(view.table.rows.size(), 3u);
}

// Id 0 asks for the window itself. The style is in place after DoDataExchange, without
// OnInitDialog and without a log file.
TEST(LogViewChild, RightToLeftLanguageMirrorsTheWindow) {
  ProgramFolder folder(0x0401);  // Arabic
  ScriptedChild view;
  QD_LogViewChildDlg dlg;
  dlg.AttachChildView(&view);
  dlg.Create(1, 1);
  dlg.OnCreate();
  dlg.DoDataExchange();
  EXPECT_EQ(dlg.ExStyle(0), kRightToLeftExStyle);
  EXPECT_EQ(dlg.ExStyle(kLogTableId), kRightToLeftExStyle);
}

}  // namespace
