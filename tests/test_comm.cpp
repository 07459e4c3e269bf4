// The serial port layer against a fake line that records every call the
// layer makes and can be told to fail any of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "modem/comm.h"
#include "platform/serial.h"

namespace {

// Indexes FakeLine::fail, one switch for each call of the seam. kCalls is the number of them and
// sizes that array, so it has to stay last.
enum Call {
  kOpen,
  kGetState,
  kSetState,
  kSetMask,
  kEscape,
  kClearError,
  kGetTimeouts,
  kSetTimeouts,
  kRead,
  kWrite,
  kFlush,
  kSetup,
  kClose,
  kCalls
};

// The number shows up in the recorded calls: "Close 42" is a call on the open port, and any other
// number means the layer used some other handle.
constexpr PortHandle kHandle = 42;

// What a driver might report: every field set to something the layer would
// not write, so that a field it overwrites or keeps shows.
LineSettings DriverSettings() {
  LineSettings s{};
  s.BaudRate = 115200;
  s.fBinary = 0;
  s.fParity = 0;
  s.fOutxCtsFlow = 1;
  s.fOutxDsrFlow = 1;
  s.fDtrControl = DTR_CONTROL_HANDSHAKE;
  s.fDsrSensitivity = 1;
  s.fTXContinueOnXoff = 1;
  s.fOutX = 1;
  s.fInX = 1;
  s.fErrorChar = 1;
  s.fNull = 1;
  s.fRtsControl = RTS_CONTROL_HANDSHAKE;
  s.fAbortOnError = 0;
  s.XonLim = 2048;
  s.XoffLim = 512;
  s.ByteSize = 6;
  s.Parity = MARKPARITY;
  s.StopBits = ONE5STOPBITS;
  s.XonChar = 'q';
  s.XoffChar = 's';
  s.ErrorChar = '?';
  s.EofChar = 26;
  s.EvtChar = '\n';
  return s;
}

// The fields in which two records differ, by name; empty when they agree.
std::string Differences(const LineSettings &a, const LineSettings &b) {
  std::string out;
// Puts a comma before every name but the first. A field missing from the list below is not
// compared, so a new field of LineSettings needs its own entry here.
#define FIELD(f) \
  if (a.f != b.f) out += std::string(out.empty() ? "" : ", ") + #f;
  FIELD(BaudRate)
  FIELD(fBinary)
  FIELD(fParity)
  FIELD(fOutxCtsFlow) FIELD(fOutxDsrFlow) FIELD(fDtrControl) FIELD(fDsrSensitivity) FIELD(fTXContinueOnXoff)
      FIELD(fOutX) FIELD(fInX) FIELD(fErrorChar) FIELD(fNull) FIELD(fRtsControl) FIELD(fAbortOnError) FIELD(XonLim)
          FIELD(XoffLim) FIELD(ByteSize) FIELD(Parity) FIELD(StopBits) FIELD(XonChar) FIELD(XoffChar) FIELD(ErrorChar)
              FIELD(EofChar) FIELD(EvtChar)
#undef FIELD
                  return out;
}

// The state behind the fake seam. A test sets the switches and values beforehand, calls the layer,
// then looks at what was recorded. A switch in fail stays on until the test turns it off.
struct FakeLine {
  std::vector<std::string> calls;   // "Name handle args", in order
  bool fail[kCalls] = {};
  LineSettings port = DriverSettings();   // the port's settings; SetState replaces them
  std::vector<LineSettings> written;      // every record given to SetState
  LineTimeouts timeouts = {7, 8, 9, 1, 2};
  std::vector<LineTimeouts> timeoutsSet;
  // What ClearError reports. It is independent of input, so a test of the queue count need not
  // supply bytes, and reading bytes doesn't lower it.
  uint32_t queued = 0;
  std::deque<uint8_t> input;
  uint32_t writeLimit = 0xFFFFFFFFu;   // bytes that go out of one write at most
  std::string output;
};

// The seam holds plain function pointers, which can't capture a fixture. They reach the running
// test's FakeLine through this pointer, which is null between tests.
FakeLine *line = nullptr;

// Builds the text that the tests compare literally, such as "Escape 42 5". Without a rest there is
// no trailing space: "Flush 42".
std::string Name(const char *call, PortHandle port, const std::string &rest = "") {
  std::string text = std::string(call) + " " + std::to_string(static_cast<long long>(port));
  return rest.empty() ? text : text + " " + rest;
}

int Answer(Call call) { return line->fail[call] ? 0 : 1; }

// The entries are matched to SerialSeam's members by position, so their order must follow its
// declaration. The last two are null, and code tested through this seam must not call them.
const SerialSeam kFakeSeam = {
    [](const char *name) -> PortHandle {
      line->calls.push_back(std::string("Open ") + name);
      return line->fail[kOpen] ? kInvalidPort : kHandle;
    },
    [](PortHandle p, LineSettings *s) {
      line->calls.push_back(Name("GetState", p));
      // A failed read leaves the caller's record untouched, so the layer goes on with whatever it
      // had put there itself.
      if (line->fail[kGetState]) return 0;
      *s = line->port;
      return 1;
    },
    [](PortHandle p, const LineSettings *s) {
      line->calls.push_back(Name("SetState", p));
      // Recorded before the failure switch is looked at: a test can examine a record that the port
      // refused. Only an accepted one becomes the port's settings.
      line->written.push_back(*s);
      if (line->fail[kSetState]) return 0;
      line->port = *s;
      return 1;
    },
    [](PortHandle p, uint32_t mask) {
      line->calls.push_back(Name("SetMask", p, std::to_string(mask)));
      return Answer(kSetMask);
    },
    [](PortHandle p, int function) {
      line->calls.push_back(Name("Escape", p, std::to_string(function)));
      return Answer(kEscape);
    },
    [](PortHandle p, uint32_t *inQueue) {
      line->calls.push_back(Name("ClearError", p, inQueue ? "status" : "none"));
      // The count is handed out even when the call is told to fail. A null pointer is allowed and
      // is recorded as "none" instead of "status".
      if (inQueue) *inQueue = line->queued;
      return Answer(kClearError);
    },
    [](PortHandle p, LineTimeouts *t) {
      line->calls.push_back(Name("GetTimeouts", p));
      if (line->fail[kGetTimeouts]) return 0;
      *t = line->timeouts;
      return 1;
    },
    [](PortHandle p, const LineTimeouts *t) {
      line->calls.push_back(Name("SetTimeouts", p));
      line->timeoutsSet.push_back(*t);
      if (line->fail[kSetTimeouts]) return 0;
      line->timeouts = *t;
      return 1;
    },
    [](PortHandle p, uint8_t *byte) {
      line->calls.push_back(Name("Read", p));
      // An empty input fails the same way as the switch does, so the layer sees no difference
      // between no byte and a broken read.
      if (line->fail[kRead] || line->input.empty()) return 0;
      *byte = line->input.front();
      line->input.pop_front();
      return 1;
    },
    [](PortHandle p, const void *data, uint32_t length, uint32_t *written) {
      line->calls.push_back(Name("Write", p, std::to_string(length)));
      // The bytes go out and are counted before the answer is chosen, so a write can fail after
      // sending a part: with a limit of 3, "ATDT123" puts out "ATD" and may still answer 0.
      uint32_t out = length < line->writeLimit ? length : line->writeLimit;
      line->output.append(static_cast<const char *>(data), out);
      *written = out;
      return Answer(kWrite);
    },
    [](PortHandle p) {
      line->calls.push_back(Name("Flush", p));
      return Answer(kFlush);
    },
    [](PortHandle p, uint32_t in, uint32_t out) {
      line->calls.push_back(Name("Setup", p, std::to_string(in) + " " + std::to_string(out)));
      return Answer(kSetup);
    },
    [](PortHandle p) {
      line->calls.push_back(Name("Close", p));
      return Answer(kClose);
    },
    nullptr,
    nullptr,
};

using Calls = std::vector<std::string>;

// Gives each test a fresh FakeLine and puts the fake seam under the layer. The layer keeps its
// port handle in state of its own that outlives the fixture, hence the close in TearDown.
class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line = &fake;
    UseSerial(&kFakeSeam);
  }
  void TearDown() override {
    // Has to come first: closing makes calls through the seam, and the fake's functions record
    // them through line, so both must still be in place.
    CommClose();   // the layer's port handle outlives the test otherwise
    UseSerial(nullptr);
    line = nullptr;
  }
  // Opens the port and forgets the calls of opening.
  void Open() {
    ASSERT_EQ(CommOpen("1", 9600, 'N', 8, 1), 0);
    // Only the records of opening go. fake.port keeps the settings that opening wrote, and later
    // tests take them as their starting point.
    fake.calls.clear();
    fake.written.clear();
  }
  FakeLine fake;
};

