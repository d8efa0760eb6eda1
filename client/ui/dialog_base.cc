// The dialog base: texts by key with the language's fallbacks, right-to-left
// styles kept per control, menu texts that keep their item state, message boxes.
#include "client/ui/dialog_base.h"

#include "core/string_table.h"

// The application's message box (Qt, in qt_dialogs.cc).
int QtAppMessageBox(const std::string& text, u32 flags);

namespace {
AppMessageBoxFn g_app_message_box = nullptr;  // UI thread only
}  // namespace

void SetAppMessageBoxForTesting(AppMessageBoxFn fn) { g_app_message_box = fn; }

QD_XMLDlg::QD_XMLDlg(int template_id, CLanguage* language, BOOL apply_rtl)
    : template_id_(template_id), apply_rtl_(apply_rtl), language_(language) {}

QD_XMLDlg::~QD_XMLDlg() = default;

u32 QD_XMLDlg::ExStyle(int id) const {
  const auto it = ex_styles_.find(id);
  return it == ex_styles_.end() ? 0u : it->second;
}

void QD_XMLDlg::SetExStyle(int id, u32 ex_style) {
  ex_styles_[id] = ex_style;
  if (view_ != nullptr && view_->HasControl(id)) view_->SetControlExStyle(id, ex_style);
}

void QD_XMLDlg::OnCreate() {
  if (apply_rtl_ && language_ != nullptr && language_->rightToLeft) AddExStyle(0, kRightToLeftExStyle);
}

void QD_XMLDlg::ApplyLanguage(int language_index, const char* path) {
  if (language_ == nullptr || path == nullptr) return;
  language_->Close();
  language_->Load(path, language_index);
  if (view_ != nullptr && language_->rightToLeft) AddExStyle(0, kRightToLeftExStyle);
}

void QD_XMLDlg::ApplyControlTexts(CLanguage* language, QD_XMLDlg* dialog, bool data_exchange, int count,
                                  ControlTextEntry* rows, BOOL apply_rtl) {
  if (dialog == nullptr || count < 1 || rows == nullptr) return;
  DialogView* view = dialog->view();
  for (int i = 0; i < count; ++i) {
    ControlTextEntry& row = rows[i];
    int id = row.id;
    if (id != 0) {
      if (row.control != nullptr) {
        if (!row.control->bound && data_exchange && view != nullptr && view->HasControl(id)) {
          row.control->id = id;
          row.control->bound = true;
        }
        if (!row.control->bound) continue;
        id = row.control->id;
      } else if (view == nullptr || !view->HasControl(id)) {
        continue;
      }
    }
    if (language == nullptr) continue;
    if (apply_rtl && language->rightToLeft) dialog->AddExStyle(id, kRightToLeftExStyle);
    if (language->font && view != nullptr) view->SetControlFont(id, *language->font);
    if (row.key != nullptr && row.key[0] != '\0') {
      const std::string text = language->GetText(row.key, row.defaultStringId);
      if (!text.empty() && view != nullptr) view->SetControlText(id, text);
    }
  }
}

void QD_XMLDlg::ApplyMenuTexts(CLanguage* language, MenuView* menu, int count, MenuTextEntry* rows) {
  if (language == nullptr || menu == nullptr || rows == nullptr || count < 1) return;
  for (int i = 0; i < count; ++i) {
    MenuTextEntry& row = rows[i];
    const std::string text = language->GetText(row.key != nullptr ? row.key : "", row.defaultStringId);
    if (text.empty()) continue;
    const u32 state = menu->GetMenuState(row.id, row.flags);
    if (state == ~0u) continue;
    row.flags |= state & (kMfChecked | kMfGrayed);
    // A pop-up keeps its sub-menu: the view changes only the text and state.
    menu->ModifyMenu(row.id, row.flags | (state & kMfPopup), text);
  }
}

const LanguageFont* QD_XMLDlg::GetLanguageFont(CLanguage* language) {
  return language != nullptr ? language->font.get() : nullptr;
}

int QD_XMLDlg::MessageBox(CLanguage* language, QD_XMLDlg* owner, const std::string& text, const std::string& caption,
                          u32 flags) {
  if (owner != nullptr && owner->view() != nullptr) {
    if (language != nullptr && language->rightToLeft) flags |= kMbRtlReading;
    return owner->view()->ShowMessageBox(text, caption, flags);
  }
  return g_app_message_box != nullptr ? g_app_message_box(text, flags) : QtAppMessageBox(text, flags);
}

int QD_XMLDlg::MessageBoxByKey(CLanguage* language, QD_XMLDlg* owner, const char* text_key, int text_id,
                               const char* caption_key, int caption_id, u32 flags) {
  std::string text;
  std::string caption;
  if (language != nullptr) {
    text = language->GetText(text_key != nullptr ? text_key : "", text_id);
    caption = language->GetText(caption_key != nullptr ? caption_key : "", caption_id);
  } else {
    if (text_id > 0) LoadStringResource(text_id, &text);
    if (caption_id > 0) LoadStringResource(caption_id, &caption);
  }
  return MessageBox(language, owner, text, caption, flags);
}
