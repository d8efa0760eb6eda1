// The log viewers' behaviour: columns and rows of each kind, the file and year rules,
// and the two windows' life (texts, loading, the modal dialog's layout).
#include "client/ui/log_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/app_folders.h"
#include "core/qd_file_find.h"
#include "core/qd_lqlserver_app.h"
#include "core/qd_time.h"

namespace {

struct ColumnSpec {
  const char* key;
  int string_id;
  int percent[3];  // backup, delete, merge; 0: not a column of that kind
};
constexpr ColumnSpec kColumns[] = {
    {"IDS_USERID", 7047, {8, 10, 10}},      {"IDS_ACTIVE_TIME", 7048, {14, 20, 14}},
    {"IDS_START_TIME", 7049, {14, 20, 14}}, {"IDS_END_TIME", 7050, {14, 20, 14}},
    {"IDS_LENGTH", 7054, {10, 10, 10}},     {"IDS_CAMERAS", 7051, {10, 10, 10}},
};
struct ExtraColumn {
  const char* key;
  int string_id;
  int percent;
};
constexpr ExtraColumn kBackupExtra[] = {
    {"IDS_BACKUP_TO", 7052, 14}, {"IDS_MDB_COUNT", 7045, 8}, {"IDS_OBJIDX_COUNT", 7046, 8}};
constexpr ExtraColumn kDeleteExtra[] = {{"IDS_FILES", 7037, 10}};
constexpr ExtraColumn kMergeExtra[] = {{"IDS_MERGE_TO", 7053, 18}, {"IDS_AUDIO", 7030, 10}};

constexpr std::size_t kMaxCellChars = 259;

std::string Bounded(const char* text, std::size_t width) {
  return std::string(text, strnlen(text, width));
}

std::string Cut(std::string text) {
  if (text.size() > kMaxCellChars) text.resize(kMaxCellChars);
  return text;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

const char* CaptionKey(int kind, int* id) {
  switch (kind) {
    case 0: *id = 7043; return "IDS_VIEW_BACKUP_LOG";
    case 1: *id = 7044; return "IDS_VIEW_DELETE_LOG";
    case 2: *id = 7041; return "IDS_VIEW_MERGE_LOG";
    default: *id = 0; return nullptr;
  }
}

// The log file path of a year: "%sBackup%s.log" and its twins.
std::string YearFilePath(int kind, const std::string& folder, const std::string& year) {
  const char* prefix = LogFilePrefix(kind);
  return prefix == nullptr ? std::string() : folder + prefix + year + ".log";
}

}  // namespace

// --- Columns and rows --------------------------------------------------------------

void SetLogColumns(int kind, LogTableView* table, CLanguage* language, BOOL widths_only) {
  if (table == nullptr) return;
  if (!widths_only)
    while (table->DeleteColumn(0)) {
    }
  if (kind < 0 || kind > 2) return;
  struct Col {
    const char* key;
    int id;
    int percent;
  };
  std::vector<Col> cols;
  for (const ColumnSpec& c : kColumns) cols.push_back({c.key, c.string_id, c.percent[kind]});
  const ExtraColumn* extra = kind == 0 ? kBackupExtra : kind == 1 ? kDeleteExtra : kMergeExtra;
  const int extra_count = kind == 0 ? 3 : kind == 1 ? 1 : 2;
  for (int i = 0; i < extra_count; ++i) cols.push_back({extra[i].key, extra[i].string_id, extra[i].percent});
  const int width = table->ClientWidth();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const int w = std::max(1, width * cols[i].percent / 100);
    if (widths_only) {
      table->SetColumnWidth(static_cast<int>(i), w);
    } else {
      std::string heading;
      if (language != nullptr) heading = language->GetText(cols[i].key, cols[i].id);
      else {
        CLanguage none(-1);  // unloaded: the string table's text
        heading = none.GetText(cols[i].key, cols[i].id);
      }
      table->InsertColumn(static_cast<int>(i), heading, w);
    }
  }
}

std::string LogTimeText(const char* stamp) {
  QD_Time t;
  QD_Time::ParseText(stamp, strnlen(stamp, 20), &t);
  return t.FormatLocale("O H:m:S");
}

std::string LogSpanText(const char* start, const char* end) {
  QD_Time a, b;
  QD_Time::ParseText(start, strnlen(start, 20), &a);
  QD_Time::ParseText(end, strnlen(end, 20), &b);
  const DateTimeSpan span = b.GetSpan(a);
  char text[64];
  std::snprintf(text, sizeof(text), "%d:%02d:%02d:%02d", static_cast<int>(span.GetDays()), span.GetHours(),
                span.GetMinutes(), span.GetSeconds());
  return text;
}

