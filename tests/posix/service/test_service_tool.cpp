// korvel-service run as the program itself: what it must refuse before it
// serves or calls (a store that is another program's, left as it was, and a
// card that is no regular file, refused before any connection is made); its
// config file, its test faults (the command line's alone), its reload on
// SIGHUP, its readiness told to a notify socket of the test's own, its ready
// file as `call` takes it, and every program's --version.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "service/net/service_server.h"
#include "service/store/store.h"
#include "tests/posix/service/run_tool.h"
#include "tests/posix/service/server_calls.h"
#include "tests/posix/tls_certs.h"
#include "tests/support.h"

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

// A listening socket of the test's own at 127.0.0.1, on any free port,
// which it answers in *port; -1 on failure.
int Listener(uint16_t *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(fd, 8) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
    *port = ntohs(address.sin_port);
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

TEST_F(ServiceToolTest, OnlyARegularFileIsACardToCall) {
  // A service of the test's own, to see that nothing reaches it.
  uint16_t port = 0;
  int listener = Listener(&port);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  std::string to = "127.0.0.1:" + std::to_string(port);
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

// A start whose plain, TLS or metrics port another program holds fails
// before it opens the store: no store file nor its folder is left, and a
// store in use there would be left to its own service.
TEST_F(ServiceToolTest, AStartThatCannotListenLeavesNoStoreBehind) {
  TlsCerts certs;
  std::string why;
  ASSERT_TRUE(MakeTlsCerts(dir.string(), &certs, &why)) << why;
  uint16_t port = 0;
  int holder = Listener(&port);
  ASSERT_GE(holder, 0) << std::strerror(errno);
  const std::string taken = "127.0.0.1:" + std::to_string(port);
  const struct {
    std::string what;
    std::vector<std::string> args;
  } cases[] = {
      {"plain", {"--listen", taken}},
      {"TLS", {"--listen", "127.0.0.1:0", "--tls-listen", taken, "--cert", certs.chain, "--key", certs.key}},
      {"metrics", {"--listen", "127.0.0.1:0", "--metrics", taken}},
  };
  const fs::path store = dir / "store";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {KORVEL_SERVICE, "--db", (store / "service.db").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), 1);
    EXPECT_NE(err.find("korvel-service: " + taken + ": Address already in use"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(store));
  }
  close(holder);
}

TEST_F(ServiceToolTest, AReadyFileThatCannotBeWrittenStopsTheStart) {
  const fs::path ready = dir / "none" / "ports";
  EXPECT_EQ(Run({KORVEL_SERVICE, "--listen", "127.0.0.1:0", "--db", (dir / "service.db").string(), "--ready-file",
                 ready.string()}),
            1);
  EXPECT_EQ(err, "korvel-service: the ready file " + ready.string() + ": No such file or directory\n");
}

// A self-signed certificate for localhost valid from `from` to `until`
// days from now, and its key, written as PEM; false when OpenSSL fails.
bool MakeCertValid(long from, long until, const fs::path &cert, const fs::path &key) {
  EVP_PKEY *pkey = EVP_EC_gen("P-256");
  X509 *x = X509_new();
  X509_NAME *name = x ? X509_get_subject_name(x) : nullptr;
  bool made = pkey && name && X509_set_version(x, 2) && ASN1_INTEGER_set(X509_get_serialNumber(x), 7) &&
              X509_gmtime_adj(X509_getm_notBefore(x), from * 86400) &&
              X509_gmtime_adj(X509_getm_notAfter(x), until * 86400) && X509_set_pubkey(x, pkey) &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("localhost"),
                                         -1, -1, 0) &&
              X509_set_issuer_name(x, name) && X509_sign(x, pkey, EVP_sha256()) > 0;
  FILE *c = made ? std::fopen(cert.c_str(), "w") : nullptr, *k = made ? std::fopen(key.c_str(), "w") : nullptr;
  made = c && k && PEM_write_X509(c, x) && PEM_write_PrivateKey(k, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  X509_free(x);
  EVP_PKEY_free(pkey);
  return made;
}

// --check says where each setting comes from, then opens what a start
// would (the store, the certificate and key, the ready file's folder) as
// the start would, and fails where the start would (exit status 1, its
// reason on stderr), making nothing: no store, no folder, no table. A
// certificate out of its dates is only warned of, as the start does.
TEST_F(ServiceToolTest, CheckOpensWhatTheStartWouldAndMakesNothing) {
  TlsCerts certs;
  std::string why;
  ASSERT_TRUE(MakeTlsCerts(dir.string(), &certs, &why)) << why;
  const fs::path expired = dir / "expired.pem", early = dir / "early.pem";
  ASSERT_TRUE(MakeCertValid(-30, -1, expired, dir / "expired.key"));
  ASSERT_TRUE(MakeCertValid(1, 30, early, dir / "early.key"));
  const fs::path made = dir / "made.db", theirs = dir / "theirs.db", newer = dir / "newer.db";
  std::string error;
  service::Store *store = service::OpenStore(made.string(), &error);
  ASSERT_NE(store, nullptr) << error;
  service::CloseStore(store);
  ASSERT_TRUE(SqlRun(theirs.string(), "CREATE TABLE calls (id INTEGER PRIMARY KEY, caller TEXT)"));
  fs::copy_file(made, newer);
  ASSERT_TRUE(SqlRun(newer.string(), "PRAGMA user_version = 99"));
  const fs::path notFolder = dir / "card.txt";
  WriteFileText(notFolder.string(), "a file, no folder\n");
  const std::string version = std::to_string(service::kSchemaVersion);

  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;   // on stdout for 0, else on stderr
  } cases[] = {
      {{"--db", (dir / "new" / "sub" / "service.db").string()},
       0,
       "the store " + (dir / "new" / "sub" / "service.db").string() + ": not there yet: a start makes it\n"},
      {{"--db", made.string()}, 0, "the store " + made.string() + ": tables of version " + version + "\n"},
      {{"--db", theirs.string()},
       1,
       "the store " + theirs.string() + ": not a store of the service: its table calls has the columns (id, caller)"},
      {{"--db", newer.string()}, 1, "the store " + newer.string() + ": its tables are of version 99, newer than"},
      {{"--db", (notFolder / "service.db").string()},
       1,
       "the store " + (notFolder / "service.db").string() + ": unable to open database file (" + notFolder.string() +
           ": Not a directory)\n"},
      {{"--db", made.string(), "--listen", "127.0.0.1:0", "--tls-listen", "127.0.0.1:0", "--cert", certs.chain, "--key",
        certs.key},
       0,
       "the certificate " + certs.chain + " with its key " + certs.key + ": loaded, valid until 20"},
      {{"--db", made.string(), "--tls-listen", "127.0.0.1:0", "--cert", certs.chain, "--key", certs.strangerKey},
       1,
       certs.strangerKey + ": not the key of the certificate in " + certs.chain},
      {{"--db", made.string(), "--tls-listen", "127.0.0.1:0", "--cert", (dir / "none.pem").string(), "--key",
        certs.key},
       1,
       (dir / "none.pem").string() + ": No such file or directory\n"},
      {{"--db", made.string(), "--tls-listen", "127.0.0.1:0", "--cert", expired.string(), "--key",
        (dir / "expired.key").string()},
       0,
       "the certificate " + expired.string() + " with its key " + (dir / "expired.key").string() +
           ": loaded; warning: the certificate expired on 20"},
      {{"--db", made.string(), "--tls-listen", "127.0.0.1:0", "--cert", early.string(), "--key",
        (dir / "early.key").string()},
       0,
       "the certificate " + early.string() + " with its key " + (dir / "early.key").string() +
           ": loaded; warning: the certificate is not valid before 20"},
      {{"--db", made.string(), "--ready-file", (dir / "none" / "ports").string()},
       1,
       "the ready file " + (dir / "none" / "ports").string() + ": No such file or directory\n"},
  };
  const std::string theirsBefore = ReadFileText(theirs.string());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {KORVEL_SERVICE, "--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), c.status) << err;
    EXPECT_NE((c.status == 0 ? out : err).find("korvel-service: " + c.says), std::string::npos) << out << err;
    EXPECT_EQ(out.find("the check passed") != std::string::npos, c.status == 0) << out;
  }
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_EQ(ReadFileText(theirs.string()), theirsBefore);
  for (const char *beside : {"-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(fs::exists(made.string() + beside)) << beside;
    EXPECT_FALSE(fs::exists(theirs.string() + beside)) << beside;
  }

  // Each setting and where it comes from, and the start's own verdict on
  // what --check refused.
  const std::string file = (dir / "service.conf").string();
  WriteFileText(file, "# the service\nlisten = 127.0.0.1:0\n\ndb = " + made.string() + "\n");
  ASSERT_EQ(Run({KORVEL_SERVICE, "--config", file, "--max-calls", "3", "--check"}), 0) << err;
  EXPECT_EQ(
      out.rfind("korvel-service: the config file " + file + "\n  listen       line 2\n  tls-listen   the default\n", 0),
      0u)
      << out;
  EXPECT_NE(out.find("\n  db           line 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  max-calls    the command line\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  quiet        the default\n"), std::string::npos) << out;
  EXPECT_EQ(err, "");
  for (const auto &c : cases) {
    if (c.status == 0) continue;
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {KORVEL_SERVICE, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), 1);
    EXPECT_NE(err.find("korvel-service: " + c.says), std::string::npos) << err;
  }
}

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::milliseconds(kWait);

