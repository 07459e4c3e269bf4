// Whole registrations in simulation: the library against the Hayes modem
// emulator and the registration service, on the virtual clock. Each case
// looks at the answer, the reports, what went over the line and what the
// service made of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvel.h"
#include "modem/comm.h"
#include "modem/dial.h"
#include "modem/timers.h"
#include "service/registration_service.h"
#include "shared/flags.h"
#include "status/status.h"
#include "tests/support.h"
#include "tests/world.h"
#include "transmit/login.h"
#include "transmit/sender.h"
#include "wire/customer_code.h"
#include "wire/encode.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

using sim::Port;

const char kPhone[] = "5551234";

// The arguments of one Korvel_Transmit call, with the values of a typical host.
struct Call {
  std::string file;
  std::string phone = kPhone;
  std::string customer = "A12";
  int32_t verbosity = 1, dialtries = 3, dialwait = 30, port = 1, baud = 2400, protocol = 2, blocksize = 1024;
  uint32_t options = 0;
};

class TransmitTest : public ::testing::Test {
 public:
  void SetUp() override {
    service = std::make_shared<service::RegistrationService>();
    UseModem({});
    card = TempPath("card.txt");
    WriteFileText(card, "Name: Mary Sample\r\nProduct: 1.0\r\n");
  }

  // The modem on COM2, the service at kPhone; COM1 opens with nothing behind it.
  void UseModem(hayes::HayesConfig config, uint32_t connectSpeed = 14400) {
    sim::RemoveLine();
    modem = std::make_unique<hayes::HayesModem>(config);
    modem->PhoneBook()[kPhone] = hayes::Answer(service, connectSpeed, 3000);
    sim::InstallLine({Port::Unattached(), Port::With(*modem), Port::Absent(), Port::Absent()});
  }

  // Runs a transmission in message-code mode (the numbers are in reports.codes)
  // or in text mode (reports.texts).
  // A callback of the test's own is given message codes.
  int32_t Transmit(Call call = {}, bool codes = true, StatusCallback callback = nullptr) {
    if (call.file.empty()) call.file = card;
    if (callback) codes = true;
    Korvel_InfoCodes(codes ? 1 : 0);
    reports = Reports{};
    if (!callback) callback = codes ? RecordCode : RecordText;
    return Korvel_Transmit(0, nullptr, callback, call.verbosity, call.file.c_str(), call.phone.c_str(),
                           call.customer.c_str(), call.dialtries, call.dialwait, call.port, call.baud, call.protocol,
                           call.blocksize, call.options);
  }

  const service::CallRecord &LastCall() { return service->Calls().back(); }

  // The reports that came after the first report of code.
  std::vector<intptr_t> ReportsAfter(intptr_t code) const {
    std::vector<intptr_t> all = world.Messages(), after;
    auto at = std::find(all.begin(), all.end(), code);
    if (at != all.end()) after.assign(at + 1, all.end());
    return after;
  }

  // The library is at rest: no flag set, every slot free, the port closed.
  void ExpectAtRest() {
    EXPECT_EQ(BusyFlag, 0);
    EXPECT_EQ(AbortRequested, 0);
    EXPECT_EQ(AbortInEffect, 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(TimerStart(1), i);
    TimerResetAll();
    for (int com : {1, 2}) EXPECT_FALSE(sim::Line(com).IsOpen()) << com;
  }

  std::shared_ptr<service::RegistrationService> service;
  std::unique_ptr<hayes::HayesModem> modem;
  World world;
  std::string card;
};

TEST_F(TransmitTest, ARegistrationFromStartToEnd) {
  HeapProbe heap;
  Call call;
  call.verbosity = 2;
  EXPECT_EQ(Transmit(call), KORVEL_OK);
  // COM1 opens but stays silent at 2400 and 1200; the modem on COM2 answers at 2400.
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{104, 104, 104, 108, 107, 121, 127, 201, 213, 225, 303, 305, 401}));
  ASSERT_EQ(service->Calls().size(), 1u);
  EXPECT_EQ(LastCall().outcome, service::Outcome::kComplete);
  EXPECT_EQ(LastCall().data, "Name: Mary Sample\nProduct: 1.0\n");
  EXPECT_EQ(LastCall().customer, "081A12");
  EXPECT_EQ(LastCall().protocol, 2);
  EXPECT_EQ(LastCall().blocksize, 1024);
  EXPECT_EQ(LastCall().version, "1.6");
  // Over the line to the modem: the probe, the initialisation and the dialing;
  // the call ended by dropping DTR.
  EXPECT_EQ(modem->Commands(), (std::vector<std::string>{"ATE1V1Q0", "ATE1V1Q0X2M1", "ATDT5551234"}));
  EXPECT_EQ(modem->GetState(), hayes::HayesModem::State::kCommand);
  EXPECT_EQ(heap.Outstanding(), 0);
  ExpectAtRest();
  EXPECT_EQ(Transmit(), KORVEL_OK) << "and again";
}

