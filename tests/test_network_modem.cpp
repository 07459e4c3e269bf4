// The network modem on the virtual clock: KORVELLIB.INI from a profile of
// the test's own, and a network whose connections lead to the simulation's
// registration service, refuse, say BUSY or never complete. The library
// registers through it as through a modem on a line; a port the file does
// not name, or no file at all, stays on the simulated line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvel.h"
#include "netmodem/book.h"
#include "netmodem/network_modem.h"
#include "platform/network.h"
#include "platform/profile.h"
#include "service/registration_service.h"
#include "status/messages.h"
#include "tests/sim_port.h"
#include "tests/support.h"
#include "tests/world.h"

namespace {

// ---------------------------------------------------------------------------
// The file's values.

TEST(NetworkModemBook, Entries) {
  struct Case {
    const char *text;
    bool ok, tls;
    const char *host;
    uint16_t port;
  } cases[] = {
      {"tls:registration.example.com:5551", true, true, "registration.example.com", 5551},
      {"tcp:127.0.0.1:5551", true, false, "127.0.0.1", 5551},
      {"tcp:[::1]:80", true, false, "::1", 80},
      {"udp:127.0.0.1:5551", false, false, "", 0},
      {"tls:host", false, false, "", 0},
      {"tls::5551", false, false, "", 0},
      {"tcp:host:0", false, false, "", 0},
      {"tcp:host:65536", false, false, "", 0},
      {"tcp:host:55x1", false, false, "", 0},
      {"tcp:a b:5551", false, false, "", 0},
      {"", false, false, "", 0},
  };
  for (const Case &c : cases) {
    netmodem::BookEntry entry;
    ASSERT_EQ(netmodem::ParseBookEntry(c.text, &entry), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(entry.tls, c.tls) << c.text;
    EXPECT_EQ(entry.host, c.host) << c.text;
    EXPECT_EQ(entry.port, c.port) << c.text;
  }
}

TEST(NetworkModemBook, Fingerprints) {
  const std::string hex = "4f1a00ff112233445566778899aabbccddeeff00112233445566778899aabbcc";
  std::string colons;
  for (size_t i = 0; i < hex.size(); i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
  std::string upper = colons;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    std::string text;
    netmodem::Fingerprint::Kind kind;
  } cases[] = {
      {"", netmodem::Fingerprint::kNone},
      {hex, netmodem::Fingerprint::kValid},
      {colons, netmodem::Fingerprint::kValid},
      {upper, netmodem::Fingerprint::kValid},
      {hex.substr(2), netmodem::Fingerprint::kInvalid},   // too short
      {hex + "00", netmodem::Fingerprint::kInvalid},      // too long
      {hex.substr(1), netmodem::Fingerprint::kInvalid},   // an odd digit
      {"zz" + hex.substr(2), netmodem::Fingerprint::kInvalid},
      {colons + ":", netmodem::Fingerprint::kInvalid},
      {"4f::1a" + hex.substr(4), netmodem::Fingerprint::kInvalid},
  };
  for (const Case &c : cases) {
    netmodem::Fingerprint print = netmodem::ParseFingerprint(c.text);
    EXPECT_EQ(print.kind, c.kind) << c.text;
    if (c.kind == netmodem::Fingerprint::kValid) {
      EXPECT_EQ(print.bytes[0], 0x4F) << c.text;
      EXPECT_EQ(print.bytes[31], 0xCC) << c.text;
    }
  }
}

// ---------------------------------------------------------------------------
// A KORVELLIB.INI on disk, read through the system's profile functions,
// which the test counts.

int profileReads = 0;
uint32_t CountedRead(const char *section, const char *key, const char *fallback, char *out, uint32_t size,
                     const char *file) {
  ++profileReads;
  return SystemProfile().ReadString(section, key, fallback, out, size, file);
}
int SystemWrite(const char *section, const char *key, const char *value, const char *file) {
  return SystemProfile().WriteString(section, key, value, file);
}
const ProfileSeam kCountedProfile = {SystemWrite, CountedRead};

class NetworkModemBookFile : public ::testing::Test {
 public:
  void SetUp() override { UseProfile(&kCountedProfile); }
  void TearDown() override { UseProfile(nullptr); }

  // The book with Port=port and the number 5551234 leading to target, as a
  // vendor ships it: written an hour ago, or just now.
  void Write(const char *port, const char *target, bool longAgo) {
    WriteFileText(file, std::string("[Network modem]\r\nPort=") + port + "\r\n5551234=" + target + "\r\n");
    if (longAgo)
      std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  std::string Target() {
    netmodem::BookEntry entry;
    if (!netmodem::BookLookUp(file, "5551234", &entry)) return "";
    return (entry.tls ? "tls:" : "tcp:") + entry.host + ":" + std::to_string(entry.port);
  }

  std::string file = TempPath("book-KORVELLIB.INI");
};

// A file written long ago is read once for each value until it changes:
// then the new values hold from the next look on, also for an edit that
// keeps the file's size.
TEST_F(NetworkModemBookFile, ValuesAreKeptUntilTheFileChanges) {
  Write("1", "tcp:127.0.0.1:5551", true);
  EXPECT_EQ(netmodem::BookPort(file), 1);
  EXPECT_EQ(Target(), "tcp:127.0.0.1:5551");
  int reads = profileReads;
  for (int look = 0; look < 3; ++look) {
    EXPECT_EQ(netmodem::BookPort(file), 1);
    EXPECT_EQ(Target(), "tcp:127.0.0.1:5551");
  }
  EXPECT_EQ(profileReads, reads) << "a look at a file that did not change reads it again";

  Write("2", "tcp:127.0.0.1:5552", false);
  EXPECT_EQ(netmodem::BookPort(file), 2);
  EXPECT_EQ(Target(), "tcp:127.0.0.1:5552");
  Write("3", "tcp:127.0.0.1:5553", true);
  EXPECT_EQ(netmodem::BookPort(file), 3);
  EXPECT_EQ(Target(), "tcp:127.0.0.1:5553");
  std::filesystem::remove(file);
  EXPECT_EQ(netmodem::BookPort(file), 0);
  EXPECT_EQ(Target(), "");
}

// A file written just now may be written again within the same step of the
// file system's clock, with the same size and the same stamp: it is read at
// every look until it has settled.
TEST_F(NetworkModemBookFile, AFileJustWrittenIsReadAtEveryLook) {
  Write("1", "tcp:127.0.0.1:5551", false);
  EXPECT_EQ(Target(), "tcp:127.0.0.1:5551");
  Write("1", "tcp:127.0.0.1:5552", false);
  EXPECT_EQ(Target(), "tcp:127.0.0.1:5552");
  int reads = profileReads;
  EXPECT_EQ(Target(), "tcp:127.0.0.1:5552");
  EXPECT_GT(profileReads, reads) << "a file just written was not read again";
}

// ---------------------------------------------------------------------------
// The test's KORVELLIB.INI: entries of the network modem's section.

std::map<std::string, std::string> ini;

uint32_t IniRead(const char *section, const char *key, const char *fallback, char *out, uint32_t size, const char *) {
  std::string value = fallback ? fallback : "";
  auto found = key ? ini.find(key) : ini.end();
  if (std::string(section) == netmodem::kBookSection && found != ini.end()) value = found->second;
  std::strncpy(out, value.c_str(), size - 1);
  out[size - 1] = '\0';
  return static_cast<uint32_t>(std::strlen(out));
}
int IniWrite(const char *, const char *, const char *, const char *) { return 0; }
const ProfileSeam kIni = {IniWrite, IniRead};

// ---------------------------------------------------------------------------
// The test's network. The port of a target says what it leads to.

enum : uint16_t {
  kServes = 5551,
  kRefuses = 5552,
  kSaysBusy = 5553,
  kNeverCompletes = 5554,
  kGreetsNone = 5555,    // a service that takes the call without READY
  kBusyLate = 5556,      // says BUSY a while after the connection opened
  kAcksUnasked = 5557,   // "Login OK #" and 16 ACKs for the login line, then nothing
  kFloods = 5558,        // bytes without end, faster than any port
  kUntrusted = 5559,     // TLS whose certificate is from no trusted authority
  kAtOnce = 5560,        // opens and says READY before the modem first looks
  kOtherName = 5561,     // TLS whose certificate is for another name
  kOutOfDate = 5562,     // TLS whose certificate has expired
};
constexpr uint32_t kBusyAfterMs = 300;
constexpr uint32_t kFloodPerMs = 100;                  // 100 KB a second: far more than a port at 38400 takes
constexpr uint32_t kReachMs = 40;                      // until a connection opens or fails
const uint8_t kPin[kFingerprintSize] = {0xAB, 0xCD};   // the service's certificate

struct FakeConnection : hayes::FarEndLink {
  uint16_t port = 0;
  bool pinFails = false;
  uint64_t readyAt = 0;
  NetState state = NetState::kReaching;
  NetFailure failure = NetFailure::kUnreachable;
  bool answered = false, hungUp = false, closed = false;
  uint64_t openedAt = 0;
  uint64_t flooded = 0;   // bytes of a flood handed over so far
  std::string heard;      // by a far end that is no service
  std::string toCaller;
  void Send(std::string_view bytes) override { toCaller.append(bytes); }
  void HangUp() override { hungUp = true; }
};

std::vector<std::unique_ptr<FakeConnection>> connections;
std::shared_ptr<service::RegistrationService> service;
std::function<void()> onConnect;   // what the world does when a connection starts

int OpenConnections() {
  return static_cast<int>(
      std::count_if(connections.begin(), connections.end(), [](const auto &c) { return !c->closed; }));
}

FakeConnection *Find(NetConnection handle) {
  if (handle < 0 || handle >= static_cast<NetConnection>(connections.size())) return nullptr;
  FakeConnection *c = connections[static_cast<size_t>(handle)].get();
  return c->closed ? nullptr : c;
}

void Tell(char *why, uint32_t size, const char *text) {
  std::strncpy(why, text, size - 1);
  why[size - 1] = '\0';
}

NetConnection FakeConnect(const NetTarget *target, char *, uint32_t) {
  auto c = std::make_unique<FakeConnection>();
  c->port = target->port;
  c->pinFails = target->tls && target->fingerprint && std::memcmp(target->fingerprint, kPin, sizeof kPin) != 0;
  c->readyAt = sim::Elapsed() + (c->port == kAtOnce ? 0 : kReachMs);
  connections.push_back(std::move(c));
  if (onConnect) onConnect();
  return static_cast<NetConnection>(connections.size() - 1);
}

// How the fake's TLS refuses a connection's certificate, if it does.
struct Refusal {
  uint16_t port;
  NetFailure failure;
  const char *why;
};
const Refusal *RefusalOf(const FakeConnection &c) {
  static const Refusal kNotPinned = {0, NetFailure::kNotPinned, "the certificate does not match the Fingerprint"};
  static const Refusal kRefusals[] = {
      {kUntrusted, NetFailure::kUntrusted, "the certificate: unable to get local issuer certificate"},
      {kOtherName, NetFailure::kOtherName, "the certificate: hostname mismatch"},
      {kOutOfDate, NetFailure::kOutOfDate, "the certificate: certificate has expired"},
  };
  if (c.pinFails) return &kNotPinned;
  for (const Refusal &r : kRefusals)
    if (r.port == c.port) return &r;
  return nullptr;
}

NetState FakePoll(NetConnection handle, char *why, uint32_t size) {
  FakeConnection *c = Find(handle);
  if (!c) return NetState::kFailed;
  uint64_t now = sim::Elapsed();
  if (c->state == NetState::kReaching && now >= c->readyAt && c->port != kNeverCompletes) {
    const Refusal *refusal = RefusalOf(*c);
    if (refusal) {
      c->state = NetState::kFailed;
      c->failure = refusal->failure;
      Tell(why, size, refusal->why);
    } else if (c->port == kRefuses) {
      c->state = NetState::kFailed;
      Tell(why, size, "Connection refused");
    } else if (c->port == kSaysBusy) {
      c->state = NetState::kOpen;
      c->toCaller = "BUSY";
      c->hungUp = true;
    } else if (c->port == kBusyLate || c->port == kAcksUnasked || c->port == kFloods) {
      c->state = NetState::kOpen;
    } else {
      c->state = NetState::kOpen;
      c->answered = true;
      if (c->port != kGreetsNone) c->toCaller = "READY";
      service->Answer(*c, now);
    }
    c->openedAt = now;
  }
  if (c->port == kBusyLate && c->state == NetState::kOpen && !c->hungUp && now >= c->openedAt + kBusyAfterMs) {
    c->toCaller = "BUSY";
    c->hungUp = true;
  }
  if (c->answered) service->Advance(now);
  return c->state;
}

int32_t FakeSend(NetConnection handle, const void *data, uint32_t length) {
  FakeConnection *c = Find(handle);
  if (!c || c->state != NetState::kOpen || c->hungUp) return -1;
  if (c->port == kAcksUnasked) {
    bool inFirstLine = c->heard.find('\n') == std::string::npos;
    c->heard.append(static_cast<const char *>(data), length);
    if (inFirstLine && c->heard.find('\n') != std::string::npos) c->toCaller += "Login OK #" + std::string(16, '\x06');
    return static_cast<int32_t>(length);
  }
  for (uint32_t i = 0; i < length; ++i) service->Receive(static_cast<const uint8_t *>(data)[i], sim::Elapsed());
  return static_cast<int32_t>(length);
}

int32_t FakeReceive(NetConnection handle, void *data, uint32_t size) {
  FakeConnection *c = Find(handle);
  if (!c || c->state != NetState::kOpen) return -1;
  if (c->answered && !c->hungUp) service->Advance(sim::Elapsed());
  // A flood: what its rate has made since the connection opened.
  if (c->port == kFloods) {
    uint64_t due = (sim::Elapsed() - c->openedAt + 1) * kFloodPerMs;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, due - c->flooded));
    std::memset(data, 'x', n);
    c->flooded += n;
    return static_cast<int32_t>(n);
  }
  if (c->toCaller.empty()) {
    if (!c->hungUp) return 0;
    c->state = NetState::kClosed;
    return -1;
  }
  uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(c->toCaller.size()));
  std::memcpy(data, c->toCaller.data(), n);
  c->toCaller.erase(0, n);
  return static_cast<int32_t>(n);
}

