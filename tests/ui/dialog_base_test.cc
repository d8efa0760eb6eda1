// Rules of the dialog base, the hint control and the connecting dialog, driven
// through scripted views: right-to-left styles and message boxes, text rows with
// missing keys, menu states kept, pop-up positions, the animation never mirrored.
#include "client/ui/dialog_base.h"

#include <gtest/gtest.h>

#include <fstream>

#include "client/ui/connecting_dlg.h"
#include "client/ui/explain_stc.h"
#include "tests/ui/ui_test_util.h"

namespace {

using uitest::ScriptedDialog;

// A language file of its own: IDS_A has English and Arabic, IDS_B only English.
class LanguageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Child("lang.xml");
    // The temporary stream is closed at the end of this statement, so Load finds the whole file on
    // disk.
    std::ofstream(path_) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R>"
                            "<IDS_A><EN>A text</EN><ARB>A-ARB</ARB></IDS_A>"
                            "<IDS_B><EN>B text</EN></IDS_B></R>";
  }
  // Index 10 is Arabic (right to left), 0 English.
  void Load(CLanguage* language, int index) { ASSERT_TRUE(language->Load(plat::ToWindowsPath(path_).c_str(), index)); }
  fixtures::TempDir dir_;
  std::string path_;
};

TEST_F(LanguageFile, RightToLeftLanguageMirrorsTheDialogAndItsMessageBoxes) {
  CLanguage arabic(-1);
  Load(&arabic, 10);
  ASSERT_TRUE(arabic.rightToLeft);
  // `apply` governs the mirrored styles alone: in both passes the texts are Arabic and the message
  // box reads right to left.
  for (const BOOL apply : {TRUE, FALSE}) {
    ScriptedDialog view({3001});
    QD_XMLDlg dlg(100, &arabic, apply);
    dlg.AttachView(&view);
    dlg.OnCreate();
    DlgControl control;
    // A row holds a control's number, a string table number, the control to bind and a language
    // key. Control 0 is the dialog itself, so its text is the caption.
    ControlTextEntry rows[] = {{0, 0, nullptr, "IDS_A"}, {3001, 0, &control, "IDS_B"}};
    QD_XMLDlg::ApplyControlTexts(&arabic, &dlg, true, 2, rows, apply);
    EXPECT_EQ(dlg.ExStyle(0), apply ? kRightToLeftExStyle : 0u);
    EXPECT_EQ(dlg.ExStyle(3001), apply ? kRightToLeftExStyle : 0u);
    EXPECT_EQ(view.texts[0], "A-ARB");
    EXPECT_EQ(view.texts[3001], "B text");  // English where Arabic has none
    // Every message box of a right-to-left dialog reads right to left.
    dlg.MessageBoxByKey("IDS_A", 0, "IDS_B", 0, kMbOkCancel);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].flags, kMbOkCancel | kMbRtlReading);
    EXPECT_EQ(view.boxes[0].text, "A-ARB");
  }
  CLanguage english(-1);
  Load(&english, 0);
  ScriptedDialog view({});
  QD_XMLDlg dlg(100, &english, TRUE);
  dlg.AttachView(&view);
  dlg.OnCreate();
  EXPECT_EQ(dlg.ExStyle(0), 0u);
  dlg.MessageBoxByKey("IDS_A", 0, "IDS_B", 0, kMbOk);
  EXPECT_EQ(view.boxes.at(0).flags, kMbOk);
}

