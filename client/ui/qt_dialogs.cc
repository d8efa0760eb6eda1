// The dialogs as Qt windows (the connecting dialog and the two log viewers), the Qt
// application the library makes when the host has none, and the entry points the
// exports, the log commands and qdlql call.
#include "client/ui/qt_dialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <cstdlib>
#include <set>

#include "client/ui/qt_views.h"
#include "commands/net_log_viewers.h"
#include "resources/logview_4011.xpm"

namespace qdui {
namespace {

// Puts the controllers of the connecting dialog and the two log viewers into Qt windows. A window
// class owns its controller, attaches itself as the view in its constructor and then runs the
// handlers in the order OnCreate, DoDataExchange, OnInitDialog. The entry points at the end first
// ask EnsureQtApplication, then either run a stack-built dialog modally or make a modeless one on
// the heap and enter it in LiveWindows. Calls that later receive a modeless window's pointer look
// it up in that set before they touch the object.
ModalHook g_modal_hook = nullptr;  // tests only
// The modeless windows made here and not destroyed yet (UI thread only).
std::set<QWidget*>& LiveWindows() {
  static std::set<QWidget*> live;
  return live;
}

void RunModalHook(QDialog* dialog) {
  if (g_modal_hook == nullptr) return;
  // The hook is copied, so changing it later does not affect a call already queued. The zero timer
  // fires once exec() runs the event loop, and it is dropped if the dialog, its context object, is
  // destroyed first.
  const ModalHook hook = g_modal_hook;
  QTimer::singleShot(0, dialog, [hook, dialog] { hook(dialog); });
}

// --- The connecting dialog ------------------------------------------------------------

class QtConnectingDlg : public TemplateDialog, public AnimationView {
 public:
  explicit QtConnectingDlg(QWidget* parent) : TemplateDialog(FindDialogTemplate(kConnectingTemplateId), parent) {
    // Both view interfaces are attached before the handlers run. The base constructor has already
    // made the template's controls, so the handlers can reach them from here.
    controller_.AttachView(this);
    controller_.AttachAnimation(this);
    controller_.OnCreate();
    controller_.DoDataExchange();
    controller_.OnInitDialog();
  }
  bool OpenAnimation(int resource_id) override {
    // The cast gives null both for a missing control and for one of another type, and either case
    // answers false.
    auto* a = dynamic_cast<AnimationWidget*>(Control(kConnectingAnimationId));
    return a != nullptr && a->Open(resource_id);
  }
  void Play(int from, int to, int repeat) override {
    if (auto* a = dynamic_cast<AnimationWidget*>(Control(kConnectingAnimationId))) a->Play(from, to, repeat);
  }
  void RepaintNow() override {
    // repaint() draws at once, where update() would wait for the event loop.
    if (QWidget* a = Control(kConnectingAnimationId)) a->repaint();
  }
  void CenterOnParent() override {
    QRect area;
    // The parent's top-level window counts with its frame. With neither parent nor screen the area
    // stays empty and the dialog is not moved. For an area 800 wide at x 0 the centre is 399, so a
    // dialog 200 wide goes to x 299.
    if (parentWidget() != nullptr) area = parentWidget()->window()->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
    if (!area.isEmpty()) move(area.center() - QPoint(width() / 2, height() / 2));
  }
  QD_ConnectingDlg& controller() { return controller_; }

 private:
  QD_ConnectingDlg controller_;
};

// --- The modeless log viewer ------------------------------------------------------------

class QtLogViewChildDlg : public TemplateDialog, public LogViewChildView {
 public:
  explicit QtLogViewChildDlg(QWidget* parent)
      : TemplateDialog(FindDialogTemplate(kLogViewChildTemplateId), parent),
        table_(static_cast<QTableWidget*>(Control(kLogTableId))) {
    controller_.AttachChildView(this);
  }
  // Runs while the controller, the table wrapper and the controls still exist. It also runs when
  // Create failed, because LogViewCreateChild then deletes the viewer.
  ~QtLogViewChildDlg() override { controller_.OnDestroy(); }