void FakeClose(NetConnection handle) {
  FakeConnection *c = Find(handle);
  if (!c) return;
  c->closed = true;
  if (c->answered && !c->hungUp) service->Ended(sim::Elapsed());
}

NetFailure FakeFailure(NetConnection handle) {
  FakeConnection *c = Find(handle);
  return c ? c->failure : NetFailure::kUnreachable;
}

const NetworkSeam kNetwork = {FakeConnect, FakePoll, FakeSend, FakeReceive, FakeClose, FakeFailure};

const char kPhone[] = "555-1234";

class NetworkModemTest : public ::testing::Test {
 public:
  void SetUp() override { Reset(); }

  // A world of its own for each case of a table, too.
  void Reset() {
    ini = {{"Port", "1"},
           {"5551234", "tcp:service.example:5551"},
           {"5550001", "tcp:127.0.0.1:5552"},
           {"5550002", "tcp:127.0.0.1:5553"},
           {"5550003", "tcp:127.0.0.1:5554"},
           {"5550004", "tls:service.example:5551"},
           {"5550005", "tcp:127.0.0.1:5555"},
           {"5550006", "tcp:127.0.0.1:5556"},
           {"5550007", "tcp:127.0.0.1:5557"},
           {"5550008", "tcp:127.0.0.1:5558"},
           {"5550009", "tls:127.0.0.1:5559"},
           {"5550010", "tcp:127.0.0.1:5560"},
           {"5550011", "tls:127.0.0.1:5561"},
           {"5550012", "tls:127.0.0.1:5562"}};
    connections.clear();
    onConnect = nullptr;
    service = std::make_shared<service::RegistrationService>();
    // COM2 is a modem on the simulated line that reaches the same service.
    modem = std::make_unique<hayes::HayesModem>();
    modem->PhoneBook()["5551234"] = hayes::Answer(service, 14400, 3000);
    sim::RemoveLine();
    sim::InstallLine({sim::Port::Absent(), sim::Port::With(*modem), sim::Port::Absent(), sim::Port::Absent()});
    UseSerial(&NetworkModemSerial(Serial()));
    UseProfile(&kIni);
    UseNetwork(&kNetwork);
    card = TempPath("netmodem-card.txt");
    WriteFileText(card, "Name: Mary Sample\nProduct: 1.0\n");
  }
  void TearDown() override {
    UseNetwork(nullptr);
    UseProfile(nullptr);
    onConnect = nullptr;
  }