TEST_F(LanguageFile, TextRowsWithEmptyOrMissingKeys) {
  CLanguage english(-1);
  Load(&english, 0);
  ScriptedDialog view({3001, 3002, 3003, 3004});
  // Each text starts with a value of its own, so a row that leaves its control alone can be told
  // from one that writes.
  view.texts = {{0, "caption"}, {3001, "t1"}, {3002, "t2"}, {3003, "t3"}, {3004, "t4"}};
  QD_XMLDlg dlg(100, &english, TRUE);
  dlg.AttachView(&view);
  DlgControl bound;
  ControlTextEntry rows[] = {
      {3001, 7047, nullptr, ""},              // empty key: font only, never the text
      {3002, 7047, nullptr, "IDS_MISSING"},   // missing key: the string table's "User ID"
      {3003, 0, nullptr, "IDS_MISSING"},      // missing key, no id: the template text stays
      {0, 0, nullptr, "IDS_MISSING"},
      {3999, 0, nullptr, "IDS_A"},            // not on the dialog: skipped
      {3004, 0, &bound, "IDS_A"},             // bound only while the data exchange runs
  };
  // First pass, without the data exchange: the rows with no control are handled, while the row
  // with `bound` is neither bound nor given its text.
  QD_XMLDlg::ApplyControlTexts(&english, &dlg, false, 6, rows, TRUE);
  EXPECT_EQ(view.texts[3001], "t1");
  EXPECT_EQ(view.fonts[3001], "Arial");
  EXPECT_EQ(view.texts[3002], "User ID");
  EXPECT_EQ(view.texts[3003], "t3");
  EXPECT_EQ(view.texts[0], "caption");
  // count() is used instead of [], which would itself insert an entry for 3999.
  EXPECT_EQ(view.texts.count(3999), 0u);
  EXPECT_EQ(view.texts[3004], "t4");
  EXPECT_FALSE(bound.bound);
  // The same rows with the data exchange running: now the last row is bound and gets its text.
  QD_XMLDlg::ApplyControlTexts(&english, &dlg, true, 6, rows, TRUE);
  EXPECT_TRUE(bound.bound);
  EXPECT_EQ(view.texts[3004], "A text");
}

TEST(DialogBase, WithoutLanguageNothingChangesAndBoxesUseTheStringTable) {
  ScriptedDialog view({3001});
  view.texts = {{3001, "template"}};
  QD_XMLDlg dlg(100, nullptr, TRUE);
  dlg.AttachView(&view);
  dlg.OnCreate();
  DlgControl control;
  ControlTextEntry rows[] = {{3001, 7047, &control, "IDS_USERID"}};
  // With no language the row still binds its control, but neither text nor font is touched, and
  // the string table number 7047 is not used as a fallback.
  QD_XMLDlg::ApplyControlTexts(nullptr, &dlg, true, 1, rows, TRUE);
  EXPECT_TRUE(control.bound);
  EXPECT_EQ(view.texts[3001], "template");
  EXPECT_TRUE(view.fonts.empty());
  EXPECT_EQ(dlg.ExStyle(0), 0u);
  // A box has no template text to keep, so the numbers 7008 and 7024 supply its text and caption,
  // and the keys go unused.
  dlg.MessageBoxByKey("IDS_X", 7008, "IDS_Y", 7024, kMbIconError);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text, "Error");
  EXPECT_EQ(view.boxes[0].caption, "Warning");
  // Null dialogs, counts below 1 and null rows do nothing.
  QD_XMLDlg::ApplyControlTexts(nullptr, nullptr, true, 1, rows, TRUE);
  QD_XMLDlg::ApplyControlTexts(nullptr, &dlg, true, 0, rows, TRUE);
}

TEST(DialogBase, MessageBoxWithoutOwnerGoesToTheApplication) {
  // Static so that the lambda can write to them without capturing anything.
  static std::string seen;
  static u32 seen_flags = 0;
  SetAppMessageBoxForTesting([](const std::string& text, u32 flags) {
    seen = text;
    seen_flags = flags;
    return kIdYes;
  });
  EXPECT_EQ(QD_XMLDlg::MessageBoxByKey(nullptr, nullptr, "", 7008, "", 0, kMbYesNo), kIdYes);
  EXPECT_EQ(seen, "Error");
  EXPECT_EQ(seen_flags, kMbYesNo);
  // The hook outlives this test; without the reset, later tests in the same process would still
  // call the lambda.
  SetAppMessageBoxForTesting(nullptr);
}