TEST_F(TransmitTest, TheCardAsReadInTextMode) {
  struct Case {
    const char *name;
    std::string file, card;
    int blocks;   // acknowledged, the end block included
  } cases[] = {
      {"empty", "", "", 1},
      {"control-Z ends it",
       "before\x1a"
       "after",
       "before", 1},
      {"CR without LF stays", "a\rb\r\n", "a\rb\n", 1},
      {"exactly one full block", std::string(887, 'x'), std::string(887, 'x'), 2},
      {"one byte more", std::string(888, 'y'), std::string(888, 'y'), 2},
      {"CR LF across two reads", std::string(886, 'z') + "\r\nend", std::string(886, 'z') + "\nend", 2},
      // 2,890 bytes in the file, 2,590 once read: blocks of 887, 887 and
      // 816, every block but the last full.
      {"CR LF lines",
       [] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "line " + std::to_string(i) + "\r\n";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "line " + std::to_string(i) + "\n";
         return s;
       }(),
       3},
  };
  for (const Case &c : cases) {
    WriteFileText(card, c.file);
    EXPECT_EQ(Transmit(), KORVEL_OK) << c.name;
    EXPECT_EQ(LastCall().outcome, service::Outcome::kComplete) << c.name;
    EXPECT_EQ(LastCall().data, c.card) << c.name;
    EXPECT_EQ(LastCall().blocks, c.blocks) << c.name;
  }
}

TEST_F(TransmitTest, ArgumentsAreNormalised) {
  struct Case {
    int32_t protocol, blocksize;
    std::string customer;
    int32_t sentProtocol, sentBlocksize;
    std::string code;
    std::vector<intptr_t> protocolReports;
  } cases[] = {
      {1, 1024, "A12", 2, 1024, "081A12", {}},      {14, 100, "", 2, 128, "081NO_ID", {}},
      {5, 5000, "A12 B", 5, 2048, "081A12", {211}}, {12, 2048, "ABCDEFGHIJKLMN", 12, 2048, "081ABCDEFGHIJK", {207}},
      {10, 128, " B", 10, 128, "081", {203}},       {13, 512, "X", 13, 512, "081X", {209}},
  };
  for (const Case &c : cases) {
    Call call;
    call.protocol = c.protocol;
    call.blocksize = c.blocksize;
    call.customer = c.customer;
    call.verbosity = 3;
    EXPECT_EQ(Transmit(call), KORVEL_OK) << c.customer;
    EXPECT_EQ(LastCall().protocol, c.sentProtocol);
    EXPECT_EQ(LastCall().blocksize, c.sentBlocksize);
    EXPECT_EQ(LastCall().customer, c.code);
    // What the command lines send for the same --customer: the library's code.
    EXPECT_EQ(CustomerCode(c.customer.c_str()), c.code);
    std::vector<intptr_t> got;
    for (intptr_t m : world.Messages())
      if (m >= 203 && m <= 211) got.push_back(m);
    EXPECT_EQ(got, c.protocolReports) << c.protocol;
  }
}