  int32_t Transmit(const char *phone = kPhone, int32_t port = 1, int32_t dialtries = 1, int32_t dialwait = 30) {
    Korvel_InfoCodes(1);
    reports = Reports{};
    return Korvel_Transmit(0, nullptr, RecordCode, verbosity, card.c_str(), phone, "A12", dialtries, dialwait, port,
                           2400, 2, 1024, 0);
  }

  bool AnyCardStored() const { return !service->Cards().empty(); }
  int Count(intptr_t code) const {
    std::vector<intptr_t> all = world.Messages();
    return static_cast<int>(std::count(all.begin(), all.end(), code));
  }

  World world;
  std::unique_ptr<hayes::HayesModem> modem;
  std::string card;
  int32_t verbosity = 3;
};

TEST_F(NetworkModemTest, AWholeRegistration) {
  EXPECT_EQ(Transmit(), KORVEL_OK);
  ASSERT_EQ(service->Cards().size(), 1u);
  EXPECT_EQ(service->Cards()[0], ReadFileText(card));
  // Found on COM1 at the first speed, where no line has a modem.
  EXPECT_EQ(Count(kLookingForService), 1);
  EXPECT_EQ(Count(kFoundService), 1);
  EXPECT_TRUE(modem->Dials().empty());
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(OpenConnections(), 0);
}