class ScriptedMenu : public MenuView {
 public:
  struct Item {
    u32 state;
    std::string text;
    int submenu;
  };
  std::map<int, Item> items;
  // An unknown item reports ~0u, all bits set, like the Win32 function of the same name.
  u32 GetMenuState(int id, u32) const override {
    const auto it = items.find(id);
    return it == items.end() ? ~0u : it->second.state;
  }
  bool ModifyMenu(int id, u32 flags, const std::string& text) override {
    Item& item = items.at(id);
    // Takes what the caller passes and nothing of the old state, so an item loses its check mark
    // unless ApplyMenuTexts reads the state first and hands it back.
    item.state = flags & (kMfChecked | kMfGrayed | kMfPopup);
    item.text = text;  // the sub-menu stays
    return true;
  }
};

TEST_F(LanguageFile, MenuItemsKeepCheckedAndGreyedStateAndSubMenus) {
  CLanguage english(-1);
  Load(&english, 0);
  ScriptedMenu menu;
  menu.items = {{10, {kMfChecked | kMfGrayed, "old", 0}}, {11, {kMfPopup, "popup", 7}}, {12, {0, "keep", 0}}};
  MenuTextEntry rows[] = {{10, 0, 0, "IDS_A"}, {11, 0, 0, "IDS_B"}, {12, 0, 0, "IDS_MISSING"}};
  QD_XMLDlg::ApplyMenuTexts(&english, &menu, 3, rows);
  EXPECT_EQ(menu.items[10].text, "A text");
  EXPECT_EQ(menu.items[10].state, kMfChecked | kMfGrayed);
  // The row's flags began as 0: ApplyMenuTexts also stores the state it read in the row.
  EXPECT_EQ(rows[0].flags, kMfChecked | kMfGrayed);
  EXPECT_EQ(menu.items[11].text, "B text");
  EXPECT_EQ(menu.items[11].submenu, 7);
  EXPECT_EQ(menu.items[11].state, kMfPopup);
  // There is no such key and no string table number, so nothing can take the old text's place.
  EXPECT_EQ(menu.items[12].text, "keep");
}

// --- The hint control -----------------------------------------------------------------

class ScriptedExplain : public ExplainView {
 public:
  bool window = true;
  int dpi = 96;
  std::string caption = "Help";
  UiRect screen{250, 180, 300, 200};
  UiPoint resized{-1, -1};
  std::vector<ExplainPopup> popups;
  std::vector<u32> sleeps;
  int captures = 0, repaints = 0;
  bool wait_cursor = false, cursor_seen_during_sleep = false;
  bool HasWindow() const override { return window; }
  int ScreenDpiY() const override { return dpi; }
  std::string WindowText() const override { return caption; }
  // A made-up font: 7 wide for each character and 15 high, so "Help" measures 28.
  UiPoint MeasureText(const std::string& text, int, int, const std::string&) override {
    return UiPoint{static_cast<int>(text.size()) * 7, 15};
  }
  UiRect ClientRect() const override { return UiRect{0, 0, 20, 20}; }
  UiRect ScreenRect() const override { return screen; }
  void ResizeTo(int w, int h) override { resized = UiPoint{w, h}; }
  void Repaint() override { ++repaints; }
  // A running balance: 1 while the mouse is captured and 0 once it is released, so a missed or
  // doubled release shows as another number.
  void SetCapture(bool on) override { captures += on ? 1 : -1; }
  bool ShowPopup(const ExplainPopup& p) override {
    popups.push_back(p);
    return true;
  }
  void SetWaitCursor(bool on) override { wait_cursor = on; }
  // Does not wait. It notes the time asked for and the cursor at that moment, because after
  // ShowPopup returns the cursor has been set back.
  void Sleep(u32 ms) override {
    sleeps.push_back(ms);
    cursor_seen_during_sleep = wait_cursor;
  }
};

