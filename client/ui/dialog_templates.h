// The dialog templates of the library (resources/dialog_templates.inc): sizes in
// dialog units, control ids and template texts, as the windows are built from them.
#pragma once

// Dialog units to pixels at the dialog font's base units (Arial 8 at 96 dpi:
// 6 x 13 pixels): x * 6 / 4, y * 13 / 8.
inline constexpr int DluToPixelsX(int x) { return x * 6 / 4; }
inline constexpr int DluToPixelsY(int y) { return y * 13 / 8; }

enum class DlgItemKind { kStatic, kButton, kDefaultButton, kComboList, kListView, kAnimation, kIcon };

struct DlgItemTemplate {
  int id;
  DlgItemKind kind;
  const char* text;  // template text (UTF-8), may be empty
  int x, y, w, h;    // dialog units
};

struct DlgTemplate {
  int id;
  const char* caption;  // template caption
  int w, h;             // client size in dialog units
  bool child;           // a child window without caption (else a pop-up dialog)
  bool sizable;
  const DlgItemTemplate* items;
  int count;
};

// The template of that id; null when the library has none.
const DlgTemplate* FindDialogTemplate(int id);