// Without the file's port, or with another port named, COM1 has nothing
// behind it and the search finds the modem on the line's COM2, as always.
TEST_F(NetworkModemTest, OtherPortsStaySerial) {
  const std::map<std::string, std::string> files[] = {
      {},
      {{"5551234", "tcp:service.example:5551"}},
      {{"Port", "3"}, {"5551234", "tcp:service.example:5551"}},
      {{"Port", "one"}, {"5551234", "tcp:service.example:5551"}},
  };
  for (const auto &file : files) {
    Reset();
    ini = file;
    EXPECT_EQ(Transmit(), KORVEL_OK);
    EXPECT_EQ(service->Cards().size(), 1u);
    EXPECT_EQ(Count(kFoundModem), 1);
    EXPECT_FALSE(modem->Dials().empty());
    EXPECT_TRUE(connections.empty());
  }
}

// Each dial that comes to nothing fails the dialing, and the service has
// nothing; the connection, if one started, is closed by the end. The
// dialogue's details say why, before the failed connection: the book, the
// way to the service, or its certificate (a busy service is the modem's
// own answer). The same number dialled by hand shows the modem's answer.
TEST_F(NetworkModemTest, DialsThatFail) {
  struct Case {
    const char *name, *phone, *answer;
    std::map<std::string, std::string> more;
    size_t connections;
    intptr_t report;
  } cases[] = {
      {"a number not in the book", "5559999", "NO CARRIER", {}, 0, kNumberNotInBook},
      {"a refused connection", "5550001", "NO CARRIER", {}, 1, kServiceUnreachable},
      {"the service is busy", "5550002", "BUSY", {}, 1, 0},
      {"a certificate not the pinned one",
       "5550004",
       "NO CARRIER",
       {{"Fingerprint", std::string(64, '1')}},
       1,
       kCertificateNotPinned},
      {"a certificate of no trusted authority", "5550009", "NO CARRIER", {}, 1, kCertificateUntrusted},
      {"a certificate for another name", "5550011", "NO CARRIER", {}, 1, kCertificateOtherName},
      {"a certificate out of its dates", "5550012", "NO CARRIER", {}, 1, kCertificateOutOfDate},
      {"a fingerprint that is not one", "5550004", "NO CARRIER", {{"Fingerprint", "4F:1A"}}, 0, kNumberNotInBook},
  };
  const intptr_t reasons[] = {kNumberNotInBook,      kServiceUnreachable,   kCertificateNotPinned,
                              kCertificateUntrusted, kCertificateOtherName, kCertificateOutOfDate};
  for (const Case &c : cases) {
    Reset();
    for (const auto &[key, value] : c.more) ini[key] = value;
    EXPECT_EQ(Transmit(c.phone), KORVEL_DIAL_FAILED) << c.name;
    std::vector<intptr_t> said = world.Messages();
    for (intptr_t reason : reasons) EXPECT_EQ(Count(reason), reason == c.report ? 1 : 0) << c.name << ": " << reason;
    auto failed = std::find(said.begin(), said.end(), kCantConnect);
    ASSERT_NE(failed, said.end()) << c.name;
    if (c.report) {
      EXPECT_EQ(failed[-1], c.report) << c.name;
    }
    EXPECT_EQ(Count(kDialFailed), 0) << c.name;
    EXPECT_FALSE(AnyCardStored()) << c.name;
    EXPECT_EQ(connections.size(), c.connections) << c.name;
    EXPECT_EQ(OpenConnections(), 0) << c.name;
    // What the modem answered, straight through the port.
    PortHandle port = OpenAt("COM1", 2400);
    ASSERT_NE(port, kInvalidPort) << c.name;
    std::string answer = Say(port, std::string("ATDT") + c.phone + "\r", 1000);
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.name << ": " << answer;
    EXPECT_TRUE(Serial().Close(port));
    EXPECT_EQ(OpenConnections(), 0) << c.name;
  }
}

