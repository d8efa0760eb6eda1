// CExplainStc: a static text (or icon) that underlines itself under the mouse and
// shows an explanation pop-up when clicked; the connect dialogs use it for the help
// of their hint icons. The controller holds the behaviour; an ExplainView shows it.
#pragma once

#include <string>

#include "core/clanguage.h"
#include "core/qd_types.h"

struct UiPoint {
  int x = 0, y = 0;
};
struct UiRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The explanation pop-up as the control asks for it (the HTML Help text pop-up
// record: colours as COLORREF 0x00BBGGRR, -1 = the default).
struct ExplainPopup {
  std::string text;
  UiPoint position;  // screen co-ordinates of its top left corner
  i32 text_colour = -1;
  i32 background = 0xD0FFFF;
  UiRect margins{5, 5, 10, 10};  // left, top, right, bottom
  std::string font_spec;          // "face, points, , , "
  bool right_to_left = false;
};

class ExplainView {
 public:
  virtual ~ExplainView() = default;
  virtual bool HasWindow() const = 0;
  virtual int ScreenDpiY() const = 0;  // 0: no device context
  // The control's caption.
  virtual std::string WindowText() const = 0;
  // Width and height of a text in the font (height in pixels as fonts are made:
  // negative = character height).
  virtual UiPoint MeasureText(const std::string& text, int height, int charset, const std::string& face) = 0;
  virtual UiRect ClientRect() const = 0;
  virtual UiRect ScreenRect() const = 0;
  virtual void ResizeTo(int width, int height) = 0;  // position and z-order kept
  virtual void Repaint() = 0;
  virtual void SetCapture(bool on) = 0;
  virtual bool ShowPopup(const ExplainPopup& popup) = 0;
  virtual void SetWaitCursor(bool on) = 0;
  virtual void Sleep(u32 ms) = 0;
};

class CExplainStc {
 public:
  // owner: the window the pop-up belongs to (null: the parent, once created).
  explicit CExplainStc(void* owner = nullptr);
  virtual ~CExplainStc() = default;
  CExplainStc(const CExplainStc&) = delete;
  CExplainStc& operator=(const CExplainStc&) = delete;

  void AttachView(ExplainView* view) { view_ = view; }
  // Window creation: the owner becomes the parent when none was given.
  void OnCreate(void* parent) {
    if (owner_ == nullptr) owner_ = parent;
  }

  virtual BOOL SetFontSpec(const char* text, const LanguageFont* font);
  virtual BOOL Setup(const char* text, u32 colour, int points, int charset, const char* face);
  virtual void ShowPopup(BOOL right_to_left, void* owner);
  virtual int SetSecondText(const char* text);

  // Mouse and paint events of the shown control (client co-ordinates).
  void OnMouseMove(int x, int y);
  void OnLButtonDown(int x, int y);
  void OnLButtonUp(int x, int y);
  void OnCaptureLost();
  // Before painting: re-measures when the caption changed. Answers whether the
  // text is drawn underlined (hovering) and in the text colour.
  bool BeforePaint();

  void SetIconMode(bool on) { icon_mode_ = on; }
  bool ready() const { return ready_; }
  bool hovering() const { return hovering_; }
  bool icon_mode() const { return icon_mode_; }
  u32 text_colour() const { return text_colour_; }
  const std::string& font_spec() const { return font_spec_; }
  const std::string& explanation() const { return explain_; }
  const std::string& second_explanation() const { return explain2_; }
  const UiRect& text_rect() const { return text_rect_; }
  int font_height() const { return font_height_; }
  int font_charset() const { return font_charset_; }
  const std::string& font_face() const { return font_face_; }
  void* owner() const { return owner_; }

 private:
  void Measure();

  ExplainView* view_ = nullptr;  // not owned
  bool ready_ = false;
  bool pressed_ = false;
  bool hovering_ = false;
  bool icon_mode_ = false;
  void* owner_;
  u32 text_colour_ = 0xFF0000;
  std::string window_text_;
  std::string font_spec_ = "Arial, 9, , , ";
  std::string explain_;
  std::string explain2_;
  UiRect text_rect_;
  // The two fonts (normal and underlined) differ only in the underline.
  int font_height_ = 0;
  int font_charset_ = 1;
  std::string font_face_;
};