std::string LogCameraText(u64 mask) {
  std::string out;
  for (int n = 1; n <= 64; ++n) {
    if (((mask >> (n - 1)) & 1) == 0) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(n);
  }
  return out;
}

std::vector<std::string> LogRowCells(int kind, const LogFileRecord& rec) {
  std::vector<std::string> cells;
  if (kind < 0 || kind > 2) return cells;
  cells.push_back(Cut(Bounded(rec.userId, sizeof(rec.userId))));
  const bool empty_selected = rec.selectedTime[0] == '\0';
  cells.push_back(kind != 1 && empty_selected ? std::string() : LogTimeText(rec.selectedTime));
  cells.push_back(LogTimeText(rec.startTime));
  cells.push_back(LogTimeText(rec.endTime));
  cells.push_back(LogSpanText(rec.startTime, rec.endTime));
  cells.push_back(LogCameraText(rec.cameraMask));
  if (kind == 0) {
    cells.push_back(Cut(Bounded(rec.target, sizeof(rec.target))));
    cells.push_back(std::to_string(rec.value1));
    cells.push_back(std::to_string(rec.value2));
  } else if (kind == 1) {
    cells.push_back(std::to_string(rec.value1));
  } else {
    cells.push_back(Cut(Bounded(rec.target, sizeof(rec.target))));
    cells.push_back(rec.value1 == 0 ? std::string("N") : std::to_string(rec.value1));
  }
  return cells;
}

void AddLogRow(int kind, const LogFileRecord& rec, LogTableView* table) {
  if (table == nullptr || kind < 0 || kind > 2) return;
  if (table->RowCount() + 1 >= table->CountPerPage()) {
    const int w = table->ClientWidth() / 6 - 15;
    if (w != 0) table->SetColumnWidth(0, w);
  }
  const std::vector<std::string> cells = LogRowCells(kind, rec);
  const int row = table->InsertRow(cells[0]);
  if (row < 0) return;
  for (std::size_t c = 1; c < cells.size(); ++c) table->SetCell(row, static_cast<int>(c), cells[c]);
}

void LogRowFeeder::Add(const LogFileRecord& rec) {
  if (kind_ != 0) {
    AddLogRow(kind_, rec, table_);
    return;
  }
  if (std::strncmp(rec.userId, previous_.userId, sizeof(rec.userId)) == 0 &&
      std::strncmp(rec.selectedTime, previous_.selectedTime, sizeof(rec.selectedTime)) == 0) {
    LogFileRecord shown = rec;
    shown.userId[0] = '\0';
    shown.selectedTime[0] = '\0';
    AddLogRow(kind_, shown, table_);
    return;
  }
  previous_ = rec;
  AddLogRow(kind_, rec, table_);
}

int LogRowFeeder::AddFile(LogFileBase* file) {
  int count = 0;
  for (;;) {
    // Each record is read into a zeroed one: what a cut record lacks shows empty.
    LogFileRecord rec;
    if (!file->ReadRecord(&rec)) break;
    Add(rec);
    ++count;
  }
  return count;
}

std::unique_ptr<LogFileBase> MakeLogFile(int kind) {
  switch (kind) {
    case 0: return std::make_unique<BackupLogFile>();
    case 1: return std::make_unique<DeleteLogFile>();
    case 2: return std::make_unique<MergeLogFile>();
    default: return nullptr;
  }
}

// --- Files and years ---------------------------------------------------------------

std::string LogFileYear(int kind, const std::string& name) {
  const char* prefix = LogFilePrefix(kind);
  if (prefix == nullptr) return std::string();
  const std::size_t n = std::strlen(prefix);
  if (name.size() != n + 8) return std::string();
  if (!EqualsNoCase(name.substr(0, n), prefix) || !EqualsNoCase(name.substr(n + 4), ".log")) return std::string();
  return name.substr(n, 4);
}

namespace {
// Every match of the kind's pattern that is a file named by the rule.
template <typename Fn>
void ForEachLogFile(int kind, const std::string& folder, Fn fn) {
  const char* prefix = LogFilePrefix(kind);
  if (prefix == nullptr) return;
  const std::string pattern = folder + prefix + "????.log";
  QDFileFind find;
  BOOL working = find.FindFile(pattern.c_str(), 0);
  while (working) {
    working = find.FindNextFile();
    if (find.IsDots() || find.IsDirectory()) continue;
    const std::string name = find.GetFileName();
    const std::string year = LogFileYear(kind, name);
    if (year.empty()) continue;  // "Backup1.log" matches the pattern, but names no year
    fn(find.GetFilePath(), year);
  }
}
}  // namespace