// A command line's --customer: the customer number, or the whole code with
// the client code before it; a number that starts with 081 is given whole.
TEST(CustomerCode, TheNumberAloneAndTheWholeCodeAreTheSameCustomer) {
  const struct {
    const char *given, *number, *code;
  } cases[] = {
      {"4711", "4711", "0814711"},
      {"0814711", "4711", "0814711"},
      {"0810815", "0815", "0810815"},
      {"0815", "5", "0815"},
      {"081", "", "081NO_ID"},
      {"", "", "081NO_ID"},
      {"08", "08", "08108"},
      {"A12 B", "A12 B", "081A12"},
      {"081ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN", "081ABCDEFGHIJK"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(CustomerNumber(c.given), c.number) << c.given;
    EXPECT_EQ(CustomerCode(c.given), c.code) << c.given;
  }
}

TEST_F(TransmitTest, VerbosityIsKeptWithinZeroToFour) {
  Call call;
  call.verbosity = -3;
  EXPECT_EQ(Transmit(call), KORVEL_OK);
  EXPECT_TRUE(reports.codes.empty());
  call.verbosity = 9;
  EXPECT_EQ(Transmit(call), KORVEL_OK);
  int debugging = 0;
  for (intptr_t c : reports.codes) debugging += c == 0;
  EXPECT_GT(debugging, 0) << "level-4 reports arrive as 0";
}

TEST_F(TransmitTest, TheSearchStartsAtThePortAndSpeedGiven) {
  struct Case {
    int32_t port, baud;
    std::string first;   // the first report of the search
  } cases[] = {
      {0, 2400, "Looking for modem on COM1 at 2400 baud."}, {7, 19200, "Looking for modem on COM1 at 19200 baud."},
      {2, 2400, "Looking for modem on COM2 at 2400 baud."}, {1, 14400, "Looking for modem on COM1 at 2400 baud."},
      {1, 0, "Looking for modem on COM1 at 38400 baud."},
  };
  for (const Case &c : cases) {
    UseModem({});
    Call call;
    call.port = c.port;
    call.baud = c.baud;
    call.verbosity = 2;
    EXPECT_EQ(Transmit(call, false), KORVEL_OK) << c.port << " " << c.baud;
    ASSERT_FALSE(reports.texts.empty());
    EXPECT_EQ(reports.texts[0], c.first) << c.port << " " << c.baud;
  }
}

TEST_F(TransmitTest, WhatEachFailureAnswers) {
  struct Case {
    const char *name;
    std::function<void(TransmitTest &)> arrange;
    int32_t answer;
    std::vector<intptr_t> reports;   // at verbosity 1, and 2 where marked
  } cases[] = {
      {"no modem",
       [](TransmitTest &) {
         sim::RemoveLine();
         sim::InstallLine({Port::Unattached(), Port::Absent(), Port::Absent(), Port::Absent()});
       },
       KORVEL_NO_MODEM,
       {501}},
      {"busy every time",
       [](TransmitTest &t) { t.modem->PhoneBook()[kPhone] = hayes::Busy(); },
       KORVEL_DIAL_FAILED,
       {107, 107, 107}},
      {"the service never answers",
       [](TransmitTest &t) { t.service->Faults().silent = true; },
       KORVEL_LOGIN_FAILED,
       {107, 121}},
      {"the login and every block refused",
       [](TransmitTest &t) { t.service->Faults().loginNaks = 4; },
       KORVEL_SEND_FAILED,
       {107, 121, 201, 303, 507}},
      {"a block refused every time",
       [](TransmitTest &t) { t.service->Faults().nakEachBlock = service::kAlways; },
       KORVEL_SEND_FAILED,
       {107, 121, 201, 303, 507}},
      {"the service falls silent",
       [](TransmitTest &t) { t.service->Faults().silentAfterLogin = true; },
       KORVEL_SEND_FAILED,
       {107, 121, 201, 303, 507}},
      {"the phone stays off the hook",
       [](TransmitTest &t) { t.UseModem({.ignoreDtr = true, .ignoreEscape = true}); },
       KORVEL_NOT_HUNG_UP,
       {107, 121, 201, 303}},
  };
  for (const Case &c : cases) {
    service = std::make_shared<service::RegistrationService>();
    UseModem({});
    c.arrange(*this);
    HeapProbe heap;
    EXPECT_EQ(Transmit(), c.answer) << c.name;
    EXPECT_EQ(world.Messages(), c.reports) << c.name;
    EXPECT_EQ(heap.Outstanding(), 0) << c.name;
    ExpectAtRest();
    for (const service::CallRecord &r : service->Calls()) EXPECT_NE(r.outcome, service::Outcome::kComplete) << c.name;
  }
  // After any failure the next transmission runs normally.
  service = std::make_shared<service::RegistrationService>();
  UseModem({});
  EXPECT_EQ(Transmit(), KORVEL_OK);
}

TEST_F(TransmitTest, AMissingCardFileOpensNothing) {
  Call call;
  call.file = TempPath("no-such-card.txt");
  EXPECT_EQ(Transmit(call), KORVEL_NO_FILE);
  EXPECT_TRUE(reports.codes.empty());
  for (int com = 1; com <= 2; ++com) EXPECT_TRUE(sim::Line(com).Record().empty());
  ExpectAtRest();
}

// Paths that name something other than a regular file: a folder, and what
// would block the open or never end.
std::vector<std::string> NoCards() {
  std::vector<std::string> paths = {TempPath("a-folder")};
  std::filesystem::create_directories(paths[0]);
#if defined(_WIN32)
  // A pipe of the test's own, a fresh instance waiting for its reader each
  // time; it lasts as long as the test program. Its reader would wait forever.
  std::string pipe = "\\\\.\\pipe\\korvel-card-" + std::to_string(GetCurrentProcessId());
  if (CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 512, 512, 0,
                       nullptr) == INVALID_HANDLE_VALUE)
    ADD_FAILURE() << "CreateNamedPipe " << pipe;
  paths.insert(paths.end(), {"NUL", "CON", pipe});
#else
  std::string fifo = TempPath("a-fifo");
  if (mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << fifo;
  paths.insert(paths.end(), {fifo, "/dev/zero"});
#endif
  return paths;
}

TEST_F(TransmitTest, OnlyARegularFileIsACard) {
  for (const std::string &path : NoCards()) {
    HeapProbe heap;
    Call call;
    call.file = path;
    EXPECT_EQ(Transmit(call), KORVEL_NO_FILE) << path;
    for (const service::CallRecord &r : service->Calls()) EXPECT_NE(r.outcome, service::Outcome::kComplete) << path;
    EXPECT_EQ(heap.Outstanding(), 0) << path;
    ExpectAtRest();
  }
}

// The sender looks again when it opens the card: here the card becomes a
// folder or a FIFO while the modem dials.
TEST_F(TransmitTest, ACardReplacedAfterTheCheckFailsTheSending) {
  std::vector<std::function<void(const std::string &)>> replacements = {
    [](const std::string &path) { std::filesystem::create_directory(path); },
#if !defined(_WIN32)
    [](const std::string &path) { mkfifo(path.c_str(), 0600); },
#endif
  };
  int n = 0;
  for (auto &replace : replacements) {
    service = std::make_shared<service::RegistrationService>();
    UseModem({});
    std::string path = TempPath("replaced-" + std::to_string(++n) + ".txt");
    WriteFileText(path, "Name: Mary Sample\r\n");
    world.At(7000, [&] {
      std::filesystem::remove(path);
      replace(path);
    });
    Call call;
    call.file = path;
    EXPECT_EQ(Transmit(call), KORVEL_NO_FILE);
    EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{107, 121, 201, 303, 507}));
    ExpectAtRest();
  }
}