// Six speeds map to themselves, 14400 and 16800 go up to 19200, and 23000, 24000 and 28800 to
// 38400. Every other case falls to 2400, even near misses such as 1201 and high speeds such as
// 115200. The last value is the smallest int, written so that no literal overflows.
TEST(CommMapBaud, MapsEverySpeedToOneThePortRuns) {
  struct {
    int speed, port;
  } cases[] = {
      {1200, 1200},   {4800, 4800},       {9600, 9600},           {14400, 19200}, {16800, 19200}, {19200, 19200},
      {23000, 38400}, {24000, 38400},     {28800, 38400},         {38400, 38400}, {2400, 2400},   {300, 2400},
      {0, 2400},      {-1, 2400},         {-9600, 2400},          {1199, 2400},   {1201, 2400},   {7200, 2400},
      {12000, 2400},  {21600, 2400},      {26400, 2400},          {33600, 2400},  {38401, 2400},  {57600, 2400},
      {115200, 2400}, {2147483647, 2400}, {-2147483647 - 1, 2400}};
  for (const auto &c : cases) EXPECT_EQ(CommMapBaud(c.speed), c.port) << "speed " << c.speed;
}

// Only the capitals E, O, M and S choose a parity; any other letter here means none. Two stop bits
// come from exactly 2, and other counts give one. The data bits are cut to their low byte without
// a range check: 0x107 becomes 7, and 9 stays 9.
TEST_F(CommTest, LineFormatComesFromTheLetterAndTheCounts) {
  struct {
    char parity;
    int databits, stopbits;
    uint8_t Parity, ByteSize, StopBits;
  } cases[] = {{'E', 8, 1, EVENPARITY, 8, ONESTOPBIT},   {'O', 8, 1, ODDPARITY, 8, ONESTOPBIT},
               {'M', 8, 1, MARKPARITY, 8, ONESTOPBIT},   {'S', 8, 1, SPACEPARITY, 8, ONESTOPBIT},
               {'N', 8, 1, NOPARITY, 8, ONESTOPBIT},     {'e', 8, 1, NOPARITY, 8, ONESTOPBIT},
               {'o', 8, 1, NOPARITY, 8, ONESTOPBIT},     {'m', 8, 1, NOPARITY, 8, ONESTOPBIT},
               {'s', 8, 1, NOPARITY, 8, ONESTOPBIT},     {'n', 8, 1, NOPARITY, 8, ONESTOPBIT},
               {'X', 8, 1, NOPARITY, 8, ONESTOPBIT},     {'\0', 8, 1, NOPARITY, 8, ONESTOPBIT},
               {'2', 8, 1, NOPARITY, 8, ONESTOPBIT},     {'E', 7, 2, EVENPARITY, 7, TWOSTOPBITS},
               {'N', 8, 0, NOPARITY, 8, ONESTOPBIT},     {'N', 8, 3, NOPARITY, 8, ONESTOPBIT},
               {'N', 8, -2, NOPARITY, 8, ONESTOPBIT},    {'N', 5, 2, NOPARITY, 5, TWOSTOPBITS},
               {'N', 0x107, 1, NOPARITY, 7, ONESTOPBIT}, {'N', 9, 1, NOPARITY, 9, ONESTOPBIT}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "parity '" << c.parity << "' data " << c.databits << " stop " << c.stopbits);
    // The same mapping on opening and on reconfiguring the open port.
    fake.written.clear();
    ASSERT_EQ(CommOpen("2", 4800, c.parity, c.databits, c.stopbits), 0);
    ASSERT_EQ(CommReconfigure(9600, c.parity, c.databits, c.stopbits), 0);
    ASSERT_EQ(fake.written.size(), 2u);
    for (const LineSettings &s : fake.written) {
      EXPECT_EQ(s.Parity, c.Parity);
      EXPECT_EQ(s.ByteSize, c.ByteSize);
      EXPECT_EQ(s.StopBits, c.StopBits);
    }
    // The two speeds differ and both map to themselves, which shows that the first record came
    // from opening and the second from reconfiguring.
    EXPECT_EQ(fake.written[0].BaudRate, 4800u);
    EXPECT_EQ(fake.written[1].BaudRate, 9600u);
    CommClose();
  }
}

