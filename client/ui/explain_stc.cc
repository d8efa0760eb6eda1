// The hint control's behaviour: its fonts and measured text, hover and click, and the
// explanation pop-up at the control's bottom right corner.
#include "client/ui/explain_stc.h"

#include <cstdio>

namespace {
// MulDiv rounding: (a * b + c / 2) / c for positive values.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}
}  // namespace

CExplainStc::CExplainStc(void* owner) : owner_(owner) {}

BOOL CExplainStc::SetFontSpec(const char* text, const LanguageFont* font) {
  if (font == nullptr) return Setup(text, 0xFF0000, 9, 1, "Arial");
  if (font->face.empty()) return FALSE;
  char spec[96];
  std::snprintf(spec, sizeof(spec), "%s, %d, , , ", font->face.c_str(), 9);
  font_spec_ = spec;
  return Setup(text, 0xFF0000, 9, font->charset, font->face.c_str());
}

BOOL CExplainStc::Setup(const char* text, u32 colour, int points, int charset, const char* face) {
  if (view_ == nullptr || !view_->HasWindow()) return FALSE;
  const int dpi = view_->ScreenDpiY();
  if (dpi <= 0) return FALSE;
  font_height_ = -MulDiv(points, dpi, 72);
  font_charset_ = charset;
  font_face_ = face != nullptr ? face : "";
  text_colour_ = colour;
  explain_ = text != nullptr ? text : "";
  window_text_ = view_->WindowText();
  Measure();
  ready_ = true;
  return TRUE;
}

void CExplainStc::Measure() {
  const UiPoint size = view_->MeasureText(window_text_, font_height_, font_charset_, font_face_);
  if (icon_mode_) {
    text_rect_ = view_->ClientRect();
  } else {
    text_rect_ = UiRect{0, 0, size.x, size.y};
    view_->ResizeTo(size.x, size.y);
  }
}

void CExplainStc::ShowPopup(BOOL right_to_left, void* /*owner*/) {
  if (explain_.empty() || view_ == nullptr) return;
  const UiRect r = view_->ScreenRect();
  ExplainPopup popup;
  popup.text = explain_;
  popup.position = UiPoint{r.right + 5, r.bottom + 5 + (icon_mode_ ? 10 : 0)};
  popup.font_spec = font_spec_;
  popup.right_to_left = right_to_left != 0;
  view_->ShowPopup(popup);
  if (explain2_.empty()) return;
  view_->SetWaitCursor(true);
  view_->Sleep(4000);
  popup.text = explain2_;
  view_->ShowPopup(popup);
  view_->SetWaitCursor(false);
}

int CExplainStc::SetSecondText(const char* text) {
  explain2_ = text != nullptr ? text : "";
  return 1;
}

void CExplainStc::OnMouseMove(int x, int y) {
  if (!ready_ || view_ == nullptr) return;
  const bool inside = text_rect_.contains(x, y);
  if (inside && !hovering_) {
    view_->SetCapture(true);
    hovering_ = true;
    view_->Repaint();
  } else if (!inside && hovering_) {
    view_->SetCapture(false);
    hovering_ = false;
    view_->Repaint();
  }
}

void CExplainStc::OnLButtonDown(int x, int y) {
  if (ready_ && text_rect_.contains(x, y)) pressed_ = true;
}

void CExplainStc::OnLButtonUp(int x, int y) {
  const bool click = pressed_ && text_rect_.contains(x, y);
  pressed_ = false;
  if (click) ShowPopup(FALSE, nullptr);
}

void CExplainStc::OnCaptureLost() { hovering_ = false; }

bool CExplainStc::BeforePaint() {
  if (!ready_ || view_ == nullptr) return false;
  if (!icon_mode_) {
    const std::string caption = view_->WindowText();
    if (caption != window_text_) {
      window_text_ = caption;
      Measure();
    }
  }
  return hovering_;
}
