// The Qt widgets behind the dialog views: a dialog built from its template, the
// table and year chooser adapters, the looping animation, the hint control and its
// pop-up. Internal to the dialog layer.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QTableWidget>
#include <QTimer>
#include <map>
#include <memory>

#include "client/ui/connecting_dlg.h"
#include "client/ui/dialog_base.h"
#include "client/ui/dialog_templates.h"
#include "client/ui/explain_stc.h"
#include "client/ui/log_view.h"

namespace qdui {

QString ToQt(const std::string& utf8);
std::string FromQt(const QString& text);
// COLORREF 0x00BBGGRR.
QColor FromColorRef(u32 colour);
QFont FontOf(const LanguageFont& font);
// A modal message box with Windows flags (buttons, icon, right-to-left reading);
// answers the kId* result.
int RunMessageBox(QWidget* parent, const std::string& text, const std::string& caption, u32 flags);

// A dialog window built from its template: every control at its place, the
// DialogView calls mapped onto the widgets.
class TemplateDialog : public QDialog, public virtual DialogView {
 public:
  // Null template: an empty dialog. The parent may be null.
  TemplateDialog(const DlgTemplate* tmpl, QWidget* parent);
  ~TemplateDialog() override;

  bool HasControl(int id) const override;
  void SetControlText(int id, const std::string& text) override;
  std::string ControlText(int id) const override;
  void SetControlExStyle(int id, u32 ex_style) override;
  void SetControlFont(int id, const LanguageFont& font) override;
  int ShowMessageBox(const std::string& text, const std::string& caption, u32 flags) override;

  QWidget* Control(int id) const;
  QSize TemplateSize() const { return template_size_; }
  // A control's place as the template and the controllers see it (left to right);
  // a mirrored dialog shows it at the mirrored place.
  QRect LogicalGeometry(int id) const;
  void SetLogicalGeometry(int id, const QRect& rect);
  bool mirrored() const { return mirrored_; }

 private:
  std::map<int, QWidget*> controls_;  // children, owned by Qt's parent chain
  std::map<int, QRect> logical_;      // their left-to-right places
  QSize template_size_;
  bool mirrored_ = false;             // the dialog has the right-to-left layout style
};

// The report-view table control.
class QtLogTable : public LogTableView {
 public:
  explicit QtLogTable(QTableWidget* table) : table_(table) {}
  int ClientWidth() const override;
  int CountPerPage() const override;
  int RowCount() const override { return table_->rowCount(); }
  int ColumnCount() const override { return table_->columnCount(); }
  bool DeleteColumn(int index) override;
  void InsertColumn(int index, const std::string& heading, int width) override;
  void SetColumnWidth(int index, int width) override { table_->setColumnWidth(index, width); }
  int InsertRow(const std::string& first_cell) override;
  void SetCell(int row, int column, const std::string& text) override;
  void DeleteAllRows() override { table_->setRowCount(0); }

 private:
  QTableWidget* table_;  // the dialog's child
};

class QtYearChooser : public YearChooserView {
 public:
  explicit QtYearChooser(QComboBox* box) : box_(box) {}
  void Reset() override { box_->clear(); }
  void AddSorted(const std::string& text) override;
  int Count() const override { return box_->count(); }
  int Selected() const override { return box_->currentIndex(); }
  void Select(int index) override { box_->setCurrentIndex(index); }
  std::string Text(int index) const override { return FromQt(box_->itemText(index)); }

 private:
  QComboBox* box_;
};

// The animation control: plays a filmstrip resource of square frames in a loop.
class AnimationWidget : public QWidget {
 public:
  explicit AnimationWidget(QWidget* parent);
  bool Open(int resource_id);
  void Play(int from, int to, int repeat);
  int frame() const { return frame_; }
  int frame_count() const { return count_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Step();
  QPixmap strip_;
  QTimer timer_;
  int count_ = 0, frame_ = 0, from_ = 0, to_ = 0, repeat_ = 0;
};

// The hint control: a static text or icon with its CExplainStc behaviour.
class ExplainWidget : public QWidget, public ExplainView {
 public:
  explicit ExplainWidget(const QString& caption, QWidget* parent);
  CExplainStc& control() { return control_; }
  void setCaption(const QString& caption);
  // The last pop-up shown (null when none is open).
  QWidget* popup() const { return popup_; }

  bool HasWindow() const override { return true; }
  int ScreenDpiY() const override;
  std::string WindowText() const override { return FromQt(caption_); }
  UiPoint MeasureText(const std::string& text, int height, int charset, const std::string& face) override;
  UiRect ClientRect() const override;
  UiRect ScreenRect() const override;
  void ResizeTo(int width, int height) override { resize(width, height); }
  void Repaint() override { update(); }
  void SetCapture(bool on) override;
  bool ShowPopup(const ExplainPopup& popup) override;
  void SetWaitCursor(bool on) override;
  void Sleep(u32 ms) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QFont MakeFont(bool underline) const;
  CExplainStc control_;
  QString caption_;
  QWidget* popup_ = nullptr;  // deletes itself when closed
};

}  // namespace qdui
