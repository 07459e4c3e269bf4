// korvel-service run as the program itself, on what it must refuse before it
// serves or calls: a store that is another program's, left as it was, and a
// card that is no regular file, refused before any connection is made.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

#include "run_tool.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

class ServiceToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir);
  }
  int Run(const std::vector<std::string> &args) { return RunTool(args, dir, &out, &err); }

  fs::path dir;
  std::string out, err;
};

TEST_F(ServiceToolTest, AStoreWithAnotherProgramsCallsTableIsRefusedAtTheStartAndLeftAsItWas) {
  fs::path db = dir / "theirs.db";
  sqlite3 *handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle,
                         "CREATE TABLE calls (id INTEGER PRIMARY KEY, caller TEXT, minutes INTEGER);"
                         "INSERT INTO calls (caller, minutes) VALUES ('someone', 12);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);
  std::string before = ReadFileText(db.string());

  EXPECT_EQ(Run({KORVEL_SERVICE, "--listen", "127.0.0.1:0", "--db", db.string()}), 1);
  EXPECT_NE(err.find("korvel-service: the store " + db.string() + ": "), std::string::npos) << err;
  EXPECT_NE(err.find("table calls has the columns (id, caller, minutes)"), std::string::npos) << err;
  EXPECT_EQ(ReadFileText(db.string()), before);
  for (const char *beside : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(db.string() + beside)) << beside;
}

TEST_F(ServiceToolTest, OnlyARegularFileIsACardToCall) {
  // A service of the test's own, to see that nothing reaches it.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
  std::string to = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const struct {
    std::string card, says;
  } cases[] = {
      {dir.string(), "not a regular file"},
      {"/dev/null", "not a regular file"},
      {(dir / "none").string(), "No such file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.card);
    EXPECT_EQ(Run({KORVEL_SERVICE, "call", to, c.card}), 1);
    EXPECT_NE(err.find("korvel-service: " + c.card + ": " + c.says), std::string::npos) << err;
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  }
  close(listener);
}

}  // namespace