TEST_F(TransmitTest, ACallDuringATransmissionAnswers102AndTheFirstGoesOn) {
  int32_t nested = -1;
  world.At(8000, [&] { nested = Korvel_Transmit(0, nullptr, nullptr, 0, "x", "1", "", 1, 1, 1, 2400, 2, 128, 0); });
  EXPECT_EQ(Transmit(), KORVEL_OK);
  EXPECT_EQ(nested, KORVEL_BUSY);
}

TEST_F(TransmitTest, AbortDuringTheDialing) {
  HeapProbe heap;
  Call call;
  world.At(7000, [] {
    Korvel_Abort();
    Korvel_Abort();   // changes nothing
  });
  EXPECT_EQ(Transmit(call), KORVEL_ABORTED);
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{107, 503}));
  EXPECT_EQ(heap.Outstanding(), 0);
  ExpectAtRest();
  EXPECT_TRUE(service->Calls().empty() || service->Calls().back().outcome != service::Outcome::kComplete);
}

TEST_F(TransmitTest, AbortWhileTheBlocksGo) {
  WriteFileText(card, std::string(20000, 'r'));
  service->Faults().delay = 2000;
  bool aborted = false;
  world.At(40000, [&] {
    aborted = true;
    Korvel_Abort();
  });
  EXPECT_EQ(Transmit(), KORVEL_ABORTED);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(world.Messages().back(), 503);
  ExpectAtRest();
  ASSERT_FALSE(service->Calls().empty());
  EXPECT_EQ(service->Calls().back().outcome, service::Outcome::kPartial);
}

// The host's Abort button, pressed as the given reports arrive.
std::vector<intptr_t> abortOn;
void KORVEL_STDCALL AbortOnReports(intptr_t report) {
  RecordCode(report);
  for (intptr_t code : abortOn)
    if (report == code) Korvel_Abort();
}

// Once the card went out, an abort changes nothing: the phone is hung up in
// full and the card stays registered.
TEST_F(TransmitTest, AnAbortDuringTheFinalHangUpChangesNothing) {
  struct Case {
    const char *name;
    hayes::HayesConfig modem;
    std::vector<intptr_t> abortOn, hangUp;   // the reports from the hang-up on
  } cases[] = {
      {"as it begins", {}, {303}, {305, 401}},
      {"while the escape is answered", {.ignoreDtr = true}, {307}, {307, 309, 311, 401}},
      {"twice, before and during it", {.ignoreDtr = true}, {303, 309}, {307, 309, 311, 401}},
  };
  for (const Case &c : cases) {
    service = std::make_shared<service::RegistrationService>();
    UseModem(c.modem);
    abortOn = c.abortOn;
    Call call;
    call.verbosity = 3;
    EXPECT_EQ(Transmit(call, true, AbortOnReports), KORVEL_OK) << c.name;
    EXPECT_EQ(ReportsAfter(303), c.hangUp) << c.name;
    EXPECT_EQ(modem->GetState(), hayes::HayesModem::State::kCommand) << c.name << ": on hook";
    EXPECT_EQ(LastCall().outcome, service::Outcome::kComplete) << c.name;
    ExpectAtRest();
  }
  abortOn.clear();
  service = std::make_shared<service::RegistrationService>();
  UseModem({});
  EXPECT_EQ(Transmit(), KORVEL_OK);
}