// What a registration tells its user at each level, in message-code mode:
// through the network modem the stages and results speak of the connection
// to the registration service; on a modem of the line, of the modem, as
// ever. A socket has no line speed to switch to.
TEST_F(NetworkModemTest, TheReportsOfEachLevel) {
  const struct {
    int32_t port, verbosity;
    std::vector<intptr_t> reports;
  } cases[] = {
      {1,
       1,
       {kConnectingToService, kLoggingIn, kTransmittingRegistration, kClosingConnection, kRegistrationSuccessful}},
      {1,
       2,
       {kLookingForService, kFoundService, kConnectingToService, kLoggingIn, kGotLoginVerification,
        kTransmittingRegistration, kTransmittingKorvel, kTransmissionSuccessful, kClosingConnection, kConnectionClosed,
        kRegistrationSuccessful}},
      {1,
       3,
       {kLookingForService, kFoundService, kConnectingToService, kLoggingIn, kWaitingForLoginVerification,
        kGotLoginVerification, kTransmittingRegistration, kTransmittingKorvel, kTransmissionSuccessful,
        kClosingConnection, kConnectionClosed, kRegistrationSuccessful}},
      {2, 1, {kDialingModem, kLoggingIn, kTransmittingRegistration, kHangingUp, kRegistrationSuccessful}},
      {2,
       3,
       {kLookingForModem, kFoundModem, kDialingModem, kSwitchingSpeed, kLoggingIn, kWaitingForLoginVerification,
        kGotLoginVerification, kTransmittingRegistration, kTransmittingKorvel, kTransmissionSuccessful, kHangingUp,
        kDtrHungUp, kRegistrationSuccessful}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("COM" + std::to_string(c.port) + " at verbosity " + std::to_string(c.verbosity));
    Reset();
    verbosity = c.verbosity;
    EXPECT_EQ(Transmit(kPhone, c.port), KORVEL_OK);
    EXPECT_EQ(world.Messages(), c.reports);
  }
}

// In text mode, with the placeholders filled in.
TEST_F(NetworkModemTest, TheTextsOfANoModemRegistration) {
  Korvel_InfoCodes(0);
  reports = Reports{};
  ASSERT_EQ(Korvel_Transmit(0, nullptr, RecordText, 2, card.c_str(), kPhone, "A12", 1, 30, 1, 2400, 2, 1024, 0),
            KORVEL_OK);
  const std::vector<std::string> texts(reports.texts.begin(), reports.texts.begin() + 3);
  EXPECT_EQ(texts, (std::vector<std::string>{"Looking for the registration service on COM1.",
                                             "COM1 leads to the registration service.",
                                             "Connecting to the registration service."}));
  EXPECT_EQ(reports.texts.end()[-2], "Closed the connection to the registration service.");
}

// The network modem has no hardware to let settle: its registration costs
// its connection's time and its round trips, where a modem of the line
// still has its pauses of a second after the open and the initialisation.
TEST_F(NetworkModemTest, TheNetworkModemSkipsTheModemsPauses) {
  uint64_t connectAt = 0;
  onConnect = [&] { connectAt = sim::Elapsed(); };
  uint64_t start = sim::Elapsed();
  EXPECT_EQ(Transmit(), KORVEL_OK);
  EXPECT_LT(connectAt - start, 10u) << "the dial";
  EXPECT_LE(sim::Elapsed() - start, kReachMs + 10) << "the whole registration, whose connection takes 40 ms";

  Reset();
  start = sim::Elapsed();
  EXPECT_EQ(Transmit(kPhone, 2), KORVEL_OK);
  ASSERT_EQ(modem->Dials().size(), 1u);
  EXPECT_GE(modem->Dials()[0].at - start, 2000u);
}

// A service whose READY is there by the modem's first look at the
// connection is answered then, not a greeting's wait later.
TEST_F(NetworkModemTest, AReadyHeardAtTheFirstLookIsTheAnswer) {
  uint64_t start = sim::Elapsed();
  EXPECT_EQ(Transmit("5550010"), KORVEL_OK);
  EXPECT_TRUE(AnyCardStored());
  EXPECT_LE(sim::Elapsed() - start, 10u);
}

// The right pin passes the fake's check, and a tls: entry then registers.
TEST_F(NetworkModemTest, APinnedCertificate) {
  std::string pin;
  for (uint8_t b : kPin) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    pin += pair;
  }
  ini["Fingerprint"] = pin;
  EXPECT_EQ(Transmit("5550004"), KORVEL_OK);
  EXPECT_TRUE(AnyCardStored());
}