  bool Create(int kind, u32 folder_choice) {
    if (!controller_.Create(kind, folder_choice)) return false;
    controller_.OnCreate();
    controller_.DoDataExchange();
    if (auto* t = static_cast<QTableWidget*>(Control(kLogTableId))) t->setSelectionBehavior(QAbstractItemView::SelectRows);
    return controller_.OnInitDialog();
  }
  LogTableView* Table() override { return &table_; }
  bool ResizeWindow(int width, int height) override {
    if (width < 0 || height < 0 || width > 32767 || height > 32767) return false;
    // A template that is not sizable has fixed the size, and resize() would be held to those
    // limits unless they are opened first.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(width, height);
    return true;
  }
  void FillTable() override {
    if (QWidget* t = Control(kLogTableId)) {
      // Set on the widget directly, as a table over the full width looks the same mirrored or not.
      // The logical rectangle keeps its former value.
      t->setGeometry(rect());
      t->update();
    }
  }
  QD_LogViewChildDlg& controller() { return controller_; }

 private:
  QD_LogViewChildDlg controller_;
  QtLogTable table_;
};

// --- The modal log viewer ----------------------------------------------------------------

class QtLogViewDlg : public TemplateDialog, public LogViewDlgView {
 public:
  explicit QtLogViewDlg(QWidget* parent)
      : TemplateDialog(FindDialogTemplate(kLogViewTemplateId), parent),
        table_(static_cast<QTableWidget*>(Control(kLogTableId))),
        years_(static_cast<QComboBox*>(Control(kLogYearsId))) {
    controller_.AttachDlgView(this);
    if (auto* close = static_cast<QPushButton*>(Control(kLogCloseId)))
      QObject::connect(close, &QPushButton::clicked, this, [this] { controller_.OnClose(); });
    // activated comes from a user's choice and not from a selection made by the program, so
    // filling the box does not reload the table.
    if (auto* box = static_cast<QComboBox*>(Control(kLogYearsId)))
      QObject::connect(box, &QComboBox::activated, this, [this](int) { controller_.OnYearChanged(); });
  }

  LogTableView* Table() override { return &table_; }
  YearChooserView* Years() override { return &years_; }
  UiRect WindowRect() const override {
    // geometry() leaves out the window frame, which matches the width() and height() that
    // resizeEvent passes on. Right and bottom are exclusive: x 10 and width 200 give 210, where
    // QRect::right() would say 209.
    const QRect g = geometry();
    return UiRect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
  }
  UiRect ControlRect(int id) const override {
    if (Control(id) == nullptr) return UiRect{};
    // The controller lays out in left-to-right coordinates; MoveControl turns them into mirrored
    // positions when the dialog is right-to-left.
    const QRect g = LogicalGeometry(id);
    return UiRect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
  }
  void MoveControl(int id, const UiRect& r) override {
    SetLogicalGeometry(id, QRect(r.left, r.top, r.width(), r.height()));
  }
  bool SetIcon(int resource_id) override {
    if (resource_id != kLogViewIconId) return false;
    const QPixmap icon(kLogViewIcon4011);
    if (icon.isNull()) return false;
    setWindowIcon(QIcon(icon));
    return true;
  }
  int RunModal() override {
    controller_.OnCreate();
    controller_.DoDataExchange();
    if (auto* t = static_cast<QTableWidget*>(Control(kLogTableId))) t->setSelectionBehavior(QAbstractItemView::SelectRows);
    if (!controller_.OnInitDialog()) return -1;
    // The window never gets smaller than at start-up (what the sizing rule keeps).
    setMinimumSize(TemplateSize());
    // Must be queued before exec(), which does not return until the dialog ends.
    RunModalHook(this);
    const int result = exec();
    controller_.OnDestroy();
    return result == QDialog::Accepted ? kIdOk : result;
  }
  void EndDialog(int result) override { done(result); }
  QD_LogViewDlg& controller() { return controller_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // The base goes first because QDialog places its size grip there.
    TemplateDialog::resizeEvent(event);
    controller_.OnSize(width(), height());
  }
  // Escape and the title bar's close button arrive here. QDialog's own reject() would end with 0
  // instead of kIdCancel.
  void reject() override { done(kIdCancel); }