TEST(ExplainStc, PopupOpensBelowRightOfTheControlWithItsColours) {
  ScriptedExplain view;
  CExplainStc stc;
  stc.AttachView(&view);
  stc.ShowPopup(FALSE, nullptr);  // no explanation: nothing
  EXPECT_TRUE(view.popups.empty());
  ASSERT_TRUE(stc.SetFontSpec("the hint", nullptr));
  // A point is 1/72 inch: 9 * 96 / 72 = 12. A negative height is the Win32 way of asking for the
  // character height rather than the cell height.
  EXPECT_EQ(stc.font_height(), -12);  // 9 points at 96 dpi
  EXPECT_EQ(stc.font_face(), "Arial");
  EXPECT_EQ(view.resized.x, 28);      // resized to the measured caption
  stc.ShowPopup(TRUE, nullptr);
  ASSERT_EQ(view.popups.size(), 1u);
  const ExplainPopup& p = view.popups[0];
  // Five beyond the control's lower right corner: right 300 gives 305 and bottom 200 gives 205.
  EXPECT_EQ(p.position.x, 305);
  EXPECT_EQ(p.position.y, 205);
  EXPECT_EQ(p.text, "the hint");
  EXPECT_EQ(p.background, 0xD0FFFF);
  EXPECT_EQ(p.text_colour, -1);
  EXPECT_EQ(p.margins.left, 5);
  EXPECT_EQ(p.margins.bottom, 10);
  EXPECT_EQ(p.font_spec, "Arial, 9, , , ");
  EXPECT_TRUE(p.right_to_left);
  stc.SetIconMode(true);
  stc.ShowPopup(FALSE, nullptr);
  EXPECT_EQ(view.popups.back().position.y, 215);  // 10 more downward in icon mode
}

TEST(ExplainStc, SecondTextFollowsAfterFourSecondsUnderTheWaitCursor) {
  ScriptedExplain view;
  CExplainStc stc;
  stc.AttachView(&view);
  LanguageFont font;
  font.face = "Gulim";
  font.charset = 129;
  // The language font replaces face and charset; the size stays at 9.
  ASSERT_TRUE(stc.SetFontSpec("first", &font));
  EXPECT_EQ(stc.font_spec(), "Gulim, 9, , , ");
  EXPECT_EQ(stc.font_charset(), 129);
  EXPECT_EQ(stc.SetSecondText("second"), 1);
  stc.ShowPopup(FALSE, nullptr);
  ASSERT_EQ(view.popups.size(), 2u);
  EXPECT_EQ(view.popups[1].text, "second");
  EXPECT_EQ(view.popups[1].position.x, view.popups[0].position.x);
  EXPECT_EQ(view.sleeps, std::vector<u32>{4000});
  // The wait cursor is on during the pause between the two pop-ups and off again once the call
  // returns.
  EXPECT_TRUE(view.cursor_seen_during_sleep);
  EXPECT_FALSE(view.wait_cursor);
}

TEST(ExplainStc, HoverUnderlinesAndAClickInsideShowsThePopup) {
  ScriptedExplain view;
  CExplainStc stc;
  stc.AttachView(&view);
  stc.OnMouseMove(1, 1);  // not ready: nothing
  EXPECT_FALSE(stc.hovering());
  ASSERT_TRUE(stc.Setup("hint", 0xFF0000, 9, 1, "Arial"));
  // (3, 3) lies in the 20 by 20 client area. Capturing the mouse is what lets a control hear of
  // the move to x = 100 outside it, where it drops the hover and releases the capture.
  stc.OnMouseMove(3, 3);
  EXPECT_TRUE(stc.hovering());
  EXPECT_EQ(view.captures, 1);
  EXPECT_TRUE(stc.BeforePaint());
  stc.OnMouseMove(100, 3);
  EXPECT_FALSE(stc.hovering());
  EXPECT_EQ(view.captures, 0);
  stc.OnLButtonDown(2, 2);
  stc.OnLButtonUp(200, 2);  // released outside: no pop-up
  EXPECT_TRUE(view.popups.empty());
  stc.OnLButtonDown(2, 2);
  // Press and release need not be at the same point; both have to be inside.
  stc.OnLButtonUp(3, 3);
  EXPECT_EQ(view.popups.size(), 1u);
  EXPECT_FALSE(view.popups[0].right_to_left);
  // A changed caption is measured again before painting.
  view.caption = "Longer help";
  stc.BeforePaint();
  // The new caption has 11 characters of 7 each, which makes 77.
  EXPECT_EQ(stc.text_rect().right, 77);
}