TEST_F(CommTest, OpenWritesTheFixedSettingsAndKeepsTheDriversOthers) {
  // A copy, because the SetState made while opening replaces fake.port with the layer's record.
  const LineSettings driver = fake.port;
  ASSERT_EQ(CommOpen("1", 28800, 'N', 8, 1), 0);
  ASSERT_EQ(fake.written.size(), 1u);
  const LineSettings &s = fake.written[0];
  EXPECT_EQ(s.BaudRate, 38400u);
  EXPECT_EQ(s.ByteSize, 8);
  EXPECT_EQ(s.Parity, NOPARITY);
  EXPECT_EQ(s.StopBits, ONESTOPBIT);
  EXPECT_EQ(s.fBinary, 1);
  EXPECT_EQ(s.fParity, 1);
  EXPECT_EQ(s.fOutxCtsFlow, 0);
  EXPECT_EQ(s.fOutxDsrFlow, 0);
  EXPECT_EQ(s.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(s.fOutX, 0);
  EXPECT_EQ(s.fInX, 0);
  EXPECT_EQ(s.fRtsControl, RTS_CONTROL_ENABLE);
  EXPECT_EQ(s.fAbortOnError, 1);
  EXPECT_EQ(s.XonLim, 100);
  EXPECT_EQ(s.XoffLim, 100);
  EXPECT_EQ(s.XonChar, 17);
  EXPECT_EQ(s.XoffChar, 19);
  // Not the layer's business: as the driver reported them.
  EXPECT_EQ(s.fDsrSensitivity, driver.fDsrSensitivity);
  EXPECT_EQ(s.fTXContinueOnXoff, driver.fTXContinueOnXoff);
  EXPECT_EQ(s.fErrorChar, driver.fErrorChar);
  EXPECT_EQ(s.fNull, driver.fNull);
  EXPECT_EQ(s.ErrorChar, driver.ErrorChar);
  EXPECT_EQ(s.EofChar, driver.EofChar);
  EXPECT_EQ(s.EvtChar, driver.EvtChar);
}

// The settings go in before the event mask is cleared, and DTR is raised last. The comparison is
// exact, so an added, dropped or moved call fails here.
TEST_F(CommTest, OpenNamesTheDeviceAndSetsItUpInOrder) {
  ASSERT_EQ(CommOpen("3", 2400, 'N', 8, 1), 0);
  EXPECT_EQ(fake.calls, (Calls{"Open COM3", "GetState 42", "SetState 42", "SetMask 42 0", "Escape 42 5"}));
}

TEST_F(CommTest, PortThatDoesNotOpenLeavesNoPort) {
  fake.fail[kOpen] = true;
  EXPECT_EQ(CommOpen("4", 2400, 'N', 8, 1), -1);
  EXPECT_EQ(fake.calls, (Calls{"Open COM4"}));
  // Later calls go to the invalid handle.
  fake.calls.clear();
  CommInQueue();
  EXPECT_EQ(fake.calls, (Calls{Name("ClearError", kInvalidPort, "status")}));
}

// An answer of -1 doesn't always mean that no port is held. Here the handle is kept, and CommClose
// is still needed to let go of it.
TEST_F(CommTest, SettingsThatDoNotApplyLeaveThePortOpen) {
  fake.fail[kSetState] = true;
  EXPECT_EQ(CommOpen("2", 9600, 'N', 8, 1), -1);
  // Event mask and DTR all the same: the port is open.
  EXPECT_EQ(fake.calls, (Calls{"Open COM2", "GetState 42", "SetState 42", "SetMask 42 0", "Escape 42 5"}));
  fake.calls.clear();
  EXPECT_EQ(CommClose(), 0);
  EXPECT_EQ(fake.calls.back(), "Close 42");
}

// Opening and reconfiguring tolerate a failed GetState, since they set the fields they need
// themselves. CommSetDTR and CommSetBaud change one field of the record they read, so for them the
// same failure ends the call.
TEST_F(CommTest, SettingsThatCannotBeReadAreStillWritten) {
  fake.fail[kGetState] = true;
  EXPECT_EQ(CommOpen("1", 9600, 'N', 8, 1), 0);
  EXPECT_EQ(CommReconfigure(19200, 'E', 7, 1), 0);
  ASSERT_EQ(fake.written.size(), 2u);
  EXPECT_EQ(fake.written[1].BaudRate, 19200u);
  EXPECT_EQ(fake.written[1].Parity, EVENPARITY);
  EXPECT_EQ(fake.written[1].fAbortOnError, 1);
  fake.fail[kSetState] = true;
  EXPECT_EQ(CommReconfigure(19200, 'E', 7, 1), -1);
}

TEST_F(CommTest, CloseTakesDownThePortInOrder) {
  Open();
  EXPECT_EQ(CommClose(), 0);
  EXPECT_EQ(fake.calls, (Calls{"Escape 42 6", "Flush 42", "ClearError 42 none", "Setup 42 1024 1024", "Close 42"}));
}

// Every step of closing is told to fail, yet all five are made, the answer is 0 and the handle is
// forgotten. A failing step must not keep the later ones, Close above all, from running.
TEST_F(CommTest, CloseLooksAtNoAnswer) {
  Open();
  for (Call c : {kEscape, kFlush, kClearError, kSetup, kClose}) fake.fail[c] = true;
  EXPECT_EQ(CommClose(), 0);
  EXPECT_EQ(fake.calls.size(), 5u);
  fake.calls.clear();
  CommInQueue();
  EXPECT_EQ(fake.calls, (Calls{Name("ClearError", kInvalidPort, "status")}));
}

// This happens in TearDown too, after any test that closed the port itself.
TEST_F(CommTest, CloseTwiceIsHarmless) {
  Open();
  EXPECT_EQ(CommClose(), 0);
  fake.calls.clear();
  EXPECT_EQ(CommClose(), 0);
  // Only the invalid handle is touched; the closed port is not closed again.
  for (const std::string &call : fake.calls) EXPECT_EQ(call.find(" 42"), std::string::npos) << call;
  EXPECT_EQ(fake.calls.back(), Name("Close", kInvalidPort));
}

// Any level but 0 raises DTR, negative ones included. The cases end on 0 again, so lowering is
// also checked from a raised state.
TEST_F(CommTest, DtrGoesThroughTheSettingsRecord) {
  Open();
  const LineSettings before = fake.port;
  struct {
    int level;
    uint8_t control;
  } cases[] = {{0, DTR_CONTROL_DISABLE},
               {1, DTR_CONTROL_ENABLE},
               {7, DTR_CONTROL_ENABLE},
               {-1, DTR_CONTROL_ENABLE},
               {0, DTR_CONTROL_DISABLE}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.level);
    fake.calls.clear();
    fake.written.clear();
    EXPECT_EQ(CommSetDTR(c.level), 0);
    EXPECT_EQ(fake.calls, (Calls{"GetState 42", "SetState 42"}));
    ASSERT_EQ(fake.written.size(), 1u);
    // Comparing with the settings from before the loop works for each case, because DTR is the
    // only field that a previous case can have changed.
    LineSettings expected = before;
    expected.fDtrControl = c.control;
    EXPECT_EQ(Differences(fake.written[0], expected), "");
  }
}