// An abort while the service is slow to answer the login: the call is still
// ended properly, and a second abort during that hang-up changes nothing.
TEST_F(TransmitTest, AnAbortDuringTheLoginStillHangsUp) {
  struct Case {
    const char *name;
    hayes::HayesConfig modem;
    std::vector<intptr_t> hangUp;
  } cases[] = {
      {"by DTR", {}, {305}},
      {"by the escape", {.ignoreDtr = true}, {307, 309, 311}},
  };
  for (const Case &c : cases) {
    service = std::make_shared<service::RegistrationService>();
    service->Faults().silent = true;
    UseModem(c.modem);
    abortOn = {125, 307};
    Call call;
    call.verbosity = 3;
    EXPECT_EQ(Transmit(call, true, AbortOnReports), KORVEL_ABORTED) << c.name;
    EXPECT_EQ(ReportsAfter(503), c.hangUp) << c.name;
    EXPECT_EQ(modem->GetState(), hayes::HayesModem::State::kCommand) << c.name << ": on hook";
    ExpectAtRest();
  }
  abortOn.clear();
  service = std::make_shared<service::RegistrationService>();
  UseModem({});
  EXPECT_EQ(Transmit(), KORVEL_OK);
}

TEST_F(TransmitTest, AnAbortHeldOverEndsTheNextTransmissionOnly) {
  Korvel_Abort();
  EXPECT_EQ(Transmit(), KORVEL_ABORTED);
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{503}));
  EXPECT_EQ(Transmit(), KORVEL_OK);
}

TEST_F(TransmitTest, EveryAllocationThatFailsEndsCleanly) {
  for (int n = 1;; ++n) {
    service = std::make_shared<service::RegistrationService>();
    UseModem({});
    HeapProbe heap;
    heap.FailAt(n);
    int32_t answer = Transmit();
    EXPECT_EQ(heap.Outstanding(), 0) << "allocation " << n;
    ExpectAtRest();
    if (heap.Allocations() < n) {
      EXPECT_EQ(answer, KORVEL_OK);   // the failure was never reached
      break;
    }
    // The driver's own buffers answer 105 at once; a later one costs a wait
    // or a stage, never more than the transmission.
    if (n <= 3) {
      EXPECT_EQ(answer, KORVEL_NO_MEMORY) << "allocation " << n;
    }
    EXPECT_TRUE(answer == KORVEL_OK || (answer >= KORVEL_NO_FILE && answer <= KORVEL_NOT_HUNG_UP)) << answer;
  }
}

// The dial wait is kept where its hundredths and milliseconds fit 32 bits;
// beyond, they would wrap and the wait end at once. A number that never
// answers is dialled once (the modem gives up after 50 s of its own); the
// host aborts a wait that is still running after 30 s.
TEST_F(TransmitTest, ALongDialWaitIsKeptWithinItsBound) {
  struct Case {
    int32_t dialwait, answer;
  } cases[] = {
      {2147483, KORVEL_ABORTED},   // the bound
      {2147484, KORVEL_ABORTED}, {INT32_MAX, KORVEL_ABORTED},
      {5, KORVEL_DIAL_FAILED},   {INT32_MIN, KORVEL_DIAL_FAILED},   // a negative wait ends at once
  };
  for (const Case &c : cases) {
    UseModem({});
    modem->PhoneBook()[kPhone] = hayes::NoAnswer();
    if (c.answer == KORVEL_ABORTED) world.At(30000, Korvel_Abort);
    Call call;
    call.dialtries = 1;
    call.dialwait = c.dialwait;
    EXPECT_EQ(Transmit(call), c.answer) << c.dialwait;
    ExpectAtRest();
  }
}

TEST_F(TransmitTest, BaudZeroSearchesFromTheFastestAndKeepsTheSpeedFound) {
  UseModem({.speeds = {9600}});
  Call call;
  call.baud = 0;
  EXPECT_EQ(Transmit(call), KORVEL_OK);
  EXPECT_EQ(LastCall().outcome, service::Outcome::kComplete);
}

TEST(AckTimeoutTest, SecondsFromSpeedAndBlockSize) {
  struct Case {
    int32_t speed, blocksize, seconds;
  } cases[] = {{2400, 1024, 8}, {9600, 1024, 5}, {14400, 1024, 4}, {1200, 2048, 21}, {9, 1024, 0}, {2400, 0, 0}};
  for (const Case &c : cases) EXPECT_EQ(AckTimeout(c.speed, c.blocksize), c.seconds) << c.speed << " " << c.blocksize;
}

// The login and the sender on a line the test connected itself.
class ConnectedTest : public TransmitTest {
 protected:
  void SetUp() override {
    TransmitTest::SetUp();
    ConnectedFlag = 0;
  }
  void Connect(uint32_t connectSpeed = 14400) {
    UseModem({}, connectSpeed);
    speed = 2400;
    ASSERT_EQ(ModemDial(kPhone, "2", &speed, 1, 3000, 0), AttemptNumber(1));
    world.OpenReports(4, false);
  }
  int LoginTexts() const {
    int n = 0;
    for (const service::Exchange &e : service->Calls().back().exchanges) n += e.block == 0;
    return n;
  }
  int32_t speed = 2400;
  char key[12] = "";
};

