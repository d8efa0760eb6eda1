// What the dialog tests share: scripted views that record what a controller asks,
// a program folder with a language file, and log files written for the viewers.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/ui/dialog_base.h"
#include "client/ui/log_view.h"
#include "core/app_folders.h"
#include "platform/path_map.h"
#include "platform/system_language.h"
#include "tests/fixtures/temp_dir.h"

namespace uitest {

// A dialog whose controls are the ids given; records texts, styles, fonts, boxes.
class ScriptedDialog : public virtual DialogView {
 public:
  explicit ScriptedDialog(std::set<int> ids) : ids_(std::move(ids)) { ids_.insert(0); }
  bool HasControl(int id) const override { return ids_.count(id) != 0; }
  void SetControlText(int id, const std::string& text) override { texts[id] = text; }
  std::string ControlText(int id) const override {
    const auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
  }
  void SetControlExStyle(int id, u32 ex_style) override { styles[id] = ex_style; }
  void SetControlFont(int id, const LanguageFont& font) override { fonts[id] = font.face; }
  int ShowMessageBox(const std::string& text, const std::string& caption, u32 flags) override {
    boxes.push_back({text, caption, flags});
    return kIdOk;
  }
  struct Box {
    std::string text, caption;
    u32 flags;
  };
  std::map<int, std::string> texts;
  std::map<int, u32> styles;
  std::map<int, std::string> fonts;
  std::vector<Box> boxes;

 private:
  std::set<int> ids_;
};

class ScriptedTable : public LogTableView {
 public:
  int client_width = 800;
  int per_page = 20;
  struct Column {
    std::string heading;
    int width;
  };
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
  int ClientWidth() const override { return client_width; }
  int CountPerPage() const override { return per_page; }
  int RowCount() const override { return static_cast<int>(rows.size()); }
  int ColumnCount() const override { return static_cast<int>(columns.size()); }
  bool DeleteColumn(int index) override {
    if (index >= ColumnCount()) return false;
    columns.erase(columns.begin() + index);
    return true;
  }
  void InsertColumn(int index, const std::string& heading, int width) override {
    columns.insert(columns.begin() + index, Column{heading, width});
  }
  void SetColumnWidth(int index, int width) override {
    if (index < ColumnCount()) columns[index].width = width;
  }
  int InsertRow(const std::string& first) override {
    rows.push_back(std::vector<std::string>(columns.size()));
    if (!columns.empty()) rows.back()[0] = first;
    return RowCount() - 1;
  }
  void SetCell(int row, int column, const std::string& text) override {
    if (column < ColumnCount()) rows[row][column] = text;
  }
  void DeleteAllRows() override { rows.clear(); }
  std::vector<int> Widths() const {
    std::vector<int> w;
    for (const Column& c : columns) w.push_back(c.width);
    return w;
  }
};

// A program folder (and Windows folder) of its own with the shipped language
// file; the machine's language as given.
class ProgramFolder {
 public:
  explicit ProgramFolder(u16 lang_id = 0x0409);
  ~ProgramFolder();
  std::string Native(const std::string& name = "") const { return dir_.path() + "/" + name; }
  // The Windows form of the folder with a trailing backslash.
  std::string Win() const { return plat::ToWindowsPath(dir_.path()) + "\\"; }
  // Writes a log file of the kind with these records (native path answered).
  std::string WriteLog(const std::string& relative, int kind, const std::vector<LogFileRecord>& records) const;

 private:
  fixtures::TempDir dir_;
  std::string old_program_, old_windows_;
};

LogFileRecord Record(const char* user, const char* selected, const char* start, const char* end, u64 mask,
                     u32 value1 = 0, u32 value2 = 0, const char* target = "");

}  // namespace uitest
