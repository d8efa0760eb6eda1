// The Qt widgets of the dialog views: template dialogs, table and year chooser,
// the looping animation, the hint control and its explanation pop-up.
#include "client/ui/qt_views.h"

#include <QApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include "resources/connecting_1001.xpm"

namespace qdui {

// Builds dialogs from templates and adapts Qt's table, combo box, animation strip and hint label
// to the view interfaces the controllers use. TemplateDialog turns dialog units into pixels, makes
// a widget for a template item and stores it by id beside its left-to-right rectangle, from which
// mirrored positions are worked out. The animation's timer advances a frame index that its
// paintEvent reads. ExplainWidget passes painting and mouse events to its control and serves it
// with measuring, capture and the pop-up. Text crosses between the two sides as UTF-8.
QString ToQt(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
std::string FromQt(const QString& text) { return text.toUtf8().toStdString(); }

// Red is the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255.
QColor FromColorRef(u32 colour) { return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }

QFont FontOf(const LanguageFont& font) {
  QFont f(ToQt(font.face));
  // The sign of the height is dropped, so -13 gives 13 pixels, and 0 becomes 12 because Qt needs a
  // pixel size above zero.
  f.setPixelSize(font.height < 0 ? -font.height : (font.height > 0 ? font.height : 12));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 100, 900)));
  return f;
}

namespace {

QRect PixelRect(const DlgItemTemplate& item) {
  return QRect(DluToPixelsX(item.x), DluToPixelsY(item.y), DluToPixelsX(item.w), DluToPixelsY(item.h));
}

}  // namespace

