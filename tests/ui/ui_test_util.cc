// Scripted views and folders for the dialog tests.
#include "tests/ui/ui_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace uitest {

// The initialisers save both global folders before the body points them at this one. The language
// is forced so that texts do not depend on the machine.
ProgramFolder::ProgramFolder(u16 lang_id) : old_program_(g_strProgramFolder), old_windows_(g_strWindowsFolder) {
  std::filesystem::copy_file(QDLQL_SOURCE_DIR "/resources/QDLQLServer.xml", Native("QDLQLServer.xml"));
  g_strProgramFolder = Win();
  g_strWindowsFolder = Win();
  plat::SetSystemLangIdForTesting(lang_id);
}

// Puts both folders back but drops the language override altogether, so an outer ProgramFolder
// would lose its language when a nested one ends.
ProgramFolder::~ProgramFolder() {
  g_strProgramFolder = old_program_;
  g_strWindowsFolder = old_windows_;
  plat::SetSystemLangIdForTesting(std::nullopt);
}

std::string ProgramFolder::WriteLog(const std::string& relative, int kind,
                                    const std::vector<LogFileRecord>& records) const {
  const std::string native = Native(relative);
  std::filesystem::create_directories(std::filesystem::path(native).parent_path());
  std::unique_ptr<LogFileBase> file = MakeLogFile(kind);
  // ASSERT cannot be used in a function that returns a value, so a failed open is reported and the
  // calls go on.
  EXPECT_TRUE(file->Open(plat::ToWindowsPath(native), TRUE)) << native;
  for (const LogFileRecord& r : records) EXPECT_TRUE(file->AppendRecord(&r));
  file->Close();
  return native;
}

LogFileRecord Record(const char* user, const char* selected, const char* start, const char* end, u64 mask, u32 value1,
                     u32 value2, const char* target) {
  LogFileRecord r;
  // strncpy stops one short of each field's size and pads shorter texts with zeros, so a long text
  // is cut and cannot overrun its field.
  std::strncpy(r.userId, user, sizeof(r.userId) - 1);
  std::strncpy(r.selectedTime, selected, sizeof(r.selectedTime) - 1);
  std::strncpy(r.startTime, start, sizeof(r.startTime) - 1);
  std::strncpy(r.endTime, end, sizeof(r.endTime) - 1);
  std::strncpy(r.target, target, sizeof(r.target) - 1);
  r.cameraMask = mask;
  r.value1 = value1;
  r.value2 = value2;
  return r;
}

}  // namespace uitest
