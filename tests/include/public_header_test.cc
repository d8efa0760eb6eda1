// The public header as a host developer meets it: a host implementing the
// callbacks compiles with -std=c++11 -Wall -Wextra -Werror, also after other
// headers that bring their own BOOL, TRUE and FALSE, and C sees the exports;
// the loaded library tells the header's version and takes the host's log.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QDLQLServer.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// A host as its developer would write it: the account check, the notices and a
// log handler, against nothing but the public header.
constexpr const char* kHostSource = R"(
#include "QDLQLServer.h"
#include <string.h>

class Host : public IQCallBack_8500 {
 public:
  QDLQL_BOOL AcceptLink(const char* peer) override { return peer != nullptr ? QDLQL_TRUE : QDLQL_FALSE; }
  void OnLogin(const char*, const char*, QDLQL_BOOL) override {}
  uint16_t CheckAccount2(uint32_t code, UserBlock* user, uint32_t size) override {
    if (user == nullptr || size < sizeof(UserBlock) || (code != 11 && code != 3 && code != 5)) return 1;
    const bool match = strcmp(user->password, "pw") == 0;
    memset(user->password, 0, sizeof(user->password));
    if (!match) return 1;
    user->rights = code == 5 ? 0x0010 : 0x0100;
    return 0;
  }
};

static void OnLine(void*, int32_t, const char*) {}

int main() {
  Host host;
  QenLQSvr_SetLogHandler(&OnLine, &host);
  QDServer* server = QenLanPlaydexServer_Start2(&host, 0, 5552);
  QenLanPlaydexServer_Stop(&server);
  return QenLQSvr_GetVersion() / 10000 == QDLQL_VERSION_MAJOR ? 0 : 1;
}
)";

// Compiles `source` (written to a file) with the flags and answers the
// compiler's exit code; its messages go to *messages.
int Compile(const std::string& compiler, const std::string& source, const std::string& file_name,
            const std::vector<std::string>& flags, std::string* messages) {
  fixtures::TempDir dir;
  dir.WriteFile(file_name, source);
  std::vector<std::string> args = {compiler};
  args.insert(args.end(), flags.begin(), flags.end());
  args.insert(args.end(), {"-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-I", QDLQL_INCLUDE_DIR,
                           dir.Child(file_name)});
  const std::string output = dir.Child("compiler.txt");
  int code = -1;
  {
    fixtures::ChildProcess child(args, {}, output);
    code = child.Wait(120000);
  }
  *messages = fixtures::ReadTextFile(output);
  return code;
}

TEST(PublicHeaderTest, AHostCompilesAsCxx11BesideOtherHeadersOfBool) {
  struct Case {
    const char* name;
    const char* before;  // what other headers of the host declared first
    bool compiles;
  };
  const Case cases[] = {
      {"alone", "", true},
      {"BOOL, TRUE and FALSE as macros", "#define BOOL int\n#define TRUE (1 == 1)\n#define FALSE (1 == 0)\n", true},
      {"BOOL as a typedef of another type, with the opt-out",
       "typedef unsigned char BOOL;\n#define QDLQL_NO_BOOL\n", true},
      {"BOOL as the same typedef", "typedef int BOOL;\n", true},
      // Without the opt-out two BOOLs of different types clash: the harness
      // sees a failing compile.
      {"BOOL as a typedef of another type, without the opt-out", "typedef unsigned char BOOL;\n", false},
  };
  for (const Case& c : cases) {
    std::string messages;
    const int code = Compile(QDLQL_CXX_COMPILER, std::string(c.before) + kHostSource, "host.cc", {"-std=c++11"},
                             &messages);
    EXPECT_EQ(code == 0, c.compiles) << c.name << "\n" << messages;
  }
}

TEST(PublicHeaderTest, CSeesTheExports) {
  const std::string source =
      "#include \"QDLQLServer.h\"\n"
      "#include \"QDLQLClient.h\"\n"
      "int main(void) {\n"
      "  QDServer* server = QenLanPlaydexServer_Start2(0, 0, 5552);\n"
      "  QenLanPlaydexServer_Stop(&server);\n"
      "  return (int)QenLQSvr_GetVersion() == QDLQL_VERSION && QenLQSvr_SetLogLevel(QDLQL_LOG_INFO) == TRUE ? 0 : 1;\n"
      "}\n";
  std::string messages;
  EXPECT_EQ(Compile(QDLQL_C_COMPILER, source, "host.c", {"-std=c11", "-pedantic"}, &messages), 0) << messages;
}

// The library loaded as a host loads it: its version is the header's, its log
// lines reach a host's handler with their level, and bad levels are refused.
TEST(PublicHeaderTest, TheLoadedLibraryTellsItsVersionAndTakesTheHostsLog) {
  void* library = dlopen(QDLQL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto get_version = reinterpret_cast<uint32_t (*)()>(dlsym(library, "QenLQSvr_GetVersion"));
  const auto get_text = reinterpret_cast<const char* (*)()>(dlsym(library, "QenLQSvr_GetVersionString"));
  const auto set_handler = reinterpret_cast<void (*)(QenLQSvr_LogHandler, void*)>(dlsym(library, "QenLQSvr_SetLogHandler"));
  const auto set_level = reinterpret_cast<QDLQL_BOOL (*)(int32_t)>(dlsym(library, "QenLQSvr_SetLogLevel"));
  const auto log = reinterpret_cast<void (*)(int32_t, const char*)>(dlsym(library, "QenLQSvr_Log"));
  ASSERT_TRUE(get_version && get_text && set_handler && set_level && log);
  EXPECT_EQ(get_version(), static_cast<uint32_t>(QDLQL_VERSION));
  EXPECT_STREQ(get_text(), QDLQL_VERSION_STRING);

  std::vector<std::pair<int, std::string>> lines;
  set_handler(
      [](void* context, int32_t level, const char* line) {
        static_cast<std::vector<std::pair<int, std::string>>*>(context)->emplace_back(level, line);
      },
      &lines);
  EXPECT_EQ(set_level(QDLQL_LOG_NOTICE), QDLQL_TRUE);
  EXPECT_EQ(set_level(2), QDLQL_FALSE);
  EXPECT_EQ(set_level(8), QDLQL_FALSE);
  log(QDLQL_LOG_WARNING, "host line\nwith a break");
  log(QDLQL_LOG_INFO, "below the level");
  log(0, "counts as an error");
  log(QDLQL_LOG_ERROR, nullptr);
  set_handler(nullptr, nullptr);
  log(QDLQL_LOG_ERROR, "after the handler went");
  EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{{QDLQL_LOG_WARNING, "host line\\nwith a break"},
                                                             {QDLQL_LOG_ERROR, "counts as an error"}}));
  // The library stays loaded until the process ends: unloaded, it leaves its
  // process-long tables behind by design, which the leak checker would count.
}

}  // namespace