std::vector<std::string> ListLogFilesIn(int kind, const std::string& folder) {
  std::vector<std::string> files;
  ForEachLogFile(kind, folder, [&](const std::string& path, const std::string&) { files.push_back(path); });
  std::sort(files.begin(), files.end());
  return files;
}

// --- The modeless viewer -----------------------------------------------------------

QD_LogViewChildDlg::QD_LogViewChildDlg() : QD_XMLDlg(kLogViewChildTemplateId, nullptr, TRUE), own_language_(-1) {
  set_language(&own_language_);
}

QD_LogViewChildDlg::~QD_LogViewChildDlg() = default;

bool QD_LogViewChildDlg::Create(int kind, u32 folder_choice) {
  kind_ = kind;
  folder_choice_ = folder_choice;
  return true;
}

void QD_LogViewChildDlg::OnCreate() {
  own_language_.Load((g_strProgramFolder + kLanguageFileName).c_str(), -1);
  if (own_language_.rightToLeft) AddExStyle(0, kRightToLeftExStyle);
}

void QD_LogViewChildDlg::DoDataExchange() {
  ControlTextEntry rows[] = {{0, 0, nullptr, nullptr}, {kLogTableId, 0, &table_, nullptr}};
  ApplyControlTexts(language(), this, true, 2, rows, apply_rtl());
}

bool QD_LogViewChildDlg::OnInitDialog() {
  g_strLogViewChildFolder = folder_override_.empty() ? GetDataBaseFolder(folder_choice_) : folder_override_;
  ListLogFiles();
  if (child_view_ != nullptr) SetLogColumns(kind_, child_view_->Table(), language(), FALSE);
  LoadRecords();
  return true;
}

void QD_LogViewChildDlg::OnDestroy() { own_language_.Close(); }

void QD_LogViewChildDlg::ListLogFiles() { files_ = ListLogFilesIn(kind_, g_strLogViewChildFolder); }

void QD_LogViewChildDlg::LoadRecords() {
  if (child_view_ == nullptr) return;
  LogTableView* table = child_view_->Table();
  table->DeleteAllRows();
  LogRowFeeder feeder(kind_, table);  // one previous record for the whole load
  for (const std::string& path : files_) {
    std::unique_ptr<LogFileBase> file = MakeLogFile(kind_);
    if (!file || !file->Open(path, FALSE)) continue;
    feeder.AddFile(file.get());
    file->Close();
  }
}

int QD_LogViewChildDlg::OnResizeMessage(int width, int height) {
  if (child_view_ == nullptr || !child_view_->ResizeWindow(width, height)) return 0;
  child_view_->FillTable();
  SetLogColumns(kind_, child_view_->Table(), language(), TRUE);
  return 0;
}

int QD_LogViewChildDlg::OnRefreshMessage() {
  ListLogFiles();
  LoadRecords();
  return 0;
}

// --- The modal viewer ------------------------------------------------------------------

QD_LogViewDlg::QD_LogViewDlg() : QD_XMLDlg(kLogViewTemplateId, nullptr, TRUE), own_language_(-1) {
  set_language(&own_language_);
  files_[0] = MakeLogFile(0);
  files_[1] = MakeLogFile(1);
  files_[2] = MakeLogFile(2);
}

QD_LogViewDlg::~QD_LogViewDlg() = default;

int QD_LogViewDlg::DoModal(int kind, u32 folder_choice) {
  kind_ = kind;
  folder_choice_ = folder_choice;
  if (dlg_view_ == nullptr) return -1;
  return dlg_view_->RunModal();
}

void QD_LogViewDlg::OnCreate() {
  own_language_.Load((g_strProgramFolder + kLanguageFileName).c_str(), -1);
  if (own_language_.rightToLeft) AddExStyle(0, kRightToLeftExStyle);
}

