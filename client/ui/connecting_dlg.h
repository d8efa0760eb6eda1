// QD_ConnectingDlg: the small "please stand by" window with a looping animation that
// the connect dialogs and the host show while a link is being made. It has no
// language object: its caption stays the template's, and its animation is never
// mirrored.
#pragma once

#include "client/ui/dialog_base.h"

inline constexpr int kConnectingTemplateId = 4001;
inline constexpr int kConnectingAnimationId = 3005;
inline constexpr int kConnectingAnimationResource = 1001;

// What the dialog asks of its animation control.
class AnimationView {
 public:
  virtual ~AnimationView() = default;
  // Opens an animation resource of the library; false when there is none.
  virtual bool OpenAnimation(int resource_id) = 0;
  // Plays frames from..to (-1: the last) repeated `repeat` times (-1: without end).
  virtual void Play(int from, int to, int repeat) = 0;
  virtual void RepaintNow() = 0;
  virtual void CenterOnParent() = 0;
};

class QD_ConnectingDlg : public QD_XMLDlg {
 public:
  // The language is not kept (the dialog shows the template's caption).
  explicit QD_ConnectingDlg(CLanguage* language = nullptr);

  void AttachAnimation(AnimationView* view) { animation_view_ = view; }
  // The data exchange: binds the animation control and takes the right-to-left
  // style off it.
  void DoDataExchange();
  // Dialog start: open resource 1001, play it without end, then centre.
  bool OnInitDialog();

  const DlgControl& animation() const { return animation_; }
  bool playing() const { return playing_; }

 private:
  DlgControl animation_;
  AnimationView* animation_view_ = nullptr;  // not owned
  bool playing_ = false;
};