// NAKs the first texts it hears, then stays silent or ACKs every text.
class RefusingService : public hayes::FarEnd {
 public:
  explicit RefusingService(int naks, bool acksAfter = false) : naks_(naks), acksAfter_(acksAfter) {}
  void Answer(hayes::FarEndLink &link, uint64_t) override { link_ = &link; }
  void Receive(uint8_t byte, uint64_t) override {
    if (byte != '\n') return;
    ++texts;
    if (naks_-- > 0) {
      link_->Send("\x15");
    } else if (acksAfter_) {
      link_->Send("\x06");
    }
  }
  int texts = 0;

 private:
  hayes::FarEndLink *link_ = nullptr;
  int naks_;
  bool acksAfter_;
};

// A service that NAKs every login it cannot check still takes the card.
TEST_F(TransmitTest, FourLoginNaksAndTheBlocksAcked) {
  auto refusing = std::make_shared<RefusingService>(4, true);
  modem->PhoneBook()[kPhone] = hayes::Answer(refusing, 2400, 3000);
  Call call;
  call.verbosity = 2;
  EXPECT_EQ(Transmit(call), KORVEL_OK);
  EXPECT_EQ(refusing->texts, 4 + 1) << "four logins and the one block";
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{104, 104, 104, 108, 107, 121, 127, 201, 213, 225, 303, 305, 401}));
}

TEST_F(ConnectedTest, LoginAnswers) {
  struct Case {
    const char *name;
    int naks;
    int answer, texts;
  } cases[] = {
      {"accepted at once", 0, 1, 1},
      {"three NAKs do not use up attempts", 3, 1, 4},
      {"the fourth NAK counts as the verification", 4, 1, 4},
  };
  for (const Case &c : cases) {
    service = std::make_shared<service::RegistrationService>();
    Connect(2400);
    service->Faults().loginNaks = c.naks;
    EXPECT_EQ(LoginExchange("081A12!2#1024$(1.6)", key, 20, speed, 2400), c.answer) << c.name;
    EXPECT_EQ(LoginTexts(), c.texts) << c.name;
    CommClose();
  }
}

TEST_F(ConnectedTest, NaksThenSilenceWriteTheLoginTwentyThreeTimes) {
  auto refusing = std::make_shared<RefusingService>(3);
  UseModem({}, 2400);
  modem->PhoneBook()[kPhone] = hayes::Answer(refusing, 2400, 3000);
  ASSERT_EQ(ModemDial(kPhone, "2", &speed, 1, 3000, 0), AttemptNumber(1));
  EXPECT_EQ(LoginExchange("081A12!2#1024$(1.6)", key, 20, speed, 2400), 0);
  EXPECT_EQ(refusing->texts, 23);
}

TEST_F(ConnectedTest, TheCrcTextIsTheKey) {
  Connect();
  const char *line = "081A12!2#1024$(1.6)";
  ASSERT_EQ(LoginExchange(line, key, 20, speed, 2400), 1);
  char expected[9];
  std::snprintf(expected, sizeof expected, "%x", Crc32(reinterpret_cast<const uint8_t *>(line), std::strlen(line)));
  EXPECT_STREQ(key, expected);
  EXPECT_EQ(service->Calls().back().exchanges[0].line, std::string(line) + " " + expected);
}

TEST_F(ConnectedTest, ASilentServiceMakesTheLoginFallBackToTheConfiguredSpeedOnce) {
  Connect(9600);
  ASSERT_EQ(speed, 9600);
  service->Faults().silent = true;
  EXPECT_EQ(LoginExchange("081!2#1024$(1.6)", key, 20, speed, 2400), 0);
  std::vector<std::string> resets;
  for (const std::string &t : world.Texts())
    if (t.find("login errors") != std::string::npos) resets.push_back(t);
  EXPECT_EQ(resets, (std::vector<std::string>{"6 login errors - Resetting baud rate to 2400 baud."}));
  EXPECT_EQ(sim::Line(2).Settings().BaudRate, 2400u);
}

TEST_F(ConnectedTest, NoFallbackWhenTheSpeedsAgree) {
  Connect(2400);
  service->Faults().silent = true;
  EXPECT_EQ(LoginExchange("081!2#1024$(1.6)", key, 20, speed, 2400), 0);
  for (const std::string &t : world.Texts()) EXPECT_EQ(t.find("login errors"), std::string::npos) << t;
}

TEST_F(ConnectedTest, NoCarrierEndsTheLogin) {
  Connect();
  service->Faults().silent = true;
  sim::Schedule(sim::Now() + 2500, [] { sim::Line(2).LoseCarrier(); });
  world.OpenReports(2, true);
  EXPECT_EQ(LoginExchange("081!2#1024$(1.6)", key, 20, speed, 2400), 0);
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{301}));
}

