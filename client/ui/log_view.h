// The log viewers of the backup, delete and merge logs: the modal QD_LogViewDlg (a
// year chooser and the table of that year) and the modeless QD_LogViewChildDlg that a
// host embeds (the table of every year), with the columns, rows and file rules they
// share. Controllers here; their windows are views (Qt, or scripted in tests).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/ui/dialog_base.h"
#include "client/ui/explain_stc.h"
#include "media/log_files.h"

inline constexpr int kLogViewChildTemplateId = 4002;
inline constexpr int kLogViewTemplateId = 4006;
inline constexpr int kLogViewIconId = 4011;
inline constexpr int kLogTableId = 3027, kLogLabelId = 3009, kLogYearsId = 3010, kLogCloseId = 3011;
// The host's window messages to a modeless viewer (WM_USER + 4020 / + 4030).
inline constexpr u32 WM_LOGVIEW_RESIZE = 0x0400 + 4020;
inline constexpr u32 WM_LOGVIEW_REFRESH = 0x0400 + 4030;

// The table control (a report-view list).
class LogTableView {
 public:
  virtual ~LogTableView() = default;
  virtual int ClientWidth() const = 0;
  // Rows that fit in the visible area.
  virtual int CountPerPage() const = 0;
  virtual int RowCount() const = 0;
  virtual int ColumnCount() const = 0;
  virtual bool DeleteColumn(int index) = 0;  // false when there is none
  virtual void InsertColumn(int index, const std::string& heading, int width) = 0;
  virtual void SetColumnWidth(int index, int width) = 0;
  virtual int InsertRow(const std::string& first_cell) = 0;  // its index, -1 on failure
  virtual void SetCell(int row, int column, const std::string& text) = 0;
  virtual void DeleteAllRows() = 0;
};

// The year chooser (a sorted drop-down list).
class YearChooserView {
 public:
  virtual ~YearChooserView() = default;
  virtual void Reset() = 0;
  virtual void AddSorted(const std::string& text) = 0;
  virtual int Count() const = 0;
  virtual int Selected() const = 0;  // -1: none
  virtual void Select(int index) = 0;
  virtual std::string Text(int index) const = 0;
};

// --- Shared operations -----------------------------------------------------------

// Creates the kind's columns (kind 0 backup, 1 delete, 2 merge; any other: none), or
// with widths_only sets only their widths: a share of the table's client width.
void SetLogColumns(int kind, LogTableView* table, CLanguage* language, BOOL widths_only);
// Appends one row of the kind for a record.
void AddLogRow(int kind, const LogFileRecord& rec, LogTableView* table);
// The cell texts of a record's row (as AddLogRow writes them).
std::vector<std::string> LogRowCells(int kind, const LogFileRecord& rec);
// "O H:m:S" of a 17-digit stamp (the zero time for one that does not parse).
std::string LogTimeText(const char* stamp);
// "%d:%02d:%02d:%02d" of end - start.
std::string LogSpanText(const char* start, const char* end);
// "1,2,5": the cameras of a mask.
std::string LogCameraText(u64 mask);
// Whether a file name is a log file of the kind: the kind's prefix, exactly four
// characters of year and ".log" (case-blind as the folder search). The year when
// it is, else empty.
std::string LogFileYear(int kind, const std::string& name);
// Log files of the kind in a folder, full paths in ascending order.
std::vector<std::string> ListLogFilesIn(int kind, const std::string& folder);

// Rows of one load of a table: applies the backup repeat rule (a record with the
// user id and selected time of the record before it shows both empty).
class LogRowFeeder {
 public:
  LogRowFeeder(int kind, LogTableView* table) : kind_(kind), table_(table) {}
  void Add(const LogFileRecord& rec);
  // Reads every record of an open file and adds it; answers the count.
  int AddFile(LogFileBase* file);

 private:
  int kind_;
  LogTableView* table_;
  LogFileRecord previous_;  // zero-filled at the start of a load
};

std::unique_ptr<LogFileBase> MakeLogFile(int kind);