// The host's dial wait ends a connection that never completes, long
// before the modem's S7 would.
TEST_F(NetworkModemTest, TheDialWaitBoundsAConnectionThatNeverCompletes) {
  uint64_t connectAt = 0;
  onConnect = [&] { connectAt = sim::Elapsed(); };
  EXPECT_EQ(Transmit("5550003", 1, 1, 10), KORVEL_DIAL_FAILED);
  EXPECT_FALSE(AnyCardStored());
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(OpenConnections(), 0);
  EXPECT_LT(sim::Elapsed() - connectAt, 20000u);
}

TEST_F(NetworkModemTest, AbortWhileReaching) {
  uint64_t abortAt = 0;
  onConnect = [&] {
    world.At(500, [&] {
      abortAt = sim::Elapsed();
      Korvel_Abort();
    });
  };
  EXPECT_EQ(Transmit("5550003"), KORVEL_ABORTED);
  ASSERT_NE(abortAt, 0u);
  EXPECT_LT(sim::Elapsed() - abortAt, 3000u);
  EXPECT_EQ(OpenConnections(), 0);
  EXPECT_FALSE(AnyCardStored());
}

TEST_F(NetworkModemTest, TheServiceHangsUpMidCard) {
  service->Faults().dropAfterBlock = 1;
  WriteFileText(card, std::string(3000, 'x'));
  EXPECT_NE(Transmit(), KORVEL_OK);
  EXPECT_FALSE(AnyCardStored());
  ASSERT_FALSE(service->Calls().empty());
  EXPECT_TRUE(service->Calls().back().hungUp);
  EXPECT_EQ(OpenConnections(), 0);
}