 private:
  QD_LogViewDlg controller_;
  QtLogTable table_;
  QtYearChooser years_;
};

// --- Hooks of the log commands -------------------------------------------------------------

bool HookRunModal(void* parent, int kind, u32 folder_choice) {
  // A cancelled dialog still counts as run; a negative result means failure.
  return LogViewRunModal(static_cast<QWidget*>(parent), kind, folder_choice) >= 0;
}
void* HookCreateChild(void* parent, int kind, u32 folder_choice) {
  return LogViewCreateChild(static_cast<QWidget*>(parent), kind, folder_choice);
}
void HookDestroyChild(void* viewer) { LogViewDestroyChild(static_cast<QWidget*>(viewer)); }

const NetLogViewerHooks kHooks = {HookRunModal, HookCreateChild, HookDestroyChild};
// The initialiser installs the hooks during static initialisation, so no explicit call is needed.
// The bool exists to carry that side effect.
const bool kHooksInstalled = (InstallLogViewerHooks(), true);

// The application object the library made (never when the host has one).
int g_argc = 1;
// QApplication keeps references to argc and argv, so both must live as long as it does, hence
// globals.
char g_arg0[] = "QDLQLServer";
char* g_argv[] = {g_arg0, nullptr};
QApplication* g_own_app = nullptr;  // kept until the process ends

}  // namespace

void InstallLogViewerHooks() { SetNetLogViewerHooks(&kHooks); }

bool DisplayAvailable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset. No display is opened here, so true means
    // one is named, not that it answers.
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

bool EnsureQtApplication() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // Widgets need a QApplication, and its thread.
    return qobject_cast<QApplication*>(app) != nullptr && QThread::currentThread() == app->thread();
  }
  // Checked first because Qt ends the process when it cannot open a platform.
  if (!DisplayAvailable()) return false;
  // The calling thread becomes the Qt thread; later calls from another thread get false.
  g_own_app = new QApplication(g_argc, g_argv);
  return true;
}

QWidget* ConnectingDlgShow(QWidget* parent) {
  if (!EnsureQtApplication()) return nullptr;
  auto* dialog = new QtConnectingDlg(parent);
  dialog->show();
  LiveWindows().insert(dialog);
  return dialog;
}

// The caller's pointer is cleared even when the widget turns out not to be in LiveWindows.
void ConnectingDlgHide(QWidget** dialog) {
  if (dialog == nullptr || *dialog == nullptr) return;
  QWidget* d = *dialog;
  *dialog = nullptr;
  // erase() compares the pointer without reading the object, so it serves as the ownership test
  // too.
  if (LiveWindows().erase(d) == 0) return;  // not a dialog of this library
  d->hide();
  delete d;
}

int ConnectingDlgDoModal(QWidget* parent) {
  if (!EnsureQtApplication()) return -1;
  QtConnectingDlg dialog(parent);
  RunModalHook(&dialog);
  return dialog.exec();
}

int LogViewRunModal(QWidget* parent, int kind, u32 folder_choice, const std::string& folder) {
  if (!EnsureQtApplication()) return -1;
  QtLogViewDlg dialog(parent);
  dialog.controller().SetFolderOverride(folder);
  // Started through the controller because RunModal takes no arguments and would not learn the
  // kind or folder choice.
  return dialog.controller().DoModal(kind, folder_choice);
}

QWidget* LogViewCreateChild(QWidget* parent, int kind, u32 folder_choice, const std::string& folder) {
  if (!EnsureQtApplication()) return nullptr;
  auto* viewer = new QtLogViewChildDlg(parent);
  // Set before Create, which already runs OnInitDialog.
  viewer->controller().SetFolderOverride(folder);
  if (!viewer->Create(kind, folder_choice)) {
    delete viewer;
    return nullptr;
  }
  viewer->show();
  LiveWindows().insert(viewer);
  return viewer;
}

bool LogViewDestroyChild(QWidget* viewer) {
  if (viewer == nullptr || LiveWindows().erase(viewer) == 0) return false;
  delete viewer;
  return true;
}

int LogViewChildMessage(QWidget* viewer, u32 message, std::uintptr_t wparam, std::intptr_t lparam) {
  if (viewer == nullptr || LiveWindows().count(viewer) == 0) return -1;
  // LiveWindows also holds connecting dialogs, which this cast turns into null and so into -1.
  auto* child = dynamic_cast<QtLogViewChildDlg*>(viewer);
  if (child == nullptr) return -1;
  if (message == WM_LOGVIEW_RESIZE)
    return child->controller().OnResizeMessage(static_cast<int>(wparam), static_cast<int>(lparam));
  if (message == WM_LOGVIEW_REFRESH) return child->controller().OnRefreshMessage();
  return -1;
}

void SetModalHookForTesting(ModalHook hook) { g_modal_hook = hook; }

bool SaveScreenshot(QWidget* widget, const std::string& png_path) {
  if (widget == nullptr) return false;
  return widget->grab().save(ToQt(png_path), "PNG");
}

}  // namespace qdui

// The application's message box, for dialogs without an owner.
int QtAppMessageBox(const std::string& text, u32 flags) {
  // Without an application the answer is the same as for a dismissed box.
  if (!qdui::EnsureQtApplication()) return kIdCancel;
  return qdui::RunMessageBox(nullptr, text, "QDLQLServer", flags);
}