// A failed read must stop the call before anything is written, or the port would get a record that
// was never filled in.
TEST_F(CommTest, DtrFailsWhenTheSettingsFail) {
  Open();
  fake.fail[kGetState] = true;
  EXPECT_EQ(CommSetDTR(0), -1);
  EXPECT_TRUE(fake.written.empty());
  fake.fail[kGetState] = false;
  fake.fail[kSetState] = true;
  EXPECT_EQ(CommSetDTR(0), -1);
}

// Speeds go through the same mapping as on opening: 16800 is written as 19200, and 56000, which
// has no match, as 2400.
TEST_F(CommTest, SetBaudChangesOnlyTheSpeed) {
  Open();
  const LineSettings before = fake.port;
  struct {
    int baud;
    uint32_t port;
  } cases[] = {{16800, 19200}, {24000, 38400}, {1200, 1200}, {56000, 2400}};
  for (const auto &c : cases) {
    fake.written.clear();
    EXPECT_EQ(CommSetBaud(c.baud), 0);
    ASSERT_EQ(fake.written.size(), 1u);
    LineSettings expected = before;
    expected.BaudRate = c.port;
    EXPECT_EQ(Differences(fake.written[0], expected), "") << c.baud;
  }
  fake.written.clear();
  fake.fail[kGetState] = true;
  EXPECT_EQ(CommSetBaud(9600), -1);
  EXPECT_TRUE(fake.written.empty());
  fake.fail[kGetState] = false;
  fake.fail[kSetState] = true;
  EXPECT_EQ(CommSetBaud(9600), -1);
}

