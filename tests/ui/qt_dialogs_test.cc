// The dialogs as real Qt windows under the offscreen platform, in a host that runs
// its own QApplication: each dialog rendered once and saved as a PNG in
// <build>/screenshots (its size is the template's and it is not blank), the
// exports of the library, and the log commands opening and closing the viewers.
#include "client/ui/qt_dialogs.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <filesystem>

#include "client/ui/connecting_dlg.h"
#include "client/ui/log_view.h"
#include "client/ui/qt_views.h"
#include "commands/net_command_table.h"
#include "commands/net_log_commands.h"
#include "tests/fixtures/child_process.h"
#include "tests/ui/ui_test_util.h"

namespace {

using uitest::ProgramFolder;
using uitest::Record;

// The host's own application object, made before any dialog.
class HostApplication : public ::testing::Environment {
 public:
  // Qt picks its platform while the QApplication is built, so the variable has to be set before
  // the constructor runs.
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }
  static QApplication* app() { return app_; }

 private:
  static inline QApplication* app_ = nullptr;
  // QApplication keeps a reference to argc and uses the argv strings throughout its life, so these
  // are members that live as long as the environment and not locals of SetUp.
  int argc_ = 1;
  char arg0_[8] = "host";
  char* argv_[2] = {arg0_, nullptr};
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new HostApplication);

std::string Shot(const std::string& name) {
  std::filesystem::create_directories(QDLQL_SCREENSHOT_DIR);
  return std::string(QDLQL_SCREENSHOT_DIR) + "/" + name + ".png";
}

// Renders, saves and checks that more than one colour was drawn.
void ExpectRendered(QWidget* w, const std::string& name, QSize size) {
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size(), size) << name;
  const QImage image = w->grab().toImage();
  QSet<QRgb> colours;
  // Every second pixel in both directions is sampled; a pass needs at least four different colours
  // among them.
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 3) << name << " looks blank";
  EXPECT_TRUE(qdui::SaveScreenshot(w, Shot(name))) << name;
}

// Show uses the running application instead of making one, and Hide takes the address of the
// caller's pointer so that it can clear it. A QPointer turns null when its widget is destroyed,
// which proves that the dialog is gone when Hide returns and not at some later event.
TEST(QtDialogs, ConnectingDialogInTheHostsApplication) {
  QWidget host;
  host.resize(640, 480);
  host.show();
  QWidget* dialog = qdui::ConnectingDlgShow(&host);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(QCoreApplication::instance(), HostApplication::app());  // no second application
  EXPECT_EQ(dialog->parentWidget(), &host);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), QString("Connecting..."));
  // Children are found by object name, which is the control id as text. dynamic_cast gives null
  // both for a missing child and for one of another type.
  auto* animation = dynamic_cast<qdui::AnimationWidget*>(dialog->findChild<QWidget*>("3005"));
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->frame_count(), 12);
  // The animation runs on (it loops without end).
  QTRY_VERIFY_WITH_TIMEOUT(animation->frame() > 0, 20000);
  EXPECT_EQ(animation->layoutDirection(), Qt::LeftToRight);
  ExpectRendered(dialog, "connecting_dialog", QSize(240, 74));

  // A second one while the first is open is a window of its own.
  QWidget* second = qdui::ConnectingDlgShow(nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, dialog);
  QPointer<QWidget> watch(dialog);
  qdui::ConnectingDlgHide(&dialog);
  EXPECT_EQ(dialog, nullptr);
  EXPECT_TRUE(watch.isNull());
  qdui::ConnectingDlgHide(&second);
  // A value that is no dialog of this library is only cleared.
  QWidget other;
  // other lives on the stack, so Hide must not delete whatever widget it is handed; it has to
  // recognise its own dialogs. A null address is accepted too.
  QWidget* word = &other;
  qdui::ConnectingDlgHide(&word);
  EXPECT_EQ(word, nullptr);
  qdui::ConnectingDlgHide(nullptr);
}

int g_modal_seen = 0;

TEST(QtDialogs, ConnectingDialogRunsModally) {
  g_modal_seen = 0;
  // The hook gets the open dialog and has to end it, otherwise the modal call would wait for a
  // user. It captures nothing, so its results leave through globals.
  qdui::SetModalHookForTesting([](QWidget* d) {
    ++g_modal_seen;
    static_cast<QDialog*>(d)->reject();  // Escape
  });
  EXPECT_EQ(qdui::ConnectingDlgDoModal(nullptr), QDialog::Rejected);
  EXPECT_EQ(g_modal_seen, 1);
  qdui::SetModalHookForTesting(nullptr);
}