// Straight through the port: "+++" and ATH, or a DTR drop, end the call
// and close its connection at once.
TEST_F(NetworkModemTest, HangingUpClosesTheConnection) {
  for (bool byDtr : {false, true}) {
    Reset();
    PortHandle port = OpenAt("COM1", 9600);
    ASSERT_NE(port, kInvalidPort);
    EXPECT_NE(Say(port, "AT\r").find("OK"), std::string::npos);
    std::string answer = Say(port, "ATDT5551234\r", 500);
    EXPECT_NE(answer.find("CONNECT 38400"), std::string::npos) << answer;
    ASSERT_EQ(OpenConnections(), 1);
    if (byDtr) {
      SetDtrControl(port, DTR_CONTROL_DISABLE);
    } else {
      sim::Advance(1100);
      EXPECT_NE(Say(port, "+++", 1100).find("OK"), std::string::npos);
      EXPECT_EQ(OpenConnections(), 1);
      Say(port, "ATH\r");
    }
    EXPECT_EQ(OpenConnections(), 0) << byDtr;
    EXPECT_TRUE(Serial().Close(port));
  }
}

// A service that greets no caller, as one of release 1.6, is taken once
// it could have said BUSY and did not.
TEST_F(NetworkModemTest, AServiceThatGreetsNoCallerIsTakenAfterAWhile) {
  EXPECT_EQ(Transmit("5550005"), KORVEL_OK);
  EXPECT_TRUE(AnyCardStored());
}