// 300 doesn't fit in a byte, so a count cut to eight bits would answer 44 and show up.
TEST_F(CommTest, QueuePollClearsTheErrorAndAnswersTheCount) {
  Open();
  for (uint32_t queued : {0u, 1u, 300u}) {
    fake.calls.clear();
    fake.queued = queued;
    EXPECT_EQ(CommInQueue(), static_cast<int>(queued));
    EXPECT_EQ(fake.calls, (Calls{"ClearError 42 status"}));
  }
}

// 0xFF as an answer is ambiguous: it is either a received byte or a failed read. Only the
// ClearError call that follows a failure tells them apart here. Bytes above 0x7F must come back as
// positive numbers, not sign-extended.
TEST_F(CommTest, ReadAnswersTheByteOr0xFFAfterClearingTheError) {
  Open();
  fake.input = {0x00, 'O', 0xFE, 0xFF};
  EXPECT_EQ(CommReadChar(), 0x00);
  EXPECT_EQ(CommReadChar(), 'O');
  EXPECT_EQ(CommReadChar(), 0xFE);
  EXPECT_EQ(CommReadChar(), 0xFF);
  EXPECT_EQ(fake.calls, (Calls{"Read 42", "Read 42", "Read 42", "Read 42"}));
  fake.calls.clear();
  fake.fail[kRead] = true;
  EXPECT_EQ(CommReadChar(), 0xFF);
  EXPECT_EQ(fake.calls, (Calls{"Read 42", "ClearError 42 none"}));
}