TEST(QtDialogs, ExportsOfTheLibraryUseTheHostsApplication) {
  const std::string lib = fixtures::BinFolder() + "libQDLQLServer.so";
  // RTLD_NOW resolves undefined functions at load, so a missing one fails here and not in a later
  // call. RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded
  // afterwards.
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // dlsym returns an untyped address, so nothing checks these signatures against the exports; if
  // an export changes, they must change with it.
  auto show = reinterpret_cast<void* (*)(void*)>(dlsym(handle, "QenConnectingDlg_Show"));
  auto hide = reinterpret_cast<void (*)(void**)>(dlsym(handle, "QenConnectingDlg_Hide"));
  ASSERT_NE(show, nullptr);
  ASSERT_NE(hide, nullptr);
  QWidget host;
  host.show();
  void* dialog = show(&host);
  ASSERT_NE(dialog, nullptr);
  auto* widget = static_cast<QWidget*>(dialog);
  EXPECT_EQ(widget->parentWidget(), &host);
  EXPECT_EQ(QCoreApplication::instance(), HostApplication::app());
  QPointer<QWidget> watch(widget);
  hide(&dialog);
  EXPECT_EQ(dialog, nullptr);
  EXPECT_TRUE(watch.isNull());
  // Unloaded last, because a widget made by the library may need its code until it is destroyed.
  dlclose(handle);
}

// Carries what the hook saw out to the test, which can look at it only after the dialog has ended.
// A rows value of -1 means that no table was found, and shot tells whether the hook ran at all.
struct ModalCheck {
  QString title;
  QStringList years;
  int rows = -1;
  QString label;
  QString first_heading;
  QSize size;
  bool shot = false;
};
ModalCheck g_check;

TEST(QtDialogs, ModalLogViewerInGermanWithItsYears) {
  ProgramFolder folder(0x0407);
  const char* a = "20240301101500000";
  const char* b = "20240302113005000";
  folder.WriteLog("DataBase/Backup2023.log", 0, {Record("alt", a, a, b, 3)});
  // The viewer opens on the latest year, so the three rows counted below come from this file. The
  // 2023 file adds only its year, and Backup1.log adds nothing.
  folder.WriteLog("DataBase/Backup2024.log", 0,
                  {Record("amy", a, a, b, 0x13, 2, 1, "E:\\Sicherung"), Record("amy", a, a, b, 4, 1, 0, "E:\\S2"),
                   Record("bob", b, a, b, 1ull << 63, 0, 0, "\\\\nas\\backup")});
  folder.WriteLog("DataBase/Backup1.log", 0, {Record("short", a, a, b, 1)});
  g_check = ModalCheck{};
  qdui::SetModalHookForTesting([](QWidget* d) {
    g_check.title = d->windowTitle();
    g_check.size = d->size();
    auto* box = d->findChild<QComboBox*>("3010");
    for (int i = 0; box != nullptr && i < box->count(); ++i) g_check.years << box->itemText(i);
    auto* table = d->findChild<QTableWidget*>("3027");
    g_check.rows = table != nullptr ? table->rowCount() : -1;
    if (table != nullptr && table->horizontalHeaderItem(0)) g_check.first_heading = table->horizontalHeaderItem(0)->text();
    if (auto* label = d->findChild<QLabel*>("3009")) g_check.label = label->text();
    ExpectRendered(d, "log_view_backup_de", QSize(744, 398));
    g_check.shot = true;
    // A simulated click on Close comes last because it ends the dialog; the modal call then
    // returns kIdCancel.
    QTest::mouseClick(d->findChild<QPushButton*>("3011"), Qt::LeftButton);
  });
  EXPECT_EQ(qdui::LogViewRunModal(nullptr, 0, 1), kIdCancel);
  qdui::SetModalHookForTesting(nullptr);
  EXPECT_TRUE(g_check.shot);
  EXPECT_EQ(g_check.title, QString::fromUtf8("Sicherungsprotokoll anzeigen"));
  EXPECT_EQ(g_check.years, (QStringList{"2023", "2024"}));
  EXPECT_EQ(g_check.rows, 3);
  EXPECT_EQ(g_check.first_heading, QString::fromUtf8("Benutzer-ID"));
  EXPECT_FALSE(g_check.label.isEmpty());
}

