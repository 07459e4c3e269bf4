// korvel-line in real time: the tool started as a program of its own, its
// ports opened through their links with plain POSIX calls and with the
// library's port layer, and its store read back. Each test makes its own
// folder for the links, the store and the tool's output; no test reaches a
// real device. Time limits are generous; nothing depends on the machine's
// speed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "modem/comm.h"
#include "platform/posix/monotonic.h"
#include "platform/serial.h"
#include "service/net/service_client.h"
#include "service/store/store.h"
#include "tests/posix/service/store_calls.h"
#include "wire/encode.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPatienceMs = 15000;

std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A login text as the library sends it, with its CRC.
std::string Login(const std::string &fields) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%x",
                static_cast<unsigned>(Crc32(reinterpret_cast<const uint8_t *>(fields.data()), fields.size())));
  return fields + " " + crc + "\n";
}

// A block as the library encodes it, for a block size of 128 and packing 1.
std::string Block(const std::string &data, const std::string &key) {
  std::vector<uint8_t> buffer(2 * 128 + 1);
  std::copy(data.begin(), data.end(), buffer.begin());
  size_t length = data.size();
  char keyBuffer[12] = {};
  key.copy(keyBuffer, sizeof keyBuffer - 1);
  if (PackBufferAlloc(128) != 0) return "";
  EncodeBlock(buffer.data(), &length, keyBuffer, 1);
  PackBufferFree();
  return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
}

// A figure of /proc/PID/status, in kB ("VmHWM", "VmRSS"), or -1.
long StatusKb(pid_t pid, const std::string &name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string field;
  long kb;
  while (in >> field) {
    if (field == name + ":" && in >> kb) return kb;
    in.ignore(1 << 16, '\n');
  }
  return -1;
}

class KorvelLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvel-line-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    link = dir / "com1";
    ready = dir / "ready";
    db = dir / "service.db";
  }

  void TearDown() override {
    if (fd >= 0) close(fd);
    if (pid > 0) Kill();
    fs::remove_all(dir);
  }

  // The tool ended at once, as a crash ends it.
  void Kill() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  // The tool with its output in files of the folder; answers once it is
  // ready, or false when it ended or did not get ready in time.
  bool Start(std::vector<std::string> args, bool usual = true) {
    if (usual)
      args.insert(args.begin(),
                  {"--link", "COM1=" + link.string(), "--ready-file", ready.string(), "--db", db.string()});
    pid = Spawn(args);
    uint64_t deadline = NowMs() + kPatienceMs;
    while (NowMs() < deadline) {
      if (fs::exists(ready)) return true;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }

  pid_t Spawn(const std::vector<std::string> &args) {
    pid_t child = fork();
    if (child == 0) {
      int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      if (!DropUser()) _exit(126);
      std::vector<char *> argv{const_cast<char *>(KORVEL_LINE)};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(KORVEL_LINE, argv.data());
      _exit(127);
    }
    return child;
  }

  // Runs as user, when one is set: setting it needs root.
  bool DropUser() {
    return !user || (setgroups(0, nullptr) == 0 && setgid(user->pw_gid) == 0 && setuid(user->pw_uid) == 0);
  }

  // fn in a child process of its own, as user; answers its exit status.
  int InChild(const std::function<int()> &fn) {
    pid_t child = fork();
    if (child == 0) _exit(DropUser() ? fn() : 126);
    int childStatus = 0;
    if (waitpid(child, &childStatus, 0) != child) return -1;
    return WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 128 + WTERMSIG(childStatus);
  }

  // The tool's exit status, or -1 if it is still running after the patience.
  int ExitStatus() {
    uint64_t deadline = NowMs() + kPatienceMs;
    while (pid > 0 && NowMs() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      usleep(10000);
    }
    if (pid > 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // A run of the tool to its end, such as its cards command: the exit status.
  int RunToEnd(const std::vector<std::string> &args) {
    pid = Spawn(args);
    return ExitStatus();
  }

  std::string Slave() {
    std::string text = ReadText(ready);
    return text.substr(0, text.find('\n'));
  }

  // Opens the port through its link, raw at speed, as a program would.
  int OpenPort(speed_t speed) {
    int port = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (port < 0) return -1;
    bool got = tcgetattr(port, &t) == 0;
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (!got || tcsetattr(port, TCSANOW, &t) != 0) {
      close(port);
      return -1;
    }
    return port;
  }

  // Writes text, then reads until what came contains wanted or ms passed;
  // answers everything read.
  static std::string Say(int port, const std::string &text, const std::string &wanted, int ms = kPatienceMs) {
    if (!text.empty() && write(port, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    std::string got;
    uint64_t deadline = NowMs() + ms;
    while ((wanted.empty() || got.find(wanted) == std::string::npos) && NowMs() < deadline) {
      pollfd p = {port, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[256];
      ssize_t n = read(port, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Waits until the tool's log holds count lines with text.
  bool WaitLog(const std::string &text, int count) {
    uint64_t deadline = NowMs() + kPatienceMs;
    while (NowMs() < deadline) {
      std::string log = ReadText(dir / "err");
      int seen = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++seen;
      if (seen >= count) return true;
      usleep(10000);
    }
    return false;
  }

  std::vector<service::StoredCall> StoredCalls() {
    std::vector<service::StoredCall> calls;
    std::string error;
    service::Store *store = service::OpenStore(db.string(), &error);
    EXPECT_NE(store, nullptr) << error;
    if (!store) return calls;
    EXPECT_EQ(service::LoadCalls(store, &calls), 0);
    service::CloseStore(store);
    return calls;
  }

  // The escape with its guard times of silence, then ATH.
  void HangUp(int port) {
    usleep(1100 * 1000);
    EXPECT_NE(Say(port, "+++", "OK").find("OK"), std::string::npos);
    EXPECT_NE(Say(port, "ATH\r", "OK").find("OK"), std::string::npos);
  }

  fs::path dir, link, ready, db;
  const passwd *user = nullptr;   // the tool and the programs of a test run as this user
  pid_t pid = -1;
  int status = 0;
  int fd = -1;
};

TEST_F(KorvelLineTest, ACallReachesTheServiceIsStoredAndTheToolEndsClean) {
  // A link left behind by an earlier run is replaced.
  fs::create_directory_symlink(dir / "gone", link);
  ASSERT_TRUE(Start({"--once", "--answer-after", "300", "--log"}));
  std::string slave = Slave();
  EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  EXPECT_EQ(fs::read_symlink(link).string(), slave);
  EXPECT_NE(ReadText(dir / "out").find("COM1 " + link.string() + " -> " + slave + "\n"), std::string::npos);

  fd = OpenPort(B19200);
  ASSERT_GE(fd, 0);
  EXPECT_NE(Say(fd, "ATE1V1Q0\r", "OK").find("ATE1V1Q0\r\r\nOK\r\n"), std::string::npos);
  EXPECT_NE(Say(fd, "ATDT5551234\r", "CONNECT").find("\r\nCONNECT 14400\r\n"), std::string::npos);
  EXPECT_NE(Say(fd, Login("081123!2#1024$(1.6)"), "Login OK #").find("Login OK #"), std::string::npos);
  HangUp(fd);
  close(fd);
  fd = -1;

  // Ended by itself once its port was closed after the call, leaving
  // nothing behind but the store.
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(ready));
  std::vector<service::StoredCall> calls = StoredCalls();
  ASSERT_EQ(calls.size(), 1u);
  const service::CallRecord &call = calls[0].record;
  EXPECT_EQ(call.customer, "081123");
  EXPECT_EQ(call.protocol, 2);
  EXPECT_EQ(call.blocksize, 1024);
  EXPECT_EQ(call.version, "1.6");
  EXPECT_EQ(call.outcome, service::Outcome::kPartial);
  EXPECT_FALSE(call.hungUp);
  EXPECT_NE(ReadText(dir / "out").find("COM1 call stored: partial, customer 081123"), std::string::npos);
  std::string log = ReadText(dir / "err");
  EXPECT_NE(log.find("COM1 > ATDT5551234"), std::string::npos) << log;
  EXPECT_NE(log.find("service: login of 081123, protocol 2, block size 1024, version 1.6 -> Login OK #"),
            std::string::npos)
      << log;
}

TEST_F(KorvelLineTest, AnswersOnlyAtTheSpeedsItKnowsAsTheTermiosSays) {
  ASSERT_TRUE(Start({"--speeds", "2400,4800"}));
  fd = OpenPort(B9600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Say(fd, "AT\r", "", 1000), "");   // not a character the modem could read

  // The same descriptor, set to another speed: the tool reads it anew.
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfsetispeed(&t, B2400);
  cfsetospeed(&t, B2400);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  EXPECT_EQ(Say(fd, "AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");
}

// --strict keeps the modem to its first command set: what a dialer's
// profile adds beyond it shows as ERROR.
TEST_F(KorvelLineTest, StrictAnswersErrorBeyondTheFirstCommandSet) {
  for (bool strict : {false, true}) {
    std::vector<std::string> args;
    if (strict) args.push_back("--strict");
    ASSERT_TRUE(Start(args));
    fd = OpenPort(B2400);
    ASSERT_GE(fd, 0);
    const char *wanted = strict ? "ERROR\r\n" : "OK\r\n";
    EXPECT_NE(Say(fd, "ATY0\\K5%E2\r", wanted).find(wanted), std::string::npos) << strict;
    EXPECT_NE(Say(fd, "ATE1Q0\r", "OK\r\n").find("OK"), std::string::npos) << strict;
    close(fd);
    fd = -1;
    Kill();
    fs::remove(ready);
    fs::remove(link);
  }
}

TEST_F(KorvelLineTest, DialsThePhoneBookAndStoresACallCutShortByTheEnd) {
  ASSERT_TRUE(Start({"--phone", "555-9876", "--busy", "5550000", "--no-answer", "5550001", "--connect-speed", "9600",
                     "--answer-after", "200"}));
  fd = OpenPort(B38400);
  ASSERT_GE(fd, 0);
  ASSERT_NE(Say(fd, "ATE0V1S7=1\r", "OK").find("OK"), std::string::npos);   // one second of carrier wait
  const struct {
    const char *dial, *result;
  } cases[] = {
      {"ATDT5550000\r", "\r\nBUSY\r\n"},
      {"ATDT5550001\r", "\r\nNO CARRIER\r\n"},
      {"ATDT5551234\r", "\r\nNO CARRIER\r\n"},   // the default number is not the service's here
      {"ATDT(555) 9876\r", "\r\nCONNECT 9600\r\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Say(fd, c.dial, c.result), c.result) << c.dial;

  // Ended in the middle of the call, the tool stores it as a line that broke.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  std::vector<service::StoredCall> calls = StoredCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].record.outcome, service::Outcome::kPartial);
  EXPECT_EQ(calls[0].record.customer, "");
}

// COM1 of the library's port layer on a link of the tool, COM2 to COM4 on
// paths that do not exist, for as long as it lives.
struct LibraryPorts {
  explicit LibraryPorts(const fs::path &link) {
    for (int i = 0; i < 4; ++i)
      if (const char *value = getenv(kNames[i])) saved[i] = value;
    UseSerial(nullptr);
    setenv(kNames[0], link.c_str(), 1);
    for (int i = 1; i < 4; ++i) setenv(kNames[i], "/nonexistent/korvel-test-port", 1);
  }
  ~LibraryPorts() {
    CommClose();
    for (int i = 0; i < 4; ++i) {
      if (saved[i])
        setenv(kNames[i], saved[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }
  static constexpr const char *kNames[4] = {"KORVEL_COM1", "KORVEL_COM2", "KORVEL_COM3", "KORVEL_COM4"};
  std::optional<std::string> saved[4];
};

TEST_F(KorvelLineTest, TheLibraryOpensThePortExclusivelyAgainAndAgain) {
  ASSERT_TRUE(Start({"--log"}));
  LibraryPorts ports(link);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(CommOpen("1", 2400, 'N', 8, 1), 0);
    // The tool holds no lock of its own, and the library's holds.
    int other = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {
      EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
      close(other);
    }
    EXPECT_EQ(CommWriteText("AT\r"), 3);
    std::string got;
    uint64_t deadline = NowMs() + kPatienceMs;
    while (got.find("OK\r\n") == std::string::npos && NowMs() < deadline) {
      if (CommInQueue() > 0)
        got += static_cast<char>(CommReadChar());
      else
        usleep(1000);
    }
    EXPECT_EQ(got, "AT\r\r\nOK\r\n") << ReadText(dir / "err");
    CommClose();
  }
}

TEST_F(KorvelLineTest, AnswersLeftUnreadAreGoneWithTheClose) {
  ASSERT_TRUE(Start({"--log"}));
  // Each step waits until the tool has seen it, so the close is not missed.
  fd = OpenPort(B2400);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitLog("COM1 opened", 1));
  ASSERT_EQ(write(fd, "ATE1V1Q0\r", 9), 9);
  ASSERT_TRUE(WaitLog("COM1 > ATE1V1Q0", 1));
  close(fd);
  ASSERT_TRUE(WaitLog("COM1 closed", 1));

  // The next program gets its own answers only.
  fd = OpenPort(B2400);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Say(fd, "AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");
}

TEST_F(KorvelLineTest, APortLeftInExclusiveUseGoesOnOnANewPty) {
  // Exclusive use keeps out all but root: run as a user without privileges.
  if (getuid() == 0) {
    user = getpwnam("nobody");
    if (!user) GTEST_SKIP() << "no user nobody to run as";
    // A build folder inside a private home is out of that user's reach.
    if (InChild([] { return access(KORVEL_LINE, X_OK) == 0 ? 0 : 1; }) != 0)
      GTEST_SKIP() << "user nobody cannot run " << KORVEL_LINE;
    fs::permissions(dir, fs::perms::all);
  }
  ASSERT_TRUE(Start({"--log"}));

  // A program that ends holding exclusive use, without releasing it: one
  // that keeps the port a moment, as programs do, and one whose whole use
  // falls while the tool cannot look (stopped here; a busy machine does the
  // same), so that it learns of the open only once the port is closed again.
  const struct {
    const char *name;
    bool unseen;
  } cases[] = {{"held a moment", false}, {"opened and closed unseen", true}};
  int closes = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unseen) {
      ASSERT_EQ(kill(pid, SIGSTOP), 0);
    }
    EXPECT_EQ(InChild([&] {
                int port = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                bool held = port >= 0 && ioctl(port, TIOCEXCL) == 0;
                if (!c.unseen) usleep(500000);
                return held ? 0 : 1;
              }),
              0);
    if (c.unseen) {
      ASSERT_EQ(kill(pid, SIGCONT), 0);
    }

    // The next program opens the port through the same link, once the tool
    // has put the new pty there, and the modem answers.
    EXPECT_EQ(InChild([&] {
                uint64_t deadline = NowMs() + kPatienceMs;
                int port;
                while ((port = OpenPort(B2400)) < 0 && NowMs() < deadline) usleep(10000);
                return port >= 0 && Say(port, "AT\r", "OK\r\n") == "AT\r\r\nOK\r\n" ? 0 : 1;
              }),
              0)
        << ReadText(dir / "err");
    EXPECT_EQ(fs::read_symlink(link).string(), Slave());
    EXPECT_NE(ReadText(dir / "out").find("COM1 " + link.string() + " -> " + Slave() + "\n"), std::string::npos);
    EXPECT_EQ(ReadText(dir / "err").find("COM1 opened and closed again") != std::string::npos, c.unseen);
    // Both programs' closes are through before the next case begins.
    closes += 2;
    ASSERT_TRUE(WaitLog("COM1 closed", closes)) << ReadText(dir / "err");
    EXPECT_TRUE(WaitLog("was left in exclusive use", closes / 2)) << ReadText(dir / "err");
  }
}

TEST_F(KorvelLineTest, CardsShowsCompleteCardsOnly) {
  service::CallRecord complete;
  complete.customer = "081777";
  complete.protocol = 2;
  complete.blocksize = 1024;
  complete.version = "1.6";
  complete.data = "Name: Ada Example\r\nProduct: KORVEL";
  complete.blocks = 1;
  complete.outcome = service::Outcome::kComplete;
  service::CallRecord partial = complete;
  partial.customer = "081888";
  partial.data = "half a card";
  partial.outcome = service::Outcome::kPartial;
  ASSERT_TRUE(StoreCalls({complete, partial}, db));

  ASSERT_EQ(RunToEnd({"cards", "--db", db.string()}), 0);
  std::string out = ReadText(dir / "out");
  EXPECT_NE(out.find("call 1: complete, customer 081777"), std::string::npos) << out;
  EXPECT_NE(out.find("call 2: partial, customer 081888"), std::string::npos) << out;
  EXPECT_NE(out.find("---\nName: Ada Example\r\nProduct: KORVEL\n--- end of the card ---\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("half a card"), std::string::npos) << out;   // partial data is never a card

  ASSERT_EQ(RunToEnd({"cards", "--db", db.string(), "2"}), 0);
  out = ReadText(dir / "out");
  EXPECT_NE(out.find("call 2: partial"), std::string::npos) << out;
  EXPECT_EQ(out.find("call 1"), std::string::npos) << out;

  EXPECT_EQ(RunToEnd({"cards", "--db", db.string(), "3"}), 1);
  EXPECT_EQ(RunToEnd({"cards", "--db", (dir / "none.db").string()}), 1);
  EXPECT_FALSE(fs::exists(dir / "none.db"));   // looking does not make a store
}

TEST_F(KorvelLineTest, CardsEscapesWhatIsNotPrintableAndHasItsOwnUsage) {
  service::CallRecord call;
  call.customer = "08\x1b[31m1";
  call.version = "1.6\a";
  call.data = "Name: Ren\xe9\r\nPath: C:\\KORVEL\r\nClear\x1b[2J screen\rover\tTab\x7f";
  call.blocks = 1;
  call.outcome = service::Outcome::kComplete;
  ASSERT_TRUE(StoreCalls({call}, db));

  ASSERT_EQ(RunToEnd({"cards", "--db", db.string()}), 0);
  std::string out = ReadText(dir / "out");
  EXPECT_NE(out.find("customer 08\\x1B[31m1, "), std::string::npos) << out;
  EXPECT_NE(out.find("version 1.6\\x07, "), std::string::npos) << out;
  EXPECT_NE(out.find("---\nName: Ren\\xE9\r\nPath: C:\\\\KORVEL\r\nClear\\x1B[2J screen\rover\tTab\\x7F\n--- end"),
            std::string::npos)
      << out;
  for (char c : out) EXPECT_TRUE(c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7F)) << int{c};

  const struct {
    std::vector<std::string> args;
    int status;
    const char *says;   // on stderr
  } cases[] = {
      {{"cards", "--bogus"}, 2, "korvel-line cards: --bogus: not an option or a call number"},
      {{"cards", "1", "2"}, 2, "korvel-line cards: 2: not an option or a call number"},
      {{"cards", "0"}, 2, "korvel-line cards: 0: not an option or a call number"},
      {{"cards", "--db"}, 2, "korvel-line cards: --db: the path is missing"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_EQ(RunToEnd(c.args), c.status);
    std::string err = ReadText(dir / "err");
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_NE(err.find("usage: korvel-line cards [--db PATH] [--list] [--json] [ID]\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("--link"), std::string::npos) << err;   // the cards command's usage alone
  }
  EXPECT_EQ(RunToEnd({"cards", "--help"}), 0);
  EXPECT_EQ(ReadText(dir / "out").rfind("usage: korvel-line cards", 0), 0u);
}

// The program's close drops DTR: under the factory &D2 a dial is abandoned
// and a call hung up, and the next program finds the modem on hook.
TEST_F(KorvelLineTest, ClosingThePortIsADtrDrop) {
  ASSERT_TRUE(Start({"--answer-after", "2000", "--log"}));
  const struct {
    const char *name;
    const char *waitFor;   // in the log, before the close
  } cases[] = {
      {"while dialling", "COM1 dialling 5551234"},
      {"in the call", "COM1 online"},
  };
  int round = 0, hungUp = 0;   // the port's opens so far, and the modem's returns on hook
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    fd = OpenPort(B19200);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitLog("COM1 opened", round));
    ASSERT_EQ(write(fd, "ATDT5551234\r", 12), 12);
    ASSERT_TRUE(WaitLog(c.waitFor, 1));
    close(fd);
    fd = -1;
    ASSERT_TRUE(WaitLog("COM1 closed", round));
    ASSERT_TRUE(WaitLog("COM1 on hook, command mode", ++hungUp));
    // Longer than the dial would have taken: a modem left dialling would
    // be online by now, with nobody there.
    usleep(2500 * 1000);
    fd = OpenPort(B19200);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Say(fd, "AT\r", "OK\r\n"), "AT\r\r\nOK\r\n") << ReadText(dir / "err");
    close(fd);
    fd = -1;
    ASSERT_TRUE(WaitLog("COM1 closed", round + 1));
    ++round;
  }
  // The call that was hung up was stored; the dial that was abandoned made none.
  ASSERT_TRUE(WaitLog("service: call ended, partial", 1));
  EXPECT_EQ(StoredCalls().size(), 1u);

  // And the next program's call goes through.
  fd = OpenPort(B19200);
  ASSERT_GE(fd, 0);
  EXPECT_NE(Say(fd, "ATDT5551234\r", "CONNECT 14400\r\n").find("CONNECT 14400"), std::string::npos);
}

// A phone book's numbers lead across the network, the built-in number's
// too when the book names it; a book with a wrong line does not start.
TEST_F(KorvelLineTest, APhoneBookLeadsNumbersAcrossTheNetwork) {
  const fs::path book = dir / "book";
  std::ofstream(book) << "# numbers of the service\n\n555-0000 127.0.0.1:1   # nobody listens\n"
                         "5551234 [::1]:1\n";
  std::ofstream(dir / "wrong") << "# fine\n5550000 127.0.0.1:1\n5550001 127.0.0.1\n";
  EXPECT_EQ(RunToEnd({"--link", "COM1=" + link.string(), "--phone-book", (dir / "wrong").string()}), 2);
  EXPECT_NE(ReadText(dir / "err").find((dir / "wrong").string() + ":3: not a line NUMBER HOST:PORT"), std::string::npos)
      << ReadText(dir / "err");

  ASSERT_TRUE(Start({"--phone-book", book.string(), "--answer-after", "300", "--log"}));
  fd = OpenPort(B19200);
  ASSERT_GE(fd, 0);
  for (const char *number : {"5550000", "5551234"}) {
    SCOPED_TRACE(number);
    EXPECT_NE(Say(fd, std::string("ATDT") + number + "\r", "NO CARRIER\r\n").find("NO CARRIER"), std::string::npos);
  }
  std::string log = ReadText(dir / "err");
  EXPECT_NE(log.find("COM1 dialling 5550000 (127.0.0.1:1)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("COM1 127.0.0.1:1: unreachable: "), std::string::npos) << log;
  EXPECT_NE(log.find("COM1 dialling 5551234 ([::1]:1)\n"), std::string::npos) << log;
}

// A TCP port beside a pty: one connection is the cable, its end a DTR drop
// that abandons a dial, and a second connection meanwhile is closed at once.
TEST_F(KorvelLineTest, ATcpPortIsACableOfOneConnection) {
  ASSERT_TRUE(Start({"--tcp", "COM2=127.0.0.1:0", "--answer-after", "2000", "--log"}));
  const std::string lines = ReadText(ready);   // the pty's slave, then the address
  std::string address = lines.substr(lines.find('\n') + 1);
  address.erase(address.find('\n'));
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << lines;
  const uint16_t port = static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
  EXPECT_NE(ReadText(dir / "out").find("COM2 127.0.0.1:0 -> " + address + "\n"), std::string::npos);

  fd = service::DialService("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitLog("COM2 opened", 1));
  EXPECT_EQ(Say(fd, "AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");   // heard at the modem's own speed

  int second = service::DialService("127.0.0.1", port);
  ASSERT_GE(second, 0);
  pollfd p = {second, POLLIN, 0};
  char byte;
  EXPECT_EQ(poll(&p, 1, kPatienceMs), 1);
  EXPECT_EQ(read(second, &byte, 1), 0);   // closed at once, and nothing said
  close(second);
  EXPECT_TRUE(WaitLog("COM2 refused a second connection", 1));
  EXPECT_EQ(Say(fd, "AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");   // the first goes on

  ASSERT_EQ(write(fd, "ATDT5551234\r", 12), 12);
  ASSERT_TRUE(WaitLog("COM2 dialling 5551234", 1));
  close(fd);
  fd = -1;
  ASSERT_TRUE(WaitLog("COM2 closed", 1));
  ASSERT_TRUE(WaitLog("COM2 on hook, command mode", 1));
  usleep(2500 * 1000);   // past the ring time: a modem left dialling would be online by now
  fd = service::DialService("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Say(fd, "AT\r", "OK\r\n"), "AT\r\r\nOK\r\n") << ReadText(dir / "err");
}

TEST_F(KorvelLineTest, ASecondRunRefusesALinkThatTheFirstServes) {
  ASSERT_TRUE(Start({}));
  const std::string slave = Slave();
  const pid_t first = pid;
  // The same path spelt another way is the same link.
  for (const fs::path &same : {link, dir / "." / "com1"}) {
    SCOPED_TRACE(same.string());
    EXPECT_EQ(RunToEnd({"--link", "COM2=" + same.string(), "--db", (dir / "second.db").string()}), 1);
    EXPECT_NE(ReadText(dir / "err").find(same.string() + " is served by another korvel-line"), std::string::npos)
        << ReadText(dir / "err");
  }
  pid = first;
  EXPECT_EQ(fs::read_symlink(link).string(), slave);
  fd = OpenPort(B2400);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Say(fd, "AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");

  // Once the first has ended, the path is free again.
  close(fd);
  fd = -1;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(ExitStatus(), 0);
  fs::remove(ready);
  EXPECT_TRUE(Start({}));
}

TEST_F(KorvelLineTest, RefusesWhatItCannotSetUpAndLeavesNoLink) {
  std::string com1 = "COM1=" + link.string();
  std::string file = (dir / "file").string();
  std::ofstream(file) << "keep";
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"--link", "COM0=" + link.string()}, 2},
      {{"--link", "COM257=" + link.string()}, 2},
      {{"--link", "COM1x=" + link.string()}, 2},
      {{"--link", "COM1"}, 2},
      {{"--link", com1, "--link", "COM1=" + file}, 2},
      {{"--link", com1, "--speeds", "2400,x"}, 2},
      {{"--link", com1, "--nak-block", "3"}, 2},
      {{"--link", com1, "--login-naks"}, 2},
      {{"--link", com1, "--bogus"}, 2},
      {{"--link", com1, "--tcp", "COM1=127.0.0.1:0"}, 2},   // a label twice
      {{"--tcp", "COM2=127.0.0.1"}, 2},
      {{"--link", com1, "--dial", "5551234=127.0.0.1"}, 2},
      {{"--link", com1, "--dial", "5551234=127.0.0.1:0"}, 2},
      {{"--link", com1, "--dial", "5551234=:5551"}, 2},
      {{"--link", com1, "--dial", "none=127.0.0.1:5551"}, 2},
      {{"--link", com1, "--phone-book", (dir / "no-book").string()}, 2},
      {{"--link", com1, "--link", "COM2=" + file, "--db", db.string()}, 1},   // not a symlink: kept
      {{"--link", com1, "--link", "COM2=" + (dir / "no" / "such").string(), "--db", db.string()}, 1},
  };
  for (const auto &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(RunToEnd(c.args), c.status);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(ReadText(file), "keep");
  }
}

// The card is in the store before its ACK leaves: a korvel-line killed
// after the last ACK, before the hang-up, still has the card complete.
TEST_F(KorvelLineTest, KilledAfterTheLastAckKeepsTheCard) {
  ASSERT_TRUE(Start({"--no-pacing", "--answer-after", "300"}));
  fd = OpenPort(B19200);
  ASSERT_GE(fd, 0);
  EXPECT_NE(Say(fd, "ATDT5551234\r", "CONNECT").find("CONNECT 14400"), std::string::npos);
  std::string fields = "0814711!2#128$(1.6)", login = Login(fields);
  std::string key = login.substr(fields.size() + 1, login.size() - fields.size() - 2);
  EXPECT_NE(Say(fd, login, "Login OK #").find("Login OK #"), std::string::npos);
  std::string card;
  for (int i = 0; i < 140; ++i) card += static_cast<char>('a' + i % 26);
  for (const std::string &data : {card.substr(0, 103), card.substr(103)})
    ASSERT_EQ(Say(fd, Block(data, key), "\x06"), "\x06");
  Kill();

  std::vector<service::StoredCall> calls = StoredCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].record.outcome, service::Outcome::kComplete);
  EXPECT_EQ(calls[0].record.customer, "0814711");
  EXPECT_EQ(calls[0].record.blocks, 2);
  std::string error, stored;
  service::Store *store = service::OpenStore(db.string(), &error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_EQ(service::LoadCard(store, calls[0].id, &stored), 0);
  service::CloseStore(store);
  EXPECT_EQ(stored, card);
}

// 8 MB of bare line feeds in one call: what the process holds stays within
// a small bound, and the call is stored once it ends.
TEST_F(KorvelLineTest, AFloodOfLineFeedsKeepsItsMemoryBounded) {
#ifdef __SANITIZE_ADDRESS__
  // Freed memory waits in the address sanitizer's quarantine, hundreds of
  // megabytes of it: the process's size then says nothing of what it holds.
  GTEST_SKIP() << "the address sanitizer keeps what is freed";
#endif
  ASSERT_TRUE(Start({"--no-pacing", "--answer-after", "300", "--max-card", "16777216", "--quiet"}));
  fd = OpenPort(B19200);
  ASSERT_GE(fd, 0);
  EXPECT_NE(Say(fd, "ATDT5551234\r", "CONNECT").find("CONNECT 14400"), std::string::npos);
  long before = StatusKb(pid, "VmHWM");
  ASSERT_GT(before, 0);
  const std::string feeds(64 * 1024, '\n');
  size_t sent = 0;
  uint64_t deadline = NowMs() + 20 * kPatienceMs;
  while (sent < 8 * 1024 * 1024 && NowMs() < deadline) {
    pollfd p = {fd, static_cast<short>(POLLIN | POLLOUT), 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];   // the NAKs, read so that none waits in the way
    if ((p.revents & POLLIN) && read(fd, buffer, sizeof buffer) < 0 && errno != EAGAIN) break;
    size_t at = sent % feeds.size();
    ssize_t n;
    if ((p.revents & POLLOUT) && (n = write(fd, feeds.data() + at, feeds.size() - at)) > 0)
      sent += static_cast<size_t>(n);
  }
  ASSERT_EQ(sent, 8u * 1024 * 1024);
  HangUp(fd);
  long after = StatusKb(pid, "VmHWM"), held = StatusKb(pid, "VmRSS");
  EXPECT_LT(after - before, 16 * 1024) << before << " kB at the start, " << after << " kB at most";
  EXPECT_LT(held - before, 16 * 1024) << held << " kB once the call ended";
  std::vector<service::StoredCall> calls = StoredCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].record.outcome, service::Outcome::kPartial);
  EXPECT_GT(calls[0].record.naks, 0);
}

// A call that sends more than a card's worth of bytes is ended, as
// korvel-service ends it, and stored.
TEST_F(KorvelLineTest, ACallOfMoreThanACardsWorthIsEnded) {
  ASSERT_TRUE(Start({"--no-pacing", "--answer-after", "300", "--max-card", "4096", "--log"}));
  fd = OpenPort(B19200);
  ASSERT_GE(fd, 0);
  EXPECT_NE(Say(fd, "ATDT5551234\r", "CONNECT").find("CONNECT 14400"), std::string::npos);
  EXPECT_NE(Say(fd, std::string(5000, 'x'), "NO CARRIER").find("\r\nNO CARRIER\r\n"), std::string::npos);
  ASSERT_TRUE(WaitLog("service: call ended, partial", 1));
  EXPECT_TRUE(WaitLog("more than a card's worth of bytes", 1));
  EXPECT_EQ(StoredCalls().size(), 1u);
}

}   // namespace