// A BUSY that comes after the connection opened is still the dial's answer,
// so the dialing tries again as with a modem; straight through the port the
// modem says BUSY.
TEST_F(NetworkModemTest, ALateBusyIsBusyAtTheDial) {
  EXPECT_EQ(Transmit("5550006", 1, 2), KORVEL_DIAL_FAILED);
  EXPECT_EQ(connections.size(), 2u);
  EXPECT_EQ(OpenConnections(), 0);
  EXPECT_EQ(Count(kLoggingIn), 0);
  PortHandle port = OpenAt("COM1", 2400);
  ASSERT_NE(port, kInvalidPort);
  std::string answer = Say(port, "ATDT5550006\r", 100);
  for (int look = 0; look < 20 && answer.find("BUSY") == std::string::npos; ++look) {
    sim::Advance(100);
    answer += ReadAll(port);
  }
  EXPECT_NE(answer.find("BUSY"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("CONNECT"), std::string::npos) << answer;
  EXPECT_TRUE(Serial().Close(port));
}

// An answer only follows the block it answers: ACKs that came before the
// block was sent are thrown away, and the block, never answered, fails.
TEST_F(NetworkModemTest, AcksBeforeTheBlockAreNoAnswer) {
  EXPECT_EQ(Transmit("5550007"), KORVEL_SEND_FAILED);
  EXPECT_EQ(Count(kGotLoginVerification), 1);
}

// A service that floods the connection fills no more than the port's
// receive queue, however long nobody reads it.
TEST_F(NetworkModemTest, AFloodFillsNoMoreThanThePortsQueue) {
  PortHandle port = OpenAt("COM1", 9600);
  ASSERT_NE(port, kInvalidPort);
  EXPECT_NE(Say(port, "ATDT5550008\r", 1500).find("CONNECT"), std::string::npos);
  sim::Advance(5000);
  uint32_t queued = 0;
  ASSERT_TRUE(Serial().ClearError(port, &queued));
  EXPECT_EQ(queued, 1024u);
  EXPECT_TRUE(Serial().Close(port));
  EXPECT_EQ(OpenConnections(), 0);
}

// During a flood, an abort is answered within 100 ms wherever it comes: in
// the dial, the login's waits, the block's.
TEST_F(NetworkModemTest, AnAbortDuringAFloodIsAnsweredAtOnce) {
  for (uint32_t at : {10u, 500u, 1500u, 4000u, 12000u, 19500u}) {
    Reset();
    WriteFileText(card, std::string(3000, 'x'));
    uint64_t abortAt = 0;
    onConnect = [&] {
      world.At(at, [&] {
        abortAt = sim::Elapsed();
        Korvel_Abort();
      });
    };
    EXPECT_EQ(Transmit("5550008"), KORVEL_ABORTED) << at;
    ASSERT_NE(abortAt, 0u) << at;
    EXPECT_LE(sim::Elapsed() - abortAt, 100u) << at;
    EXPECT_EQ(OpenConnections(), 0) << at;
  }
}

}   // namespace