TEST_F(CommTest, WriteCharWritesOneByteAndClearsTheError) {
  Open();
  EXPECT_EQ(CommWriteChar('\r'), 0);
  EXPECT_EQ(CommWriteChar(0x1FF), 0);   // the low byte
  EXPECT_EQ(fake.output, std::string("\r\xFF"));
  EXPECT_EQ(fake.calls, (Calls{"Write 42 1", "ClearError 42 status", "Write 42 1", "ClearError 42 status"}));
  fake.calls.clear();
  // A failed single byte answers -1, unlike CommWriteString, which answers a count even then. The
  // error is cleared after success and failure alike.
  fake.fail[kWrite] = true;
  EXPECT_EQ(CommWriteChar('A'), -1);
  EXPECT_EQ(fake.calls, (Calls{"Write 42 1", "ClearError 42 status"}));
}

// A length of zero or less is turned away before the timeouts or the line are touched. The -1
// differs from 0, which means that a write was tried and nothing went out.
TEST_F(CommTest, NothingToWriteWritesNothing) {
  Open();
  EXPECT_EQ(CommWriteString("AT", 0), -1);
  EXPECT_EQ(CommWriteString("AT", -5), -1);
  EXPECT_EQ(CommWriteText(""), -1);
  EXPECT_TRUE(fake.calls.empty());
}