// A plain connection to 127.0.0.1:port that the test holds; -1 on failure.
int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The port of a target "tcp:HOST:PORT" or "tls:HOST:PORT".
uint16_t PortOf(const std::string &target) {
  return static_cast<uint16_t>(std::atoi(target.substr(target.rfind(':') + 1).c_str()));
}

// Whether a connection is still open, nothing heard on it and no hang-up.
// Whether the service keeps the connection: what it said (its greeting) is
// passed over, its end is not.
bool StillOpen(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return true;
    char said[64];
    if (recv(fd, said, sizeof said, MSG_DONTWAIT) <= 0) return false;
  }
}

// A korvel-service running beside the test, with its config file, its
// ready file and a card to call it with; stopped when the test ends.
class RunningServiceTest : public ServiceToolTest {
 protected:
  void SetUp() override {
    ServiceToolTest::SetUp();
    ready = dir / "ready";
    config = dir / "service.conf";
    card = dir / "card.txt";
    db = dir / "service.db";
    WriteFileText(card.string(), "A card of the service's own tests\nits second line\n");
  }
  void TearDown() override {
    if (pid > 0) Stop();
  }

  // Starts the service with args; answers true once its ready file is
  // there, false when it ended before or took too long.
  bool Start(std::vector<std::string> args, const std::vector<std::string> &env = {}) {
    fs::remove(ready);
    args.insert(args.begin(), KORVEL_SERVICE);
    pid = StartTool(args, dir / "service.out", dir / "service.err", env);
    seen = 0;
    for (auto until = Clock::now() + kPatience; Clock::now() < until;) {
      if (fs::exists(ready)) return true;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The service stopped as systemd stops it, or by another signal; answers
  // its exit status.
  int Stop(int signal = SIGTERM) {
    kill(pid, signal);
    int rc = WaitTool(pid);
    pid = -1;
    return rc;
  }
  std::string Log() { return ReadFileText((dir / "service.err").string()); }
  // Waits until the service's stderr says text after what was seen so far.
  bool Logged(const std::string &text) {
    for (auto until = Clock::now() + kPatience; Clock::now() < until;) {
      size_t at = Log().find(text, seen);
      if (at != std::string::npos) {
        seen = at + text.size();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // SIGHUP, and the reload seen through to its end in the log.
  bool Reload(const std::string &says) {
    kill(pid, SIGHUP);
    return Logged(says);
  }
  std::vector<std::string> ReadyLines() {
    std::istringstream text(ReadFileText(ready.string()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // `korvel-service call` to target with the card: answers its exit status.
  int CallTo(const std::string &target, const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = {KORVEL_SERVICE, "call", target, card.string()};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }

  fs::path ready, config, card, db;
  pid_t pid = -1;
  size_t seen = 0;   // how much of the log Logged has passed
};

TEST_F(ServiceToolTest, EveryProgramTellsTheOneVersion) {
  std::vector<std::pair<std::string, std::string>> programs = {{KORVEL_SERVICE, "korvel-service"},
                                                               {KORVEL_LINE, "korvel-line"}};
  // The command line beside them, where this build made it.
  fs::path korvel = fs::path(KORVEL_LINE).parent_path() / "korvel";
  if (fs::exists(korvel)) programs.emplace_back(korvel.string(), "korvel");
  std::set<std::string> versions;
  for (const auto &[path, name] : programs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run({path, "--version"}), 0);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(out, match, std::regex(name + " ([0-9]+\\.[0-9]+(\\.[0-9]+)?)\n"))) << out;
    versions.insert(match[1]);
    EXPECT_EQ(err, "");
  }
  EXPECT_EQ(versions.size(), 1u);
}

// The options that the usage's lines of options name, --name without its
// dashes: the test faults from --test-faults to the next blank line, the
// other options in *others.
void UsageOptions(const std::string &usage, std::set<std::string> *others, std::set<std::string> *faults) {
  const std::regex option("--([a-z-]+)");
  std::istringstream lines(usage);
  std::set<std::string> *into = others;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) into = others;
    if (line.rfind("  --", 0) != 0) continue;
    if (line.rfind("  --test-faults", 0) == 0) into = faults;
    for (std::sregex_iterator i(line.begin(), line.end(), option), end; i != end; ++i) into->insert((*i)[1]);
  }
}

// Every setting the usage lists for serving, set in a config file: a good
// value taken, a wrong one refused with the file, the line, the name and
// what it takes. A range the message gives is the one taken: its ends are,
// one past them is not. The table must cover the usage, so no option is
// left out.
TEST_F(ServiceToolTest, EverySettingCanBeSetInTheConfigFile) {
  const std::string address = "HOST:PORT with a port from 0 to 65535";
  const struct {
    std::string name, good, wrong, says;
  } options[] = {
      {"listen", "127.0.0.1:0", "nowhere", "nowhere is not " + address},
      {"tls-listen", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:65536 is not " + address},
      {"cert", "chain.pem", "", "an empty value is not a path"},
      {"key", "server.key", "", "an empty value is not a path"},
      {"db", (dir / "service.db").string(), "", "an empty value is not a path or a connection string"},
      {"metrics", "127.0.0.1:0", "127.0.0.1", "127.0.0.1 is not " + address},
      {"ready-file", (dir / "ready").string(), "", "an empty value is not a path"},
      {"max-calls", "8", "0", "0 is not a number of calls from 1 to 100000"},
      {"idle", "1000", "soon", "soon is not a time in ms from 1 to 2147483647"},
      {"max-call", "60000", "-1", "-1 is not a time in ms from 1 to 9223372036854775807"},
      {"grace", "1000", "0", "0 is not a time in ms from 1 to 2147483647"},
      {"max-card", "4096", "4k", "4k is not a size in bytes from 1 to 9223372036854775807"},
      {"retain", "30", "0", "0 is not a number of days from 1 to 36500"},
      {"reuse-port", "yes", "perhaps", "perhaps is not yes or no"},
      {"quiet", "yes", "maybe", "maybe is not yes or no"},
  };
  ASSERT_EQ(Run({KORVEL_SERVICE, "--help"}), 0);
  std::set<std::string> listed, faults, tested;
  UsageOptions(out, &listed, &faults);
  // What is not a setting: the file itself, what ends at once, and call's pin.
  for (const char *other : {"config", "check", "version", "fingerprint"}) EXPECT_EQ(listed.erase(other), 1u) << other;
  for (const auto &o : options) tested.insert(o.name);
  EXPECT_EQ(listed, tested);

  TlsCerts certs;
  std::string why;
  ASSERT_TRUE(MakeTlsCerts(dir.string(), &certs, &why)) << why;
  const std::string file = (dir / "service.conf").string();
  for (auto o : options) {
    SCOPED_TRACE(o.name);
    // A store of the test's own; the TLS listener, its certificate and its
    // key go together. Each line once, the option's own last.
    const bool tls = o.name == "tls-listen" || o.name == "cert" || o.name == "key";
    std::string others;
    for (const auto &[name, value] : {std::pair{"db", (dir / "service.db").string()},
                                      {"tls-listen", "127.0.0.1:0"},
                                      {"cert", certs.chain},
                                      {"key", certs.key}})
      if (name != o.name && (name == std::string("db") || tls)) others += name + std::string(" = ") + value + "\n";
    if (o.name == "cert") o.good = certs.chain;
    if (o.name == "key") o.good = certs.key;
    auto check = [&](const std::string &value) {
      WriteFileText(file, "# a setting\n\n" + others + o.name + " = " + value + "\n");
      return Run({KORVEL_SERVICE, "--config", file, "--check"});
    };
    EXPECT_EQ(check(o.good), 0) << err;
    EXPECT_EQ(check(o.wrong), 2);
    const std::string at = file + ":" + std::to_string(3 + std::count(others.begin(), others.end(), '\n')) + ": ";
    EXPECT_EQ(err, "korvel-service: " + at + o.name + ": " + o.says + "\n");
    std::smatch range;
    if (!std::regex_search(o.says, range, std::regex("from ([0-9]+) to ([0-9]+)$"))) continue;
    const std::string takes = o.says.substr(o.says.find(" is not ") + 8), low = range[1], high = range[2];
    const std::string host = takes.rfind("HOST:PORT", 0) == 0 ? "127.0.0.1:" : "";   // a port's range
    for (const std::string &taken : {low, high}) EXPECT_EQ(check(host + taken), 0) << taken << ": " << err;
    for (const std::string &refused : {host + std::to_string(std::stoll(low) - 1), host + high + "0"}) {
      EXPECT_EQ(check(refused), 2) << refused;
      EXPECT_EQ(err, "korvel-service: " + at + o.name + ": " + refused + " is not " + takes + "\n");
    }
  }
}

// Every test fault the usage lists: refused on the command line without
// --test-faults, taken (a wrong value refused) after it wherever it stands,
// and refused in a config file even with --test-faults, as is the switch
// itself. The table must cover the usage, so no fault is left out.
TEST_F(ServiceToolTest, TestFaultsComeOnlyFromTheCommandLineAfterTestFaults) {
  const struct {
    std::string name, good, wrong;   // no values for a switch
  } faults[] = {
      {"login-naks", "1", "-1"},      {"nak-each-block", "1", "x"}, {"nak-block", "2:1", "2"},
      {"drop-after-block", "1", "0"}, {"garble", "0", "none"},      {"delay", "10", "600001"},
      {"packing", "2", "3"},          {"silent", "", ""},           {"silent-after-login", "", ""},
  };
  ASSERT_EQ(Run({KORVEL_SERVICE, "--help"}), 0);
  std::set<std::string> settings, listed, tested;
  UsageOptions(out, &settings, &listed);
  EXPECT_EQ(listed.erase("test-faults"), 1u);
  for (const auto &f : faults) tested.insert(f.name);
  EXPECT_EQ(listed, tested);

  const std::string file = (dir / "service.conf").string();
  for (const auto &f : faults) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> given = {"--" + f.name};
    if (!f.good.empty()) given.push_back(f.good);
    auto run = [&](std::vector<std::string> before, const std::vector<std::string> &after) {
      before.insert(before.begin(), KORVEL_SERVICE);
      before.insert(before.end(), given.begin(), given.end());
      before.insert(before.end(), after.begin(), after.end());
      return Run(before);
    };
    EXPECT_EQ(run({}, {"--check"}), 2);
    EXPECT_EQ(err, "korvel-service: --" + f.name + ": a test fault, taken only with --test-faults\n");
    EXPECT_EQ(run({"--test-faults"}, {"--check"}), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(run({}, {"--test-faults", "--check"}), 0) << err;
    if (!f.wrong.empty()) {
      EXPECT_EQ(Run({KORVEL_SERVICE, "--test-faults", "--" + f.name, f.wrong, "--check"}), 2);
      EXPECT_EQ(err, "korvel-service: --" + f.name + ": a wrong or missing value\n");
    }
    WriteFileText(file, "listen = 127.0.0.1:0\n" + f.name + " = " + (f.good.empty() ? "yes" : f.good) + "\n");
    for (bool testFaults : {false, true}) {
      std::vector<std::string> args = {KORVEL_SERVICE, "--config", file, "--check"};
      if (testFaults) args.push_back("--test-faults");
      EXPECT_EQ(Run(args), 2) << testFaults;
      EXPECT_EQ(err, "korvel-service: " + file + ":2: " + f.name +
                         ": a test fault, never taken from a config file (only on the command line, after "
                         "--test-faults)\n");
    }
  }
  WriteFileText(file, "test-faults = yes\n");
  EXPECT_EQ(Run({KORVEL_SERVICE, "--config", file, "--check"}), 2);
  EXPECT_EQ(err, "korvel-service: " + file +
                     ":1: test-faults: a test fault, never taken from a config file (only on the command line, "
                     "after --test-faults)\n");
}

// The line and the option named, and what it takes; a value shown only
// when it is plain and short, as a number is (a key pasted in is not).
TEST_F(ServiceToolTest, AConfigFileThatIsWrongStopsTheStartNamingTheLineAndWhatItTakes) {
  const std::string file = (dir / "service.conf").string();
  const struct {
    std::string text, says;
  } cases[] = {
      {"max-calls = 8\nbogus = 1\n", ":2: bogus: unknown option"},
      {"\n# limits\n  idle = soon  \n", ":3: idle: soon is not a time in ms from 1 to 2147483647"},
      {"listen = 4F1A secret\n", ":1: listen: the value is not HOST:PORT with a port from 0 to 65535"},
      {"max-calls = 8\n# more\nidle = 100\n max-calls=9\n", ":4: max-calls: given twice, on lines 1 and 4"},
      {"quiet = no\nquiet = yes\n", ":2: quiet: given twice, on lines 1 and 2"},
      {"listen 127.0.0.1:5551\n", ":1: not a line \"name = value\""},
      {"secret key stuff = 4F1A\n", ":1: not an option's name"},
      {"config = other.conf\n", ":1: config: unknown option"},
      {"help = yes\n", ":1: help: unknown option"},
      {"tls-listen = 127.0.0.1:0\n", "--tls-listen, --cert and --key go together"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    WriteFileText(file, c.text);
    EXPECT_EQ(Run({KORVEL_SERVICE, "--config", file, "--db", (dir / "none.db").string()}), 2);
    std::string says = c.says[0] == ':' ? file + c.says : c.says;
    EXPECT_EQ(err, "korvel-service: " + says + "\n");
    EXPECT_EQ(err.find("4F1A"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "none.db"));
  }
  EXPECT_EQ(Run({KORVEL_SERVICE, "--config", (dir / "none.conf").string()}), 2);
  EXPECT_EQ(err, "korvel-service: " + (dir / "none.conf").string() + ": No such file or directory\n");
  EXPECT_EQ(Run({KORVEL_SERVICE, "--config", dir.string()}), 2);
  EXPECT_EQ(err, "korvel-service: " + dir.string() + ": not a regular file\n");
  EXPECT_EQ(Run({KORVEL_SERVICE, "--config"}), 2);
  EXPECT_EQ(err, "korvel-service: --config: a wrong or missing value\n");
}

TEST_F(RunningServiceTest, TheFilesSettingsTakeEffectAndTheCommandLineWins) {
  WriteFileText(config.string(), "# the service of this test\nlisten = 127.0.0.1:0\ndb = " + db.string() +
                                     "\nready-file = " + ready.string() + "\nmax-calls = 1\nquiet = yes\n");
  ASSERT_TRUE(Start({"--config", config.string()})) << Log();
  auto lines = ReadyLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(fs::exists(db));
  int holder = Connect(PortOf(lines[0]));
  ASSERT_GE(holder, 0);
  EXPECT_EQ(CallTo(lines[0]), 3) << err;   // its one line is taken
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Log(), "");   // quiet
  close(holder);

  ASSERT_TRUE(Start({"--config", config.string(), "--max-calls", "2"})) << Log();
  lines = ReadyLines();
  ASSERT_EQ(lines.size(), 1u);
  holder = Connect(PortOf(lines[0]));
  ASSERT_GE(holder, 0);
  EXPECT_EQ(CallTo(lines[0]), 0) << err;
  close(holder);
}

// Without --config and --db the service reads the packaged config, at the
// start and at a reload; with --db it reads none.
TEST_F(RunningServiceTest, WithoutConfigOrDbTheServiceReadsThePackagedConfig) {
  const std::string installed = "KORVEL_SERVICE_CONFIG=" + config.string();
  WriteFileText(config.string(),
                "listen = 127.0.0.1:0\ndb = " + db.string() + "\nready-file = " + ready.string() + "\n");
  ASSERT_TRUE(Start({}, {installed})) << Log();
  EXPECT_TRUE(Logged("; store " + db.string() + "\n")) << Log();
  ASSERT_TRUE(Reload("korvel-service: reloaded " + config.string() + "; nothing changed\n")) << Log();
  EXPECT_EQ(CallTo(ReadyLines().at(0)), 0) << err;
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(SqlValue(db.string(), "SELECT count(*) FROM calls"), "1");

  WriteFileText(config.string(), "max-calls = 0\n");
  const fs::path other = dir / "other.db";
  ASSERT_TRUE(Start({"--listen", "127.0.0.1:0", "--db", other.string(), "--ready-file", ready.string()}, {installed}))
      << Log();
  EXPECT_TRUE(Logged("; store " + other.string() + "\n")) << Log();
  EXPECT_EQ(Stop(), 0);
  ASSERT_FALSE(Start({"--listen", "127.0.0.1:0", "--ready-file", ready.string()}, {installed}));
  EXPECT_EQ(Log(),
            "korvel-service: " + config.string() + ":1: max-calls: 0 is not a number of calls from 1 to 100000\n");
}

// call says what was taken, and takes --customer as korvel transmit does:
// the customer number, or the whole code with 081 before it.
TEST_F(RunningServiceTest, CallSaysWhatWasTakenAndTakesTheCustomerNumberOrTheWholeCode) {
  ASSERT_TRUE(Start({"--listen", "127.0.0.1:0", "--db", db.string(), "--ready-file", ready.string()})) << Log();
  const std::string target = ReadyLines().at(0);
  const struct {
    std::vector<std::string> given;
    std::string stored;
  } cases[] = {
      {{}, "0814711"},
      {{"--customer", "4242"}, "0814242"},
      {{"--customer", "0814243"}, "0814243"},
      {{"--customer", "0810815"}, "0810815"},
      {{"--customer", "A12 B"}, "081A12"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(CallTo(target, c.given), 0) << err;
    EXPECT_EQ(out,
              "korvel-service: call: taken by " + target + ": 50 bytes in 1 block from customer " + c.stored + "\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(SqlValue(db.string(), "SELECT customer FROM calls ORDER BY id DESC LIMIT 1"), c.stored);
  }
  WriteFileText(card.string(), std::string(200, 'x') + "\n");
  EXPECT_EQ(CallTo(target, {"--blocksize", "128"}), 0) << err;
  EXPECT_NE(out.find(": 201 bytes in 2 blocks from customer 0814711\n"), std::string::npos) << out;
}

TEST_F(RunningServiceTest, TheReadyFileHoldsTargetsThatCallTakesAsTheyAreThenTheMetricsAddress) {
  TlsCerts certs;
  std::string why;
  ASSERT_TRUE(MakeTlsCerts(dir.string(), &certs, &why)) << why;
  ASSERT_TRUE(Start({"--listen", "127.0.0.1:0", "--tls-listen", "127.0.0.1:0", "--cert", certs.chain, "--key",
                     certs.key, "--db", db.string(), "--metrics", "127.0.0.1:0", "--ready-file", ready.string()}))
      << Log();
  auto lines = ReadyLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("tcp:127\\.0\\.0\\.1:[1-9][0-9]*"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("tls:127\\.0\\.0\\.1:[1-9][0-9]*"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("metrics 127\\.0\\.0\\.1:[1-9][0-9]*"))) << lines[2];
  EXPECT_EQ(CallTo(lines[0]), 0) << err;
  EXPECT_EQ(CallTo(lines[1], {"--fingerprint", certs.fingerprint}), 0) << err;
  EXPECT_EQ(Stop(), 0);   // the calls' last writes are done by then
  EXPECT_EQ(SqlValue(db.string(), "SELECT count(*) FROM calls WHERE outcome = 'complete'"), "2");
}

// The start names every listener at the address it is bound to and the
// store; the stop says which signal ended the service, after the calls.
TEST_F(RunningServiceTest, TheLogNamesEveryListenerAtTheStartAndTheSignalAtTheStop) {
  TlsCerts certs;
  std::string why;
  ASSERT_TRUE(MakeTlsCerts(dir.string(), &certs, &why)) << why;
  const std::vector<std::string> tls = {"--tls-listen", "127.0.0.1:0", "--cert", certs.chain, "--key", certs.key};
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> listeners;   // what each line of the ready file is, in the log's words
    int signal;
    std::string stopped;
  } cases[] = {
      {{"--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:0"}, {"plain", "metrics"}, SIGINT, "SIGINT"},
      {tls, {"TLS"}, SIGTERM, "SIGTERM"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stopped);
    std::vector<std::string> args = {"--db", db.string(), "--ready-file", ready.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(Start(args)) << Log();
    auto lines = ReadyLines();
    ASSERT_EQ(lines.size(), c.listeners.size());
    std::string listening;
    for (size_t i = 0; i < lines.size(); ++i)
      listening += (i ? ", " : "") + lines[i].substr(lines[i].find_first_of(": ") + 1) + " (" + c.listeners[i] + ")";
    EXPECT_TRUE(Logged("korvel-service: listening on " + listening + "; store " + db.string() + "\n")) << Log();
    int holder = Connect(PortOf(lines[0]));
    EXPECT_EQ(Stop(c.signal), 0);
    close(holder);
    const std::string log = Log();
    const std::string last = "korvel-service: stopped (" + c.stopped + ")\n";
    EXPECT_TRUE(log.size() >= last.size() && log.compare(log.size() - last.size(), last.size(), last) == 0) << log;
  }
}

TEST(ReachableAddress, AWildcardIsTheLoopbackOfItsFamily) {
  const struct {
    std::string host, reach;
  } cases[] = {
      {"", "127.0.0.1:5551"},
      {"0.0.0.0", "127.0.0.1:5551"},
      {"::", "[::1]:5551"},
      {"127.0.0.1", "127.0.0.1:5551"},
      {"::1", "[::1]:5551"},
      {"localhost", "localhost:5551"},
      {"192.0.2.7", "192.0.2.7:5551"},
      {"2001:db8::7", "[2001:db8::7]:5551"},
  };
  for (const auto &c : cases) EXPECT_EQ(service::ReachableAddress(c.host, 5551), c.reach) << c.host;
}

TEST_F(RunningServiceTest, AReloadTakesANewLimitForTheNextCallAndKeepsTheCallsGoingOn) {
  const std::string base = "listen = 127.0.0.1:0\ndb = " + db.string() + "\n";
  WriteFileText(config.string(), base + "max-calls = 1\n");
  ASSERT_TRUE(Start({"--config", config.string(), "--ready-file", ready.string()})) << Log();
  const std::string target = ReadyLines().at(0);
  int holder = Connect(PortOf(target));
  ASSERT_GE(holder, 0);
  EXPECT_EQ(CallTo(target), 3) << err;

  // A file that is wrong changes nothing, not even its lines before the wrong one.
  WriteFileText(config.string(), base + "max-calls = 2\nidle = soon\n");
  ASSERT_TRUE(Reload("korvel-service: reload: " + config.string() +
                     ":4: idle: soon is not a time in ms from 1 to 2147483647; the settings stay as they were\n"))
      << Log();
  EXPECT_EQ(CallTo(target), 3) << err;
  WriteFileText(config.string(), base + "max-calls = 2\nmax-calls = 3\n");
  ASSERT_TRUE(Reload("korvel-service: reload: " + config.string() +
                     ":4: max-calls: given twice, on lines 3 and 4; the settings stay as they were\n"))
      << Log();
  EXPECT_EQ(CallTo(target), 3) << err;

  WriteFileText(config.string(), base + "max-calls = 2\n");
  ASSERT_TRUE(Reload("korvel-service: reloaded " + config.string() + "; changed: max-calls\n")) << Log();
  EXPECT_EQ(CallTo(target), 0) << err;
  EXPECT_TRUE(StillOpen(holder));

  // What needs a new start stays as it was; the rest is taken.
  WriteFileText(config.string(), "listen = 127.0.0.1:1\ndb = " + (dir / "other.db").string() + "\nmax-calls = 1\n");
  ASSERT_TRUE(
      Reload("korvel-service: reload: kept as they were (a new start changes them): the plain listener, "
             "the store\n"))
      << Log();
  ASSERT_TRUE(Logged("korvel-service: reloaded " + config.string() + "; changed: listen, db, max-calls\n")) << Log();
  EXPECT_EQ(CallTo(target), 3) << err;
  EXPECT_TRUE(StillOpen(holder));
  close(holder);
  EXPECT_EQ(CallTo(target), 0) << err;
  EXPECT_FALSE(fs::exists(dir / "other.db"));
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(SqlValue(db.string(), "SELECT count(*) FROM calls WHERE outcome = 'complete'"), "2");
}

// A service started with test faults says so, and which, even when quiet;
// its callers get what the faults say, and a reload keeps them.
TEST_F(RunningServiceTest, TestFaultsAreLoggedAtTheStartAndTaken) {
  WriteFileText(config.string(), "listen = 127.0.0.1:0\ndb = " + db.string() + "\n");
  ASSERT_TRUE(Start({"--config", config.string(), "--ready-file", ready.string(), "--test-faults", "--nak-block", "1:5",
                     "--delay", "10"}))
      << Log();
  EXPECT_TRUE(Logged("korvel-service: running with test faults: --nak-block 1:5 --delay 10\n")) << Log();
  const std::string target = ReadyLines().at(0);
  EXPECT_EQ(CallTo(target), 1);
  EXPECT_NE(err.find("text 1 refused five times"), std::string::npos) << err;
  ASSERT_TRUE(Reload("korvel-service: reloaded " + config.string() + "; nothing changed\n")) << Log();
  EXPECT_EQ(CallTo(target), 1);
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(SqlValue(db.string(), "SELECT count(*) FROM calls WHERE outcome = 'partial'"), "2");

  ASSERT_TRUE(Start({"--listen", "127.0.0.1:0", "--db", db.string(), "--ready-file", ready.string(), "--quiet",
                     "--nak-block", "1:5", "--test-faults"}))
      << Log();
  EXPECT_TRUE(Logged("korvel-service: running with test faults: --nak-block 1:5\n")) << Log();
  EXPECT_EQ(CallTo(ReadyLines().at(0)), 1);
  EXPECT_EQ(Stop(), 0);
  const std::string quiet = Log();
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), '\n'), 1) << quiet;   // nothing but the faults

  ASSERT_TRUE(Start({"--listen", "127.0.0.1:0", "--db", db.string(), "--ready-file", ready.string()})) << Log();
  EXPECT_EQ(CallTo(ReadyLines().at(0)), 0) << err;
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Log().find("test faults"), std::string::npos) << Log();
  EXPECT_EQ(SqlValue(db.string(), "SELECT count(*) FROM calls WHERE outcome = 'complete'"), "1");
}

// The SHA-256 of a PEM certificate as --fingerprint takes it.
std::string FingerprintOf(const std::string &pem) {
  std::string command = "openssl x509 -in '" + pem + "' -noout -fingerprint -sha256";
  FILE *said = popen(command.c_str(), "r");
  char line[256] = {};
  if (!said) return "";
  bool read = std::fgets(line, sizeof line, said) != nullptr;
  pclose(said);
  std::string text = read ? line : "";
  size_t equals = text.find('=');
  return equals == std::string::npos ? "" : text.substr(equals + 1, text.find_first_of("\r\n") - equals - 1);
}

TEST_F(RunningServiceTest, AReloadServesTheNewCertificateToNewCallersAndKeepsTheOldWhenTheNewFailsToLoad) {
  TlsCerts certs;
  std::string why;
  ASSERT_TRUE(MakeTlsCerts(dir.string(), &certs, &why)) << why;
  const std::string stranger = FingerprintOf(certs.strangerCert);
  ASSERT_EQ(stranger.size(), 95u) << stranger;
  // The files the service is given, renewed in place as an operator would.
  const fs::path cert = dir / "service.pem", key = dir / "service.key";
  fs::copy_file(certs.chain, cert);
  fs::copy_file(certs.key, key);
  WriteFileText(config.string(), "tls-listen = 127.0.0.1:0\ncert = " + cert.string() + "\nkey = " + key.string() +
                                     "\ndb = " + db.string() + "\n");
  ASSERT_TRUE(Start({"--config", config.string(), "--ready-file", ready.string()})) << Log();
  const std::string target = ReadyLines().at(0);
  EXPECT_EQ(CallTo(target, {"--fingerprint", certs.fingerprint}), 0) << err;

  fs::copy_file(certs.strangerCert, cert, fs::copy_options::overwrite_existing);
  fs::copy_file(certs.strangerKey, key, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(Reload("korvel-service: reloaded " + config.string() + "; nothing changed\n")) << Log();
  EXPECT_EQ(CallTo(target, {"--fingerprint", stranger}), 0) << err;
  EXPECT_EQ(CallTo(target, {"--fingerprint", certs.fingerprint}), 1) << err;

  // A certificate whose key is not the one beside it: the one served stays.
  fs::copy_file(certs.chain, cert, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(Reload("korvel-service: reload: kept the certificate and key as they were: " + key.string() +
                     ": not the key of the certificate in"))
      << Log();
  EXPECT_EQ(CallTo(target, {"--fingerprint", stranger}), 0) << err;
  const std::string secret = ReadFileText(certs.strangerKey);
  std::istringstream keyLines(secret);
  for (std::string line; std::getline(keyLines, line);) {
    if (line.rfind("-----", 0) == 0) continue;   // the armour, not the key
    EXPECT_EQ(Log().find(line), std::string::npos);
  }
}

// A certificate out of its dates is still served, with a warning, even when
// quiet: a caller that pins it takes it, one that checks the dates does not.
TEST_F(RunningServiceTest, ACertificateOutOfItsDatesIsServedToCallersThatPinIt) {
  const fs::path cert = dir / "expired.pem", key = dir / "expired.key";
  ASSERT_TRUE(MakeCertValid(-30, -1, cert, key));
  const std::string pin = FingerprintOf(cert.string());
  ASSERT_TRUE(Start({"--tls-listen", "127.0.0.1:0", "--cert", cert.string(), "--key", key.string(), "--db", db.string(),
                     "--ready-file", ready.string(), "--quiet"}))
      << Log();
  ASSERT_TRUE(Logged("korvel-service: warning: " + cert.string() + ": the certificate expired on 20")) << Log();
  EXPECT_TRUE(Logged("; only callers that pin it take it\n")) << Log();
  const std::string target = ReadyLines().at(0);
  EXPECT_EQ(CallTo(target, {"--fingerprint", pin}), 0) << err;
  EXPECT_NE(CallTo(target), 0);   // by the roots: no trust, and out of its dates
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(SqlValue(db.string(), "SELECT count(*) FROM calls WHERE outcome = 'complete'"), "1");
}

// A notify socket of the test's own: a path, or an abstract name ("@...").
class NotifySocket {
 public:
  explicit NotifySocket(const std::string &name) : name_(name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), size) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
    if (name_[0] != '@') unlink(name_.c_str());
  }
  bool Bound() const { return bound_; }
  // The next datagram; "" when none came in time.
  std::string Next() {
    pollfd p{fd_, POLLIN, 0};
    char buffer[512];
    if (poll(&p, 1, static_cast<int>(kWait)) <= 0) return "";
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(RunningServiceTest, ReadinessReloadsAndTheStopAreToldToTheNotifySocket) {
  const std::string names[] = {TempPath("notify"), "@korvel-notify-" + std::to_string(getpid())};
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    NotifySocket notify(name);
    ASSERT_TRUE(notify.Bound()) << std::strerror(errno);
    ASSERT_TRUE(Start({"--listen", "127.0.0.1:0", "--db", db.string(), "--ready-file", ready.string()},
                      {"NOTIFY_SOCKET=" + name}))
        << Log();
    EXPECT_EQ(notify.Next(), "READY=1");
    EXPECT_TRUE(fs::exists(ready));   // written before the service said it was ready
    kill(pid, SIGHUP);
    std::string reloading = notify.Next();
    EXPECT_TRUE(std::regex_match(reloading, std::regex("RELOADING=1\nMONOTONIC_USEC=[1-9][0-9]*"))) << reloading;
    EXPECT_EQ(notify.Next(), "READY=1");
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(notify.Next(), "STOPPING=1");
  }
}

// A reload names the settings whose values differ from those the service
// ran with, each alone and two at once, and never a value: the db string
// holds a password here. Each setting is changed and then put back, which
// names it again only where the service had taken it. The table must
// cover the usage, so that no setting is left out. The notify socket tells
// when a reload is done, also a quiet one.
TEST_F(RunningServiceTest, AReloadNamesTheSettingsThatChangedAndNoValue) {
  TlsCerts certs;
  std::string why;
  ASSERT_TRUE(MakeTlsCerts(dir.string(), &certs, &why)) << why;
  const fs::path certCopy = dir / "copy.pem", keyCopy = dir / "copy.key";
  fs::copy_file(certs.chain, certCopy);
  fs::copy_file(certs.key, keyCopy);
  const std::string secret = "Pw7SecretOfTheDb";
  const struct {
    std::string name, line;
    bool taken;   // by the running service, rather than kept for a new start
  } cases[] = {
      {"listen", "listen = 127.0.0.1:1", false},
      {"tls-listen", "tls-listen = 127.0.0.1:1", false},
      {"cert", "cert = " + certCopy.string(), true},
      {"key", "key = " + keyCopy.string(), true},
      {"db", "db = postgresql://korvel:" + secret + "@127.0.0.1:1/korvel", false},
      {"metrics", "metrics = 127.0.0.1:0", false},
      {"ready-file", "ready-file = " + (dir / "elsewhere").string(), false},
      {"max-calls", "max-calls = 3", true},
      {"idle", "idle = 1000", true},
      {"max-call", "max-call = 60000", true},
      {"grace", "grace = 1000", true},
      {"max-card", "max-card = 4096", true},
      {"retain", "retain = 30", true},
      {"reuse-port", "reuse-port = yes", false},
      {"quiet", "quiet = yes", true},
  };
  ASSERT_EQ(Run({KORVEL_SERVICE, "--help"}), 0);
  std::set<std::string> listed, faults, tested;
  UsageOptions(out, &listed, &faults);
  for (const char *other : {"config", "check", "version", "fingerprint"}) listed.erase(other);
  for (const auto &c : cases) tested.insert(c.name);
  EXPECT_EQ(listed, tested);

  // The start's settings, each option once: a case's line takes the place
  // of the start's line of its option.
  const std::vector<std::pair<std::string, std::string>> started = {
      {"listen", "127.0.0.1:0"}, {"tls-listen", "127.0.0.1:0"}, {"cert", certs.chain},
      {"key", certs.key},        {"db", db.string()},           {"ready-file", ready.string()}};
  auto with = [&started](const std::string &name, const std::string &line) {
    std::string text;
    for (const auto &[option, value] : started)
      if (option != name) text += option + " = " + value + "\n";
    return text + line;
  };
  const std::string base = with("", "");
  const std::string notifyName = TempPath("notify-changes");
  NotifySocket notify(notifyName);
  ASSERT_TRUE(notify.Bound()) << std::strerror(errno);
  WriteFileText(config.string(), base);
  ASSERT_TRUE(Start({"--config", config.string()}, {"NOTIFY_SOCKET=" + notifyName})) << Log();
  ASSERT_EQ(notify.Next(), "READY=1");
  auto reload = [&](const std::string &text) {
    WriteFileText(config.string(), text);
    kill(pid, SIGHUP);
    EXPECT_EQ(notify.Next().rfind("RELOADING=1\n", 0), 0u);
    EXPECT_EQ(notify.Next(), "READY=1");
  };
  const std::string reloaded = "korvel-service: reloaded " + config.string() + "; ";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reload(with(c.name, c.line + "\n"));
    if (c.name != "quiet") {
      EXPECT_TRUE(Logged(reloaded + "changed: " + c.name + "\n")) << Log();
    }
    reload(base);
    EXPECT_TRUE(Logged(reloaded + (c.taken ? "changed: " + c.name : "nothing changed") + "\n")) << Log();
  }
  reload(base + "max-calls = 3\ngrace = 1000\n");
  EXPECT_TRUE(Logged(reloaded + "changed: max-calls, grace\n")) << Log();
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Log().find(secret), std::string::npos) << Log();
}

}   // namespace