TEST(QtDialogs, LogCommandsOpenAndCloseTheViewers) {
  ProgramFolder folder;
  const char* a = "20240301101500000";
  folder.WriteLog("DataBase/Merge2024.log", 2, {Record("mia", a, a, a, 5, 0, 0, "F:\\merged")});
  folder.WriteLog("DataBase/Delete2024.log", 1, {Record("dan", a, a, a, 1, 12)});
  QWidget host;
  host.resize(900, 400);
  host.show();
  NetLogContext context{&host, nullptr};  // inside the recorder: its own DataBase folder
  // The first number chooses the form, 0 for a child window and 1 for a modal dialog, and the
  // second the log kind. The command fills in viewer for the child.
  NetLogShowViewerParams show{0, 2, &host, nullptr};
  ASSERT_EQ(QenNetLog_Command2(NETLOG_SHOW_VIEWER, &context, &show), 1u);
  ASSERT_NE(show.viewer, nullptr);
  auto* viewer = static_cast<QWidget*>(show.viewer);
  EXPECT_EQ(viewer->parentWidget(), &host);
  auto* table = viewer->findChild<QTableWidget*>("3027");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->columnCount(), 8);
  ASSERT_EQ(table->rowCount(), 1);
  // value1 is 0 and shows as N; mask 5 has bits 0 and 2 set, which are cameras 1 and 3.
  EXPECT_EQ(table->item(0, 7)->text(), "N");
  EXPECT_EQ(table->item(0, 5)->text(), "1,3");
  ExpectRendered(viewer, "log_view_child_merge", QSize(222, 130));
  // The host's messages: resize fills the window with the table, refresh re-reads.
  EXPECT_EQ(qdui::LogViewChildMessage(viewer, WM_LOGVIEW_RESIZE, 600, 200), 0);
  EXPECT_EQ(viewer->size(), QSize(600, 200));
  EXPECT_EQ(table->geometry(), QRect(0, 0, 600, 200));
  // Written after the viewer opened, so it appears only on refresh, and above the 2024 row because
  // the files go by year.
  folder.WriteLog("DataBase/Merge2023.log", 2, {Record("old", a, a, a, 1, 2)});
  EXPECT_EQ(qdui::LogViewChildMessage(viewer, WM_LOGVIEW_REFRESH, 0, 0), 0);
  EXPECT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 0)->text(), "old");
  EXPECT_EQ(qdui::LogViewChildMessage(&host, WM_LOGVIEW_REFRESH, 0, 0), -1);

  QPointer<QWidget> watch(viewer);
  NetLogCloseViewerParams close{show.viewer};
  EXPECT_EQ(QenNetLog_Command2(NETLOG_CLOSE_VIEWER, &context, &close), 1u);
  EXPECT_EQ(close.viewer, nullptr);
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(QenNetLog_Command2(NETLOG_CLOSE_VIEWER, &context, &close), 1u);
  // A word that holds something else is cleared and the thing left alone.
  QWidget other;
  close.viewer = &other;
  EXPECT_EQ(QenNetLog_Command2(NETLOG_CLOSE_VIEWER, &context, &close), 1u);
  EXPECT_EQ(close.viewer, nullptr);

  // The modal form: the delete viewer runs and ends.
  qdui::SetModalHookForTesting([](QWidget* d) {
    ExpectRendered(d, "log_view_delete", QSize(744, 398));
    static_cast<QDialog*>(d)->reject();
  });
  NetLogShowViewerParams modal{1, 1, &host, nullptr};
  EXPECT_EQ(QenNetLog_Command2(NETLOG_SHOW_VIEWER, &context, &modal), 1u);
  qdui::SetModalHookForTesting(nullptr);
}

TEST(QtDialogs, HintControlPopupAtItsCornerInItsColours) {
  QWidget host;
  host.setGeometry(100, 100, 400, 300);
  // The host is the Qt parent and deletes hint with itself, so the plain new needs no delete.
  auto* hint = new qdui::ExplainWidget("Help", &host);
  hint->move(20, 30);
  host.show();
  ASSERT_TRUE(hint->control().SetFontSpec("Please enter computer name or IP Address.", nullptr));
  // Taken after move and show, so that the global position is final. Width and height name the
  // point just past the last pixel.
  const QPoint corner = hint->mapToGlobal(QPoint(hint->width(), hint->height()));
  QTest::mouseMove(hint, QPoint(2, 2));
  QTest::mouseClick(hint, Qt::LeftButton, {}, QPoint(2, 2));
  QWidget* popup = hint->popup();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->pos(), corner + QPoint(5, 5));
  EXPECT_EQ(popup->palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xD0));
  // The popup is compared with its own size, so only the blank check and the saving count here.
  ExpectRendered(popup, "hint_popup", popup->size());
  popup->close();
}

}  // namespace

namespace {

TEST(QtDialogs, RightToLeftLanguageMirrorsTheModalViewer) {
  ProgramFolder folder(0x0401);  // Arabic: right to left (the file's English texts)
  const char* a = "20240301101500000";
  folder.WriteLog("DataBase/Delete2024.log", 1, {Record("dan", a, a, a, 1, 12)});
  // Static locals can be used in a lambda without captures, and they keep their values after the
  // hook has returned.
  static QRect close_place;
  static Qt::LayoutDirection direction;
  qdui::SetModalHookForTesting([](QWidget* d) {
    direction = d->layoutDirection();
    // Read while the dialog is open. The 112 in the sum below is the button's width, 733 - 621, so
    // the mirrored x is 11.
    close_place = d->findChild<QPushButton*>("3011")->geometry();
    ExpectRendered(d, "log_view_delete_rtl", QSize(744, 398));
    static_cast<QDialog*>(d)->reject();
  });
  EXPECT_EQ(qdui::LogViewRunModal(nullptr, 1, 1), kIdCancel);
  qdui::SetModalHookForTesting(nullptr);
  EXPECT_EQ(direction, Qt::RightToLeft);
  // Close sits at x 621 of 744 left to right; mirrored it starts at 744 - 621 - 112.
  EXPECT_EQ(close_place.x(), 744 - 621 - 112);
}

}  // namespace