TEST(ExplainStc, SetupWithoutWindowOrDeviceContextLeavesItNotReady) {
  ScriptedExplain view;
  view.window = false;
  CExplainStc stc;
  stc.AttachView(&view);
  EXPECT_FALSE(stc.Setup("x", 0xFF0000, 9, 1, "Arial"));
  view.window = true;
  // A resolution of 0 plays the part of a missing device context.
  view.dpi = 0;
  EXPECT_FALSE(stc.Setup("x", 0xFF0000, 9, 1, "Arial"));
  EXPECT_FALSE(stc.ready());
  LanguageFont faceless;
  EXPECT_FALSE(stc.SetFontSpec("x", &faceless));
}

// --- The connecting dialog ---------------------------------------------------------------

class ScriptedAnimation : public AnimationView {
 public:
  bool has_resource = true;
  // 99 marks values that Play has not set; 0 and -1 would not do, as both are real arguments.
  int opened = 0, from = 99, to = 99, repeat = 99, repaints = 0, centred = 0;
  bool OpenAnimation(int id) override {
    opened = id;
    return has_resource;
  }
  void Play(int f, int t, int r) override { from = f, to = t, repeat = r; }
  void RepaintNow() override { ++repaints; }
  void CenterOnParent() override { ++centred; }
};

TEST_F(LanguageFile, ConnectingDialogIsNeverMirroredAndLoopsItsAnimation) {
  CLanguage arabic(-1);
  Load(&arabic, 10);
  ScriptedDialog view({kConnectingAnimationId});
  view.texts[0] = "template caption";
  ScriptedAnimation animation;
  QD_ConnectingDlg dlg(&arabic);  // the language is not kept
  EXPECT_EQ(dlg.language(), nullptr);
  dlg.AttachView(&view);
  dlg.AttachAnimation(&animation);
  dlg.OnCreate();
  // Added after OnCreate, so DoDataExchange is what has to take the style off again.
  dlg.AddExStyle(kConnectingAnimationId, kRightToLeftExStyle);  // as a mirrored parent would hand down
  dlg.DoDataExchange();
  EXPECT_TRUE(dlg.animation().bound);
  EXPECT_EQ(dlg.ExStyle(kConnectingAnimationId) & kRightToLeftExStyle, 0u);
  EXPECT_EQ(view.styles[kConnectingAnimationId] & kExStyleLayoutRtl, 0u);
  EXPECT_EQ(view.texts[0], "template caption");
  EXPECT_TRUE(dlg.OnInitDialog());
  EXPECT_EQ(animation.opened, 1001);
  EXPECT_EQ(animation.from, 0);
  // For a Win32 animation, -1 as the last frame means the end of the clip, and -1 as the repeat
  // count means endless.
  EXPECT_EQ(animation.to, -1);
  EXPECT_EQ(animation.repeat, -1);
  EXPECT_EQ(animation.repaints, 1);
  EXPECT_EQ(animation.centred, 1);

  ScriptedAnimation missing;
  // When the clip cannot be opened, Play is not called, so repeat keeps its 99, but the dialog is
  // still centred.
  missing.has_resource = false;
  QD_ConnectingDlg without(nullptr);
  without.AttachAnimation(&missing);
  without.OnInitDialog();
  EXPECT_FALSE(without.playing());
  EXPECT_EQ(missing.repeat, 99);
  EXPECT_EQ(missing.centred, 1);
}

}  // namespace