// --- The modeless viewer -----------------------------------------------------------

class LogViewChildView : public virtual DialogView {
 public:
  virtual LogTableView* Table() = 0;
  // Resizes the window (position and z-order kept); false when that fails.
  virtual bool ResizeWindow(int width, int height) = 0;
  // The table fills the window's client area and is repainted.
  virtual void FillTable() = 0;
};

class QD_LogViewChildDlg : public QD_XMLDlg {
 public:
  QD_LogViewChildDlg();
  ~QD_LogViewChildDlg() override;

  void AttachChildView(LogViewChildView* view) {
    child_view_ = view;
    AttachView(view);
  }
  // Remembers kind and folder choice (the window is the view's to make).
  virtual bool Create(int kind, u32 folder_choice);
  // A tool's own log folder (Windows form, trailing backslash) read in place of the
  // folder choice's; empty: the folder choice decides.
  void SetFolderOverride(const std::string& folder) { folder_override_ = folder; }
  // Window creation: loads the language; a right-to-left language mirrors it.
  void OnCreate();
  void DoDataExchange();
  bool OnInitDialog();
  void OnDestroy();
  virtual void ListLogFiles();
  virtual void LoadRecords();
  // The host's messages (both answer 0).
  int OnResizeMessage(int width, int height);
  int OnRefreshMessage();

  const std::vector<std::string>& files() const { return files_; }
  int kind() const { return kind_; }
  u32 folder_choice() const { return folder_choice_; }
  CLanguage* own_language() { return &own_language_; }

 private:
  u32 folder_choice_ = 0;
  int kind_ = 0;
  CLanguage own_language_;
  DlgControl table_;
  std::vector<std::string> files_;
  std::string folder_override_;
  LogViewChildView* child_view_ = nullptr;  // not owned
};

// --- The modal viewer -----------------------------------------------------------------

class LogViewDlgView : public virtual DialogView {
 public:
  virtual LogTableView* Table() = 0;
  virtual YearChooserView* Years() = 0;
  // The dialog's window rectangle (screen) and a control's (dialog client).
  virtual UiRect WindowRect() const = 0;
  virtual UiRect ControlRect(int id) const = 0;
  virtual void MoveControl(int id, const UiRect& rect) = 0;
  virtual bool SetIcon(int resource_id) = 0;
  // Runs the dialog modally; the controller's handlers are called from it.
  virtual int RunModal() = 0;
  virtual void EndDialog(int result) = 0;
};

class QD_LogViewDlg : public QD_XMLDlg {
 public:
  QD_LogViewDlg();
  ~QD_LogViewDlg() override;

  void AttachDlgView(LogViewDlgView* view) {
    dlg_view_ = view;
    AttachView(view);
  }
  // 1 from OK, 2 from Cancel, Escape or Close; -1 without a view.
  virtual int DoModal(int kind, u32 folder_choice);
  // As for the modeless viewer.
  void SetFolderOverride(const std::string& folder) { folder_override_ = folder; }
  void OnCreate();
  void DoDataExchange();
  bool OnInitDialog();
  void OnDestroy();
  virtual void ListLogYears();
  void OnYearChanged();
  void OnClose();
  // Layout: the window's new size; the proposed sizing rectangle (corrected).
  void OnSize(int window_width, int window_height);
  void OnSizing(int edge, UiRect* rect);
  const UiRect& startup_window() const { return rects_[0]; }

  int kind() const { return kind_; }
  CLanguage* own_language() { return &own_language_; }

 private:
  u32 folder_choice_ = 0;
  int kind_ = 0;
  bool icon_ = false;
  // 0 the window at start-up (screen); 1 the last sizing rectangle; 2-5 the table,
  // label, year chooser and Close button at start-up (client).
  UiRect rects_[6];
  CLanguage own_language_;
  DlgControl label_, close_, years_, table_;
  std::unique_ptr<LogFileBase> files_[3];
  std::string folder_override_;
  LogViewDlgView* dlg_view_ = nullptr;  // not owned
};