// The record is read, changed and written back: the fake's read timeouts 7, 8 and 9 survive, while
// its write timeouts 1 and 2 both become 100.
TEST_F(CommTest, StringWriteSetsWriteTimeoutsEveryTime) {
  Open();
  EXPECT_EQ(CommWriteText("ATZ\r"), 4);
  EXPECT_EQ(fake.calls, (Calls{"GetTimeouts 42", "SetTimeouts 42", "Write 42 4", "ClearError 42 status"}));
  ASSERT_EQ(fake.timeoutsSet.size(), 1u);
  const LineTimeouts &t = fake.timeoutsSet[0];
  EXPECT_EQ(t.ReadIntervalTimeout, 7u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 8u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 9u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 100u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 100u);
  // Also when someone changed them in between.
  fake.timeouts.WriteTotalTimeoutConstant = 0;
  EXPECT_EQ(CommWriteString("OK", 2), 2);
  ASSERT_EQ(fake.timeoutsSet.size(), 2u);
  EXPECT_EQ(fake.timeoutsSet[1].WriteTotalTimeoutConstant, 100u);
  EXPECT_EQ(fake.output, "ATZ\rOK");
}

// The count decides the answer, not the success of the write: with a limit of 3 it is 3 whether
// the write fails or not.
TEST_F(CommTest, StringWriteAnswersTheBytesThatWentOut) {
  Open();
  struct {
    uint32_t limit;
    bool fails;
    int answer;
  } cases[] = {{100, false, 7}, {3, false, 3}, {3, true, 3}, {0, true, 0}, {0, false, 0}};
  for (const auto &c : cases) {
    fake.output.clear();
    fake.writeLimit = c.limit;
    fake.fail[kWrite] = c.fails;
    EXPECT_EQ(CommWriteString("ATDT123", 7), c.answer) << c.limit << " " << c.fails;
    // The answer doubles as the length of the prefix that must have gone out: 3 gives "ATD", 0 an
    // empty string.
    EXPECT_EQ(fake.output, std::string("ATDT123").substr(0, c.answer));
  }
  // The text goes without its NUL, bytes after a NUL in a string do go.
  fake.writeLimit = 100;
  fake.fail[kWrite] = false;
  fake.output.clear();
  EXPECT_EQ(CommWriteString("A\0B", 3), 3);
  // The length is given because a string made from the pointer alone would end at the NUL.
  EXPECT_EQ(fake.output, std::string("A\0B", 3));
}

// Timeouts are a help and not a condition: neither failure stops the text. The record is still
// offered to SetTimeouts after the failed read, with both write values filled in.
TEST_F(CommTest, StringWriteGoesOnWhenTheTimeoutsFail) {
  Open();
  fake.fail[kGetTimeouts] = true;
  fake.fail[kSetTimeouts] = true;
  EXPECT_EQ(CommWriteText("AT\r"), 3);
  ASSERT_EQ(fake.timeoutsSet.size(), 1u);
  EXPECT_EQ(fake.timeoutsSet[0].WriteTotalTimeoutMultiplier, 100u);
  EXPECT_EQ(fake.timeoutsSet[0].WriteTotalTimeoutConstant, 100u);
}

}   // namespace
