// The connecting dialog's behaviour: its two text rows, the animation that is never
// mirrored, played from its first to its last frame without end.
#include "client/ui/connecting_dlg.h"

QD_ConnectingDlg::QD_ConnectingDlg(CLanguage* /*language*/) : QD_XMLDlg(kConnectingTemplateId, nullptr, TRUE) {}

void QD_ConnectingDlg::DoDataExchange() {
  ControlTextEntry rows[] = {
      {0, 0, nullptr, "IDS_CONNECTINGDLG_TITLE"},
      {kConnectingAnimationId, 0, &animation_, nullptr},
  };
  ApplyControlTexts(language(), this, true, 2, rows, apply_rtl());
  if (animation_.bound) RemoveExStyle(kConnectingAnimationId, kRightToLeftExStyle);
}

bool QD_ConnectingDlg::OnInitDialog() {
  if (animation_view_ != nullptr) {
    if (animation_view_->OpenAnimation(kConnectingAnimationResource)) {
      animation_view_->Play(0, -1, -1);
      animation_view_->RepaintNow();
      playing_ = true;
    }
    animation_view_->CenterOnParent();
  }
  return true;
}