TEST_F(ConnectedTest, BlockAnswers) {
  struct Case {
    const char *name;
    std::map<int, int> naks;
    int answer, sends;   // how often block 1 went over the line
  } cases[] = {
      {"NAK, NAK, ACK", {{1, 2}}, 0, 3},
      {"NAK three times", {{1, 3}}, KORVEL_SEND_FAILED, 3},
  };
  for (const Case &c : cases) {
    service = std::make_shared<service::RegistrationService>();
    Connect();
    ASSERT_EQ(LoginExchange("081!2#1024$(1.6)", key, 20, speed, 2400), 1);
    service->Faults().nakBlock = c.naks;
    EXPECT_EQ(SendRegistrationFile(card.c_str(), key, 3, 1, 1024, 8, speed), c.answer) << c.name;
    int sends = 0;
    for (const service::Exchange &e : service->Calls().back().exchanges) sends += e.block == 1;
    EXPECT_EQ(sends, c.sends) << c.name;
    CommClose();
  }
}

// Answers each text it hears by its script: an answer at once, then what a
// block that noise broke in two brings after it (a second NAK, or the ACK of
// its second half), times over, every so many ms. Texts past the script are
// ACKed.
class StaleAnswers : public hayes::FarEnd {
 public:
  struct Script {
    std::string answer, stale;
    uint32_t every;
    int times;
    size_t splitAt;   // not 0: answer at that byte of the text, as if noise made it a line feed,
                      // and answer stale at the text's own line feed
  };
  explicit StaleAnswers(std::vector<Script> scripts) : scripts_(std::move(scripts)) {}
  void Answer(hayes::FarEndLink &link, uint64_t) override { link_ = &link; }
  void Receive(uint8_t byte, uint64_t now) override {
    size_t at = ++heard_;
    if (static_cast<size_t>(texts) < scripts_.size() && at == scripts_[texts].splitAt)
      link_->Send(scripts_[texts].answer);
    if (byte != '\n') return;
    heard_ = 0;
    size_t text = static_cast<size_t>(texts++);
    if (text >= scripts_.size()) {
      link_->Send("\x06");
      return;
    }
    const Script &s = scripts_[text];
    link_->Send(s.splitAt ? s.stale : s.answer);
    for (int i = 1; i <= s.times; ++i) due_.emplace(now + uint64_t{s.every} * i, s.stale);
  }
  void Advance(uint64_t now) override {
    while (!due_.empty() && due_.begin()->first <= now) {
      link_->Send(due_.begin()->second);
      due_.erase(due_.begin());
    }
  }
  uint64_t NextEvent() const override { return due_.empty() ? hayes::kNever : due_.begin()->first; }
  int texts = 0;

 private:
  std::vector<Script> scripts_;
  std::multimap<uint64_t, std::string> due_;
  hayes::FarEndLink *link_ = nullptr;
  size_t heard_ = 0;   // bytes of the text so far
};

// After a NAK the sender lets the line fall quiet and throws away what came:
// a stale second answer is not taken for the answer to the copy, so the
// block goes once more, not twice, and an ACK meant for a broken copy does
// not move it on to the next block. A line that never falls quiet holds the
// copy back no longer than the settling's bound.
TEST_F(ConnectedTest, AfterANakTheLineSettlesBeforeTheCopy) {
  const std::string kAckText = "\x06", kNakText = "\x15";
  struct Case {
    const char *name;
    StaleAnswers::Script first;   // the answer to the first text
    size_t cardBytes;             // 887 to a block of 1024
    int texts;                    // the library wrote, the copy included
  } cases[] = {
      {"a sound NAK", {kNakText, "", 0, 0, 0}, 800, 2},
      {"a NAK and a stale NAK", {kNakText, kNakText, 5, 1, 0}, 800, 2},
      {"a NAK and a stale ACK", {kNakText, kAckText, 5, 1, 0}, 1000, 3},
      {"a NAK and noise for 3 s", {kNakText, "x", 20, 150, 0}, 30, 2},
      // The NAK of the first half comes while the rest is still on its way.
      {"a block split early", {kNakText, kNakText, 0, 0, 10}, 800, 2},
      {"a block split early, then an ACK", {kNakText, kAckText, 0, 0, 10}, 1000, 3},
  };
  for (const Case &c : cases) {
    WriteFileText(card, std::string(c.cardBytes, 'c'));
    auto answers = std::make_shared<StaleAnswers>(std::vector<StaleAnswers::Script>{c.first});
    UseModem({});
    modem->PhoneBook()[kPhone] = hayes::Answer(answers, 14400, 3000);
    ASSERT_EQ(ModemDial(kPhone, "2", &speed, 1, 3000, 0), AttemptNumber(1)) << c.name;
    auto texts = [] {
      std::string sent = sim::Line(2).FromLibrary();
      return static_cast<int>(std::count(sent.begin(), sent.end(), '\n'));
    };
    int before = texts();
    uint64_t start = sim::Elapsed();
    EXPECT_EQ(SendRegistrationFile(card.c_str(), key, 3, 1, 1024, 8, speed), 0) << c.name;
    EXPECT_LE(sim::Elapsed() - start, 2500u) << c.name << ": 3 s of noise held the copy back";
    EXPECT_EQ(answers->texts, texts() - before) << c.name << ": a text was still on its way at the end";
    EXPECT_EQ(texts() - before, c.texts) << c.name;
    CommClose();
  }
}