void QD_LogViewDlg::DoDataExchange() {
  if (dlg_view_ == nullptr) return;
  struct Row {
    int id;
    DlgControl* control;
    const char* key;
  };
  // The dialog, an empty row, the table, the label, the year chooser, Close.
  const Row rows[6] = {{0, nullptr, nullptr},          {-1, nullptr, nullptr},
                       {kLogTableId, &table_, nullptr}, {kLogLabelId, &label_, "IDS_LOG_FILE"},
                       {kLogYearsId, &years_, nullptr}, {kLogCloseId, &close_, "IDS_CLOSE"}};
  for (int i = 0; i < 6; ++i) {
    const Row& row = rows[i];
    if (row.id < 0 || !dlg_view_->HasControl(row.id)) {
      rects_[i] = UiRect{};
      continue;
    }
    if (row.control != nullptr) {
      row.control->id = row.id;
      row.control->bound = true;
    }
    rects_[i] = row.id == 0 ? dlg_view_->WindowRect() : dlg_view_->ControlRect(row.id);
    if (i == 0) rects_[1] = UiRect{};  // the last sizing rectangle starts empty
    if (own_language_.rightToLeft) AddExStyle(row.id, kRightToLeftExStyle);
    if (own_language_.font) dlg_view_->SetControlFont(row.id, *own_language_.font);
    if (row.key != nullptr) {
      const std::string text = own_language_.GetText(row.key, 0);
      if (!text.empty()) dlg_view_->SetControlText(row.id, text);
    }
  }
}

bool QD_LogViewDlg::OnInitDialog() {
  if (dlg_view_ == nullptr) return false;
  icon_ = dlg_view_->SetIcon(kLogViewIconId);
  g_strLogViewFolder = folder_override_.empty() ? GetDataBaseFolder(folder_choice_) : folder_override_;
  int caption_id = 0;
  const char* caption_key = CaptionKey(kind_, &caption_id);
  if (caption_key != nullptr) {
    const std::string caption = own_language_.GetText(caption_key, caption_id);
    if (!caption.empty()) dlg_view_->SetControlText(0, caption);
  }
  SetLogColumns(kind_, dlg_view_->Table(), language(), FALSE);
  ListLogYears();
  YearChooserView* years = dlg_view_->Years();
  if (years->Count() > 0) {
    years->Select(years->Count() - 1);
    OnYearChanged();
  } else {
    dlg_view_->Table()->DeleteAllRows();
  }
  return true;
}

void QD_LogViewDlg::OnDestroy() {
  own_language_.Close();
  icon_ = false;
}

void QD_LogViewDlg::ListLogYears() {
  if (dlg_view_ == nullptr) return;
  YearChooserView* years = dlg_view_->Years();
  years->Reset();
  ForEachLogFile(kind_, g_strLogViewFolder, [&](const std::string&, const std::string& year) { years->AddSorted(year); });
}

void QD_LogViewDlg::OnYearChanged() {
  if (dlg_view_ == nullptr) return;
  LogTableView* table = dlg_view_->Table();
  table->DeleteAllRows();
  YearChooserView* years = dlg_view_->Years();
  const int selected = years->Selected();
  if (selected < 0 || kind_ < 0 || kind_ > 2) return;
  const std::string path = YearFilePath(kind_, g_strLogViewFolder, years->Text(selected));
  LogFileBase* file = files_[kind_].get();
  if (path.empty() || !file->Open(path, FALSE)) return;
  LogRowFeeder feeder(kind_, table);
  feeder.AddFile(file);
  file->Close();
}

void QD_LogViewDlg::OnClose() {
  if (dlg_view_ != nullptr) dlg_view_->EndDialog(kIdCancel);
}

void QD_LogViewDlg::OnSize(int window_width, int window_height) {
  if (dlg_view_ == nullptr || rects_[0].empty()) return;
  const int dx = window_width - rects_[0].width();
  const int dy = window_height - rects_[0].height();
  const int ids[4] = {kLogTableId, kLogLabelId, kLogYearsId, kLogCloseId};
  for (int i = 0; i < 4; ++i) {
    const UiRect& r = rects_[2 + i];
    if (r.empty() || !dlg_view_->HasControl(ids[i])) continue;
    UiRect n = r;
    if (i == 0) {
      n.right += dx;
      n.bottom += dy;
    } else if (i == 3) {
      n = UiRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    } else {
      n = UiRect{r.left, r.top + dy, r.right, r.bottom + dy};
    }
    dlg_view_->MoveControl(ids[i], n);
  }
}

void QD_LogViewDlg::OnSizing(int /*edge*/, UiRect* rect) {
  if (rect == nullptr) return;
  const UiRect& last = rects_[1];
  const UiRect& start = rects_[0];
  if (!last.empty()) {
    if (rect->width() < start.width()) {
      if (last.right > rect->right) rect->right = rect->left + start.width();
      else rect->left = rect->right - start.width();
    }
    if (rect->height() < start.height()) {
      if (last.bottom > rect->bottom) rect->bottom = rect->top + start.height();
      else rect->top = rect->bottom - start.height();
    }
  }
  rects_[1] = *rect;
}
