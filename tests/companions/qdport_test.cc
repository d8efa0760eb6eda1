// Tests of QdPort.so: reserved ports from the environment setting and from the
// ini file beside the module.
#include "companions/QdPort/QdPort.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace {

// The tests ask IsQenPort about single ports after setting the list in QDLQL_RESERVED_PORTS or in
// an ini file. The variable is removed after each test, so that a list set in one test cannot
// answer for the next.
class PortTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("QDLQL_RESERVED_PORTS"); }
};

TEST_F(PortTest, ListFromTheEnvironment) {
  // Both separators, blanks and an empty last entry are mixed here. "x", 0, 70000 and the reversed
  // range 900-300 reserve nothing, and they do not spoil the good entries around them.
  setenv("QDLQL_RESERVED_PORTS", " 5552; 5560-5570 ,x, 0, 70000, 900-300,", 1);
  struct Case {
    u32 port;
    BOOL reserved;
  } cases[] = {{5552, 1}, {5553, 0}, {5560, 1}, {5565, 1}, {5570, 1}, {5571, 0},
               {0, 0},    {300, 0},  {900, 0},  {70000, 0}, {65536, 0}};
  for (const Case& c : cases) EXPECT_EQ(IsQenPort(c.port), c.reserved) << c.port;
}

TEST_F(PortTest, EmptySettingReservesNothing) {
  setenv("QDLQL_RESERVED_PORTS", "", 1);
  EXPECT_EQ(IsQenPort(5552), 0);
}

TEST_F(PortTest, IniBesideTheModule) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&IsQenPort), &info), 0);
  fixtures::TempDir dir;
  const std::string copy = dir.Child("QdPort.so");
  // The module is copied so that a second instance, loaded from the temporary directory, finds the
  // ini file next to itself.
  std::filesystem::copy_file(info.dli_fname, copy);
  dir.WriteFile("QdPort.ini", "; ports\n[ports]\n reserved = 6000-6001;7000\n[Other]\nReserved=8000\n");
  void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr);
  auto is_port = reinterpret_cast<BOOL (*)(u32)>(dlsym(module, "IsQenPort"));
  ASSERT_NE(is_port, nullptr);
  // The key is found despite its small letters and blanks, and 8000 stays free because it stands
  // under another section.
  EXPECT_EQ(is_port(6001), 1);
  EXPECT_EQ(is_port(7000), 1);
  EXPECT_EQ(is_port(8000), 0);
  dlclose(module);
}

}  // namespace
