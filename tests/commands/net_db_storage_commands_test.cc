// The storage-system query commands on their own: the list code of each server
// list selector against the peer's version, and the gates that send nothing.
// (Over real links they run in tests/tools/qdlql_storage_test.cc.)
#include <gtest/gtest.h>

#include "QDLQLServer.h"
#include "commands/net_command_table.h"
#include "commands/net_db_storage.h"

namespace {

TEST(NetDbStorageCommandsTest, ServerListCodeBySelectorAndVersion) {
  struct Case {
    u32 selector;
    i32 version;
    u32 code;
  };
  const Case cases[] = {
      {0, 32, 1}, {0, 60, 1}, {1, 49, 1}, {1, 50, 3}, {2, 52, 1}, {2, 53, 4},
      {3, 52, 1}, {3, 53, 5}, {4, 60, 0}, {0xFFFFFFFF, 60, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NvrServerListCode(c.selector, c.version), c.code) << c.selector << "/" << c.version;
}

TEST(NetDbStorageCommandsTest, NoLinkSendsNothingAndLeavesTheOutWordsNull) {
  int marker = 0;
  NetDbContext ctx{};
  ctx.link = reinterpret_cast<QDBasicClient*>(&marker);  // not a link of this process
  NetDbNvrHostParams host{};
  host.numbers = reinterpret_cast<u16*>(&marker);
  host.texts = reinterpret_cast<char*>(&marker);
  EXPECT_EQ(QenNetDB_Command2(NETDB_GET_NVR_HOST_INFO, &ctx, &host), 0u);
  EXPECT_EQ(host.numbers, nullptr);
  EXPECT_EQ(host.texts, nullptr);
  NetDbNvrCameraParams camera{};
  camera.texts = reinterpret_cast<char*>(&marker);
  EXPECT_EQ(QenNetDB_Command2(NETDB_GET_NVR_CAMERA_INFO, &ctx, &camera), 0u);
  EXPECT_EQ(camera.texts, nullptr);
  NetDbNvrServerParams servers{};
  servers.values = reinterpret_cast<u32*>(&marker);
  EXPECT_EQ(QenNetDB_Command2(NETDB_GET_NVR_SERVER_LIST, &ctx, &servers), 0u);
  EXPECT_EQ(servers.values, nullptr);
  for (i32 code : {NETDB_GET_NVR_HOST_INFO, NETDB_GET_NVR_CAMERA_INFO, NETDB_GET_NVR_SERVER_LIST}) {
    EXPECT_EQ(QenNetDB_Command2(code, &ctx, nullptr), 0u) << code;
    NetDbContext local{};
    EXPECT_EQ(QenNetDB_Command2(code, &local, &servers), 0u) << "no local side: " << code;
  }
}

}  // namespace