// Message box flags to Qt's buttons and icon, and the answer back.
int RunMessageBox(QWidget* parent, const std::string& text, const std::string& caption, u32 flags) {
  QMessageBox box(parent);
  box.setText(ToQt(text));
  box.setWindowTitle(ToQt(caption));
  // Bits 4 to 7 choose the icon and bits 0 to 3 the buttons: 0x24 splits into 0x20 and 0x4. An
  // unknown icon shows none, and an unknown button set falls back to OK.
  switch (flags & 0xF0) {
    case kMbIconError: box.setIcon(QMessageBox::Critical); break;
    case kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
    case kMbIconWarning: box.setIcon(QMessageBox::Warning); break;
    case kMbIconInfo: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (flags & 0xF) {
    case kMbOkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case kMbYesNoCancel: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case kMbYesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  if (flags & kMbRtlReading) box.setLayoutDirection(Qt::RightToLeft);
  switch (box.exec()) {
    case QMessageBox::Ok: return kIdOk;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    default: return kIdCancel;
  }
}

// --- Template dialogs ----------------------------------------------------------------

TemplateDialog::TemplateDialog(const DlgTemplate* tmpl, QWidget* parent) : QDialog(parent) {
  // Without a template the dialog stays empty, and Control() finds nothing but the dialog itself
  // under id 0.
  if (tmpl == nullptr) return;
  template_size_ = QSize(DluToPixelsX(tmpl->w), DluToPixelsY(tmpl->h));
  if (tmpl->child) {
    // With a parent the dialog is embedded as a plain child widget. The | binds before the ?:, so
    // a parentless one is a frameless window of its own.
    setWindowFlags(parent != nullptr ? Qt::Widget : Qt::Window | Qt::FramelessWindowHint);
  } else {
    setWindowTitle(QString::fromUtf8(tmpl->caption));
    setSizeGripEnabled(tmpl->sizable);
  }
  if (tmpl->sizable) resize(template_size_);
  else setFixedSize(template_size_);
  // Set before the controls are made: they inherit it, and the combo box height and table row
  // height below are measured with it.
  QFont dialog_font(QStringLiteral("Arial"));
  dialog_font.setPointSize(8);
  setFont(dialog_font);
  for (int i = 0; i < tmpl->count; ++i) {
    const DlgItemTemplate& item = tmpl->items[i];
    QWidget* w = nullptr;
    QRect rect = PixelRect(item);
    switch (item.kind) {
      case DlgItemKind::kStatic: w = new QLabel(QString::fromUtf8(item.text), this); break;
      case DlgItemKind::kButton:
      case DlgItemKind::kDefaultButton: {
        auto* b = new QPushButton(QString::fromUtf8(item.text), this);
        if (item.kind == DlgItemKind::kDefaultButton) b->setDefault(true);
        w = b;
        break;
      }
      case DlgItemKind::kComboList: {
        auto* c = new QComboBox(this);
        // The template's height for a combo box is that of its opened list. At 16 pixels a row,
        // 100 pixels show 6 rows, and there is at least one.
        c->setMaxVisibleItems(std::max(1, DluToPixelsY(item.h) / 16));
        rect.setHeight(c->sizeHint().height());  // the drop-down height is the list's
        w = c;
        break;
      }
      case DlgItemKind::kListView: {
        auto* t = new QTableWidget(this);
        t->verticalHeader()->setVisible(false);
        t->horizontalHeader()->setSectionsClickable(false);
        t->horizontalHeader()->setHighlightSections(false);
        // With sorting on, filling a cell could move its row, and the index from InsertRow would
        // then point at another record.
        t->setSortingEnabled(false);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setWordWrap(false);
        // The vertical header is hidden but still sets the row height, which CountPerPage reads
        // back.
        t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);  // list-view rows
        w = t;
        break;
      }
      case DlgItemKind::kAnimation: w = new AnimationWidget(this); break;
      case DlgItemKind::kIcon: w = new QLabel(this); break;
    }
    w->setObjectName(QString::number(item.id));
    w->setGeometry(rect);
    // The dialog owns the widgets as their Qt parent; the map merely points to them. If an id
    // occurs twice, the later control is the one found.
    controls_[item.id] = w;
    logical_[item.id] = rect;
  }
}

TemplateDialog::~TemplateDialog() = default;

QWidget* TemplateDialog::Control(int id) const {
  // Id 0 stands for the dialog itself.
  if (id == 0) return const_cast<TemplateDialog*>(this);
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

bool TemplateDialog::HasControl(int id) const { return Control(id) != nullptr; }

void TemplateDialog::SetControlText(int id, const std::string& text) {
  QWidget* w = Control(id);
  if (w == nullptr) return;
  // Controls that are neither label nor button keep the text as a window title, which does not
  // show on an embedded widget but is what ControlText reads back.
  if (id == 0) setWindowTitle(ToQt(text));
  else if (auto* label = qobject_cast<QLabel*>(w)) label->setText(ToQt(text));
  else if (auto* button = qobject_cast<QPushButton*>(w)) button->setText(ToQt(text));
  else w->setWindowTitle(ToQt(text));
}

std::string TemplateDialog::ControlText(int id) const {
  QWidget* w = Control(id);
  // An unknown id and an empty text give the same answer; HasControl tells them apart.
  if (w == nullptr) return std::string();
  if (id == 0) return FromQt(windowTitle());
  if (auto* label = qobject_cast<QLabel*>(w)) return FromQt(label->text());
  if (auto* button = qobject_cast<QPushButton*>(w)) return FromQt(button->text());
  return FromQt(w->windowTitle());
}

void TemplateDialog::SetControlExStyle(int id, u32 ex_style) {
  QWidget* w = Control(id);
  if (w == nullptr) return;
  const bool rtl = (ex_style & kExStyleLayoutRtl) != 0;
  // Children inherit a dialog's direction unless they were given their own.
  w->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  // Positions are recomputed when the dialog's own direction really changes; for another id just
  // that widget's direction is set.
  if (id == 0 && rtl != mirrored_) {
    // A mirrored dialog shows its controls from the right edge, as Windows does.
    mirrored_ = rtl;
    // SetLogicalGeometry writes to the map being walked, but to a key that is already there, so
    // the iteration stays valid.
    for (const auto& [control, rect] : logical_) SetLogicalGeometry(control, rect);
  }
}

QRect TemplateDialog::LogicalGeometry(int id) const {
  const auto it = logical_.find(id);
  return it == logical_.end() ? QRect() : it->second;
}

void TemplateDialog::SetLogicalGeometry(int id, const QRect& rect) {
  QWidget* w = Control(id);
  if (w == nullptr || id == 0) return;
  // Stored before the mirror test, so a later change of direction starts from the newest
  // rectangle.
  logical_[id] = rect;
  if (!mirrored_) {
    w->setGeometry(rect);
    return;
  }
  // Measured from the right edge: in a dialog 400 wide, x 10 and width 80 land at 400 - 10 - 80 =
  // 310. The width is the one at the time of the call, so controls must be placed again after it
  // changes.
  const int width = this->width() > 0 ? this->width() : template_size_.width();
  w->setGeometry(width - rect.x() - rect.width(), rect.y(), rect.width(), rect.height());
}

void TemplateDialog::SetControlFont(int id, const LanguageFont& font) {
  if (QWidget* w = Control(id)) w->setFont(FontOf(font));
}

int TemplateDialog::ShowMessageBox(const std::string& text, const std::string& caption, u32 flags) {
  return RunMessageBox(this, text, caption, flags);
}

// --- Table and year chooser -------------------------------------------------------------

int QtLogTable::ClientWidth() const {
  // The viewport is laid out only once the table is shown: the frame is taken off here.
  return std::max(0, table_->width() - 2 * table_->frameWidth());
}

int QtLogTable::CountPerPage() const {
  // isHidden() is used because isVisible() is false until the dialog is shown. The size hint
  // likewise stands in for a height not laid out yet.
  const int header = table_->horizontalHeader()->isHidden() ? 0 : table_->horizontalHeader()->sizeHint().height();
  const int rows = table_->verticalHeader()->defaultSectionSize();
  const int height = table_->height() - 2 * table_->frameWidth() - header;
  // Rows that fit in part do not count: 200 high with a frame of 1, a header of 24 and rows of 20
  // leaves 174, so 8.
  return rows > 0 ? std::max(0, height / rows) : 0;
}

bool QtLogTable::DeleteColumn(int index) {
  // The false answer lets a caller delete column 0 repeatedly until none is left.
  if (index < 0 || index >= table_->columnCount()) return false;
  table_->removeColumn(index);
  return true;
}

void QtLogTable::InsertColumn(int index, const std::string& heading, int width) {
  table_->insertColumn(index);
  auto* item = new QTableWidgetItem(ToQt(heading));
  item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The column must exist before its heading is set, and the table then owns the item.
  table_->setHorizontalHeaderItem(index, item);
  table_->setColumnWidth(index, width);
}

int QtLogTable::InsertRow(const std::string& first_cell) {
  const int row = table_->rowCount();
  table_->insertRow(row);
  // insertRow() reports nothing, so the row count shows whether it worked.
  if (table_->rowCount() != row + 1) return -1;
  table_->setItem(row, 0, new QTableWidgetItem(ToQt(first_cell)));
  return row;
}

void QtLogTable::SetCell(int row, int column, const std::string& text) {
  // Text for a column beyond the last is dropped. An item already in the cell is replaced and
  // deleted by the table.
  if (column >= table_->columnCount()) return;
  table_->setItem(row, column, new QTableWidgetItem(ToQt(text)));
}

void QtYearChooser::AddSorted(const std::string& text) {
  const QString t = ToQt(text);
  // Walks past entries that are smaller or equal, so a duplicate goes after its equal. Adding 2020
  // to 2019 and 2021 stops at index 1.
  int at = 0;
  while (at < box_->count() && QString::compare(box_->itemText(at), t, Qt::CaseInsensitive) <= 0) ++at;
  box_->insertItem(at, t);
}

// --- Animation ----------------------------------------------------------------------------

AnimationWidget::AnimationWidget(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(80);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
}

bool AnimationWidget::Open(int resource_id) {
  if (resource_id != kConnectingAnimationResource) return false;
  strip_ = QPixmap(kConnectingAnimation1001);
  if (strip_.isNull() || strip_.height() <= 0) return false;
  // The strip holds square frames side by side: 480 by 48 gives 10. A strip narrower than its
  // height gives 0, and then Play and paintEvent do nothing.
  count_ = strip_.width() / strip_.height();
  frame_ = 0;
  return count_ > 0;
}

void AnimationWidget::Play(int from, int to, int repeat) {
  if (count_ <= 0) return;
  from_ = std::clamp(from, 0, count_ - 1);
  // A negative end means the last frame. Otherwise the end is held between from_ and the last
  // frame, so from 3 to 1 plays frame 3 alone.
  to_ = to < 0 ? count_ - 1 : std::clamp(to, from_, count_ - 1);
  repeat_ = repeat;
  frame_ = from_;
  timer_.start();
}

void AnimationWidget::Step() {
  if (frame_ < to_) {
    ++frame_;
  } else if (repeat_ < 0 || --repeat_ > 0) {
    frame_ = from_;
  } else {
    timer_.stop();
  }
  update();
}

void AnimationWidget::paintEvent(QPaintEvent*) {
  if (count_ <= 0) return;
  QPainter p(this);
  // The frame is as wide as the strip is high, so frame 3 of a 48-pixel strip starts at x 144. It
  // is centred in the widget without scaling.
  const int side = strip_.height();
  // Always drawn left to right: the animation is never mirrored.
  p.drawPixmap((width() - side) / 2, (height() - side) / 2, strip_, frame_ * side, 0, side, side);
}

// --- Hint control ---------------------------------------------------------------------------

ExplainWidget::ExplainWidget(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {
  // The view is attached before OnCreate so that the control can already call back into this
  // widget.
  control_.AttachView(this);
  control_.OnCreate(parent);
  // Without tracking, move events come only while a button is held, and hovering would go
  // unnoticed.
  setMouseTracking(true);
}

void ExplainWidget::setCaption(const QString& caption) {
  caption_ = caption;
  update();
}

int ExplainWidget::ScreenDpiY() const {
  const QScreen* s = screen();
  // Adding 0.5 rounds to the nearest whole number, 95.6 to 96. Without a screen the answer is 0.
  return s != nullptr ? static_cast<int>(s->logicalDotsPerInchY() + 0.5) : 0;
}

QFont ExplainWidget::MakeFont(bool underline) const {
  QFont f(ToQt(control_.font_face()));
  const int h = control_.font_height();
  f.setPixelSize(h < 0 ? -h : (h > 0 ? h : 12));
  f.setWeight(QFont::Normal);
  f.setUnderline(underline);
  return f;
}

UiPoint ExplainWidget::MeasureText(const std::string& text, int height, int /*charset*/, const std::string& face) {
  QFont f(ToQt(face));
  f.setPixelSize(height < 0 ? -height : (height > 0 ? height : 12));
  // Measured underlined and with the height rule of MakeFont, so the result fits the text as drawn
  // while hovered. The character set is not used.
  f.setUnderline(true);
  const QFontMetrics m(f);
  return UiPoint{m.horizontalAdvance(ToQt(text)), m.height()};
}

UiRect ExplainWidget::ClientRect() const { return UiRect{0, 0, width(), height()}; }

UiRect ExplainWidget::ScreenRect() const {
  const QPoint tl = mapToGlobal(QPoint(0, 0));
  return UiRect{tl.x(), tl.y(), tl.x() + width(), tl.y() + height()};
}

void ExplainWidget::SetCapture(bool on) {
  // While grabbed, mouse events arrive here even when the pointer is outside the widget.
  if (on) grabMouse();
  else releaseMouse();
}

bool ExplainWidget::ShowPopup(const ExplainPopup& popup) {
  // The HTML Help text pop-up, as a frameless pop-up label: it closes on the next
  // click or key, as the help viewer's does.
  if (popup_ != nullptr) popup_->close();
  auto* label = new QLabel(ToQt(popup.text), window(), Qt::Popup | Qt::FramelessWindowHint);
  // The label deletes itself when closed, so popup_ has to be reset by the destroyed handler
  // below.
  label->setAttribute(Qt::WA_DeleteOnClose);
  label->setContentsMargins(popup.margins.left, popup.margins.top, popup.margins.right, popup.margins.bottom);
  label->setAutoFillBackground(true);
  QPalette pal = label->palette();
  pal.setColor(QPalette::Window, FromColorRef(static_cast<u32>(popup.background)));
  // A negative colour means the default, black; it is tested before the cast to unsigned would
  // hide the sign.
  pal.setColor(QPalette::WindowText, popup.text_colour < 0 ? QColor(Qt::black)
                                                           : FromColorRef(static_cast<u32>(popup.text_colour)));
  label->setPalette(pal);
  // "face, points, , , "
  const QStringList spec = ToQt(popup.font_spec).split(QLatin1Char(','));
  QFont f(spec.value(0).trimmed());
  // value() gives an empty string for a missing part, which converts to 0 and leaves the default
  // size. "Arial, 10, , , " gives Arial at 10 points.
  const int points = spec.value(1).trimmed().toInt();
  if (points > 0) f.setPointSize(points);
  label->setFont(f);
  if (popup.right_to_left) label->setLayoutDirection(Qt::RightToLeft);
  // Sized after text, margins and font are set, since all three enter into it.
  label->adjustSize();
  label->move(popup.position.x, popup.position.y);
  label->hide();
  label->show();
  popup_ = label;
  // Deletion on close is deferred, so an old label may go when popup_ already names its successor.
  // The comparison keeps that late signal from clearing the new pointer.
  QObject::connect(label, &QObject::destroyed, this, [this, label] {
    if (popup_ == label) popup_ = nullptr;
  });
  return true;
}

void ExplainWidget::SetWaitCursor(bool on) {
  // Qt stacks override cursors, so every switch on needs its own switch off.
  if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

// Blocks the UI thread: no painting or input is handled meanwhile.
void ExplainWidget::Sleep(u32 ms) { QThread::msleep(ms); }

void ExplainWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The answer decides underline and colour for this paint.
  const bool hover = control_.BeforePaint();
  if (control_.ready()) setCursor(Qt::PointingHandCursor);
  // Until the control is ready the caption is drawn as plain text in the widget's own font.
  if (!control_.ready()) {
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, caption_);
    return;
  }
  p.setFont(MakeFont(hover));
  p.setPen(hover ? FromColorRef(control_.text_colour()) : QColor(Qt::black));
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, caption_);
}

void ExplainWidget::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  control_.OnMouseMove(pos.x(), pos.y());
}

void ExplainWidget::mousePressEvent(QMouseEvent* e) {
  // Other buttons are ignored here and on release, so the control sees matching left-button
  // events.
  if (e->button() != Qt::LeftButton) return;
  const QPoint pos = e->position().toPoint();
  control_.OnLButtonDown(pos.x(), pos.y());
}

void ExplainWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pos = e->position().toPoint();
  control_.OnLButtonUp(pos.x(), pos.y());
}

// Leaving is treated like losing the capture, and the repaint asks BeforePaint again.
void ExplainWidget::leaveEvent(QEvent*) { control_.OnCaptureLost(); update(); }

}  // namespace qdui