TEST_F(ConnectedTest, TheSenderOpensOnlyARegularFile) {
  Connect();
  ASSERT_EQ(LoginExchange("081!2#1024$(1.6)", key, 20, speed, 2400), 1);
  size_t before = sim::Line(2).FromLibrary().size();
  for (const std::string &path : NoCards())
    EXPECT_EQ(SendRegistrationFile(path.c_str(), key, 3, 1, 1024, 8, speed), KORVEL_NO_FILE) << path;
  EXPECT_EQ(sim::Line(2).FromLibrary().size(), before) << "no block went out";
}

TEST_F(ConnectedTest, TimeOutsWaitWithoutSendingAgain) {
  Connect();
  ASSERT_EQ(LoginExchange("081!2#1024$(1.6)", key, 20, speed, 2400), 1);
  service->Faults().silent = true;
  uint64_t start = sim::Elapsed();
  EXPECT_EQ(SendRegistrationFile(card.c_str(), key, 3, 1, 1024, 8, speed), KORVEL_SEND_FAILED);
  EXPECT_GE(sim::Elapsed() - start, 3 * 8000u - 1000);
  int sends = 0;
  for (const service::Exchange &e : service->Calls().back().exchanges) sends += e.block == 1;
  EXPECT_EQ(sends, 1);
}

TEST_F(ConnectedTest, ALineThatTakesNothingIsGivenUp) {
  Connect();
  ASSERT_EQ(LoginExchange("081!2#1024$(1.6)", key, 20, speed, 2400), 1);
  sim::Line(2).Faults().stallAfter = 0;
  sim::Line(2).Faults().stallAccept = 0;
  // Each write that takes nothing blocks for its write time-out (0.1 s a byte);
  // after 30 s without progress the sender gives up instead of trying forever.
  uint64_t start = sim::Elapsed();
  EXPECT_EQ(SendRegistrationFile(card.c_str(), key, 3, 1, 1024, 8, speed), KORVEL_SEND_FAILED);
  EXPECT_GE(sim::Elapsed() - start, 30000u);
  EXPECT_LT(sim::Elapsed() - start, 60000u);
}

TEST_F(ConnectedTest, AShortWriteIsFinishedAfterAPause) {
  WriteFileText(card, std::string(887, 'w'));
  Connect();
  ASSERT_EQ(LoginExchange("081!2#1024$(1.6)", key, 20, speed, 2400), 1);
  sim::Line(2).Faults().stallAfter = sim::Line(2).FromLibrary().size() + 300;
  sim::Line(2).Faults().stallAccept = 0;
  // The line takes everything again while the short write waits out its time-out.
  sim::Schedule(sim::Now() + 100, [] { sim::Line(2).Faults().stallAfter = UINT64_MAX; });
  EXPECT_EQ(SendRegistrationFile(card.c_str(), key, 3, 1, 1024, 8, speed), 0);
  bool reported = false;
  for (const std::string &t : world.Texts()) reported |= t == "_CommWriteString() wrote 300 of 1024 bytes";
  EXPECT_TRUE(reported);
  EXPECT_EQ(service->Calls().back().data, std::string(887, 'w'));
}

TEST_F(ConnectedTest, AResendCutShortIsFinishedToo) {
  WriteFileText(card, std::string(887, 'w'));
  Connect();
  ASSERT_EQ(LoginExchange("081!2#1024$(1.6)", key, 20, speed, 2400), 1);
  service->Faults().nakBlock = {{1, 1}};
  // The first block goes out whole; its resend after the NAK stops at 300 bytes.
  sim::Line(2).Faults().stallAfter = sim::Line(2).FromLibrary().size() + 1024 + 300;
  sim::Line(2).Faults().stallAccept = 0;
  sim::Schedule(sim::Now() + 20000, [] { sim::Line(2).Faults().stallAfter = UINT64_MAX; });
  EXPECT_EQ(SendRegistrationFile(card.c_str(), key, 3, 1, 1024, 8, speed), 0);
  EXPECT_EQ(service->Calls().back().data, std::string(887, 'w'));
}

}   // namespace
