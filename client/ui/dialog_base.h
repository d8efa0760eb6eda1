// The dialog base of every dialog of the library: control, caption and menu texts by
// key from a CLanguage, right-to-left styles, the language font and message boxes.
// QD_XMLDlg is the controller; what shows it is a DialogView (a Qt widget, or a
// scripted view in tests).
#pragma once

#include <map>
#include <string>

#include "core/clanguage.h"
#include "core/qd_types.h"

// The Windows extended styles the dialogs keep as their state: WS_EX_LAYOUTRTL and
// WS_EX_RTLREADING together. A view shows a control with these bits right to left.
inline constexpr u32 kRightToLeftExStyle = 0x402000;
inline constexpr u32 kExStyleLayoutRtl = 0x400000;

// Message box flags and results (the Windows values the callers pass and test).
inline constexpr u32 kMbOk = 0x0, kMbOkCancel = 0x1, kMbYesNoCancel = 0x3, kMbYesNo = 0x4;
inline constexpr u32 kMbIconError = 0x10, kMbIconQuestion = 0x20, kMbIconWarning = 0x30, kMbIconInfo = 0x40;
inline constexpr u32 kMbRtlReading = 0x100000;
inline constexpr int kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7;

// What a dialog's controller asks of the window that shows it. Control id 0 is the
// dialog itself (its caption). Texts are UTF-8.
class DialogView {
 public:
  virtual ~DialogView() = default;
  // Whether the dialog has a control of that id (0: the dialog itself).
  virtual bool HasControl(int id) const = 0;
  virtual void SetControlText(int id, const std::string& text) = 0;
  virtual std::string ControlText(int id) const = 0;
  // The control's extended style bits; kExStyleLayoutRtl lays it out right to left.
  virtual void SetControlExStyle(int id, u32 ex_style) = 0;
  virtual void SetControlFont(int id, const LanguageFont& font) = 0;
  // A modal message box owned by this dialog; answers a kId* result.
  virtual int ShowMessageBox(const std::string& text, const std::string& caption, u32 flags) = 0;
};

// A control object of a dialog (the framework's control bound to an id): unbound
// until the data exchange binds it to the dialog's control of that id.
struct DlgControl {
  int id = 0;
  bool bound = false;
};

// One row of a dialog's control text table.
struct ControlTextEntry {
  int id;                // 0 = the dialog itself (its caption)
  int defaultStringId;   // string-table text used when the language has none (0: none)
  DlgControl* control;   // the control object bound to the id, or null
  const char* key;       // "IDS_..." key; null or empty: no text is replaced
};

// A menu as the dialogs change it. Flags are the Windows menu flags below.
inline constexpr u32 kMfByPosition = 0x400, kMfPopup = 0x10, kMfChecked = 0x8, kMfGrayed = 0x1;
class MenuView {
 public:
  virtual ~MenuView() = default;
  // The item's state flags (kMfChecked, kMfGrayed, kMfPopup); ~0u when there is none.
  virtual u32 GetMenuState(int id_or_position, u32 flags) const = 0;
  // Replaces the item's text and state; a pop-up item keeps its sub-menu.
  virtual bool ModifyMenu(int id_or_position, u32 flags, const std::string& text) = 0;
};

// One row of a menu text table.
struct MenuTextEntry {
  int id;               // item id, or position with kMfByPosition in flags
  int defaultStringId;
  u32 flags;            // in: kMfByPosition; out: the item's checked and greyed bits carried over
  const char* key;
};

// The controller part every dialog shares. The language is the derived dialog's
// (may be null: then no text is replaced, nothing is mirrored and message boxes
// take the string table's texts); the view is the window's and must outlive the
// calls made while it is attached.
class QD_XMLDlg {
 public:
  QD_XMLDlg(int template_id, CLanguage* language, BOOL apply_rtl);
  virtual ~QD_XMLDlg();
  QD_XMLDlg(const QD_XMLDlg&) = delete;
  QD_XMLDlg& operator=(const QD_XMLDlg&) = delete;

  // Attaches the window that shows this dialog (null: none).
  void AttachView(DialogView* view) { view_ = view; }
  DialogView* view() const { return view_; }

  // After the window is made: with apply right-to-left and a right-to-left
  // language, the dialog gets the right-to-left style.
  void OnCreate();
  // Loads the language file anew (path, language index) and, when the dialog has
  // a window and the language is right to left, mirrors the dialog.
  virtual void ApplyLanguage(int language_index, const char* path);

  // Applies a control text table to a dialog (see the rows above). Nothing when
  // the dialog is null, count < 1 or rows null. data_exchange: binding controls
  // is allowed (the dialog's data exchange is running).
  static void ApplyControlTexts(CLanguage* language, QD_XMLDlg* dialog, bool data_exchange, int count,
                                ControlTextEntry* rows, BOOL apply_rtl);
  // Replaces menu texts, keeping each item's checked and greyed state.
  static void ApplyMenuTexts(CLanguage* language, MenuView* menu, int count, MenuTextEntry* rows);
  static const LanguageFont* GetLanguageFont(CLanguage* language);
  // With an owner: its message box, with kMbRtlReading for a right-to-left
  // language; without: the application's message box with the text and flags.
  static int MessageBox(CLanguage* language, QD_XMLDlg* owner, const std::string& text, const std::string& caption,
                        u32 flags);
  static int MessageBoxByKey(CLanguage* language, QD_XMLDlg* owner, const char* text_key, int text_id,
                             const char* caption_key, int caption_id, u32 flags);
  // The one-line wrapper each dialog has: its own language, itself as owner.
  int MessageBoxByKey(const char* text_key, int text_id, const char* caption_key, int caption_id, u32 flags) {
    return MessageBoxByKey(language_, this, text_key, text_id, caption_key, caption_id, flags);
  }

  // The extended style bits of a control as this dialog set them (0: the dialog).
  u32 ExStyle(int id) const;
  void SetExStyle(int id, u32 ex_style);
  void AddExStyle(int id, u32 bits) { SetExStyle(id, ExStyle(id) | bits); }
  void RemoveExStyle(int id, u32 bits) { SetExStyle(id, ExStyle(id) & ~bits); }

  int template_id() const { return template_id_; }
  BOOL apply_rtl() const { return apply_rtl_; }
  CLanguage* language() const { return language_; }

 protected:
  void set_language(CLanguage* language) { language_ = language; }

 private:
  const int template_id_;
  const BOOL apply_rtl_;
  CLanguage* language_;          // not owned; may be null
  DialogView* view_ = nullptr;   // not owned
  std::map<int, u32> ex_styles_; // control id -> extended style bits
};

// The application's message box for dialogs without an owner; tests replace it.
using AppMessageBoxFn = int (*)(const std::string& text, u32 flags);
void SetAppMessageBoxForTesting(AppMessageBoxFn fn);
