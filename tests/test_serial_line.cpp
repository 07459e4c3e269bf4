// The simulated line between the library's serial seam and a device:
// ports that do not open, bytes that take their wire time, flushing, the
// record of what crossed, injected loss, garbling and stalls, the settings
// calls, and DTR. The device is mostly the Hayes modem, which answers what
// the line carries.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hayes/hayes.h"
#include "platform/serial.h"
#include "sim/scripted_far_end.h"
#include "sim/serial_line.h"
#include "sim/virtual_clock.h"
#include "tests/sim_port.h"

namespace {

using hayes::HayesModem;
using sim::LineEventKind;
using sim::Port;

const std::string kOk = "\r\nOK\r\n";

// A device that notes when each byte reached it, and can send.
struct Listener : sim::Device {
  std::function<void(uint8_t)> send;
  std::vector<uint64_t> arrivals;
  void Attach(std::function<void(uint8_t)> toComputer) override { send = std::move(toComputer); }
  void Receive(uint8_t, uint32_t, uint64_t now) override { arrivals.push_back(now); }
  void SetDtr(bool, uint64_t) override {}
  void SetSpeed(uint32_t, uint64_t) override {}
  void Advance(uint64_t) override {}
  uint64_t NextEvent() const override { return hayes::kNever; }
};

// The modem on COM1, and a listener for the tests that put it on a line of
// their own.
class LineTest : public ModemOnLine {
 public:
  // A new listener comes with every SetUp, so a test that calls it again in a loop starts with no
  // arrivals noted; a reference to the old one dangles after that.
  void SetUp() override {
    ModemOnLine::SetUp();
    listener = std::make_unique<Listener>();
  }

  std::unique_ptr<Listener> listener;
};

TEST_F(LineTest, PortsThatDoNotOpenOrDoNotAnswer) {
  sim::InstallLine({Port::Absent(), Port::InUse(), Port::Unattached(), Port::With(*modem)});
  EXPECT_EQ(Serial().Open("COM1"), kInvalidPort);
  EXPECT_EQ(Serial().Open("COM2"), kInvalidPort);
  EXPECT_EQ(Serial().Open("COM5"), kInvalidPort);
  EXPECT_EQ(Serial().Open("LPT1"), kInvalidPort);
  // A refused open still leaves an entry, whose value tells the reason: 0 for an absent port, 1
  // for one in use elsewhere, 2 for one already open here.
  EXPECT_EQ(sim::Line(1).Record().back().kind, LineEventKind::kRefused);
  EXPECT_EQ(sim::Line(1).Record().back().value, 0u);
  EXPECT_EQ(sim::Line(2).Record().back().value, 1u);

  PortHandle nothing = OpenAt("COM3", 2400);
  ASSERT_NE(nothing, kInvalidPort);
  EXPECT_EQ(Say(nothing, "ATE1V1Q0\r", 2000), "");

  PortHandle modemPort = OpenAt("COM4", 2400);
  ASSERT_NE(modemPort, kInvalidPort);
  EXPECT_EQ(Serial().Open("COM4"), kInvalidPort);   // opened for exclusive use
  EXPECT_EQ(sim::Line(4).Record().back().value, 2u);
  EXPECT_EQ(Say(modemPort, "AT\r"), "AT\r" + kOk);

  // The probe closes each port and opens it again.
  EXPECT_TRUE(Serial().Close(modemPort));
  EXPECT_FALSE(Serial().Close(modemPort));
  uint32_t queued = 0;
  EXPECT_FALSE(Serial().ClearError(modemPort, &queued));
  modemPort = OpenAt("COM4", 9600);
  ASSERT_NE(modemPort, kInvalidPort);
  EXPECT_EQ(Say(modemPort, "AT\r"), "AT\r" + kOk);
  EXPECT_EQ(sim::Line(4).Settings().BaudRate, 9600u);
}

TEST_F(LineTest, BytesTakeTheirWireTime) {
  const struct {
    uint32_t speed;
    // Ten bits a byte, rounded up to the next whole ms: at 2400, 1000 bits take 416.7 ms, so 417,
    // and 2000 take 833.3, so 834. The rounding does not add up from byte to byte: at 38400 the
    // 200th byte comes at 53, not at twice 27.
    uint64_t hundredth, last;   // ms at which the 100th and the 200th byte arrive
  } cases[] = {{2400, 417, 834}, {9600, 105, 209}, {38400, 27, 53}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.speed);
    // The framework has run SetUp once already and runs TearDown once more after the loop, so both
    // must bear repetition. The listener reference has to be taken after this call, which replaces
    // the object.
    SetUp();
    Listener &device = *listener;
    sim::InstallLine({Port::With(device)});
    PortHandle p = OpenAt("COM1", c.speed);
    const uint64_t start = sim::Elapsed();
    Write(p, std::string(100, 'x'));
    Write(p, std::string(100, 'y'));   // queues behind the first hundred
    sim::Advance(1000);
    ASSERT_EQ(device.arrivals.size(), 200u);
    EXPECT_EQ(device.arrivals[99] - start, c.hundredth);
    EXPECT_EQ(device.arrivals[199] - start, c.last);
    EXPECT_EQ(sim::Line(1).Record().back().arrives - start, c.last);

    // And towards the computer: bytes become readable one by one.
    const uint64_t sent = sim::Elapsed();
    for (int i = 0; i < 100; ++i) device.send('z');
    uint32_t queued = 0;
    // One ms short of the hundredth byte, the 99th is just in: at 38400 it is due at 25.8 ms, so
    // at 26, and the hundredth at 27.
    sim::Advance(static_cast<uint32_t>(c.hundredth - 1));
    Serial().ClearError(p, &queued);
    EXPECT_EQ(queued, 99u);
    sim::Advance(1);
    Serial().ClearError(p, &queued);
    EXPECT_EQ(queued, 100u);
    EXPECT_EQ(sim::Elapsed() - sent, c.hundredth);
    TearDown();
  }
}

TEST_F(LineTest, FlushWaitsUntilTheBytesAreOut) {
  Listener &device = *listener;
  sim::InstallLine({Port::With(device)});
  PortHandle p = OpenAt("COM1", 2400);
  const uint64_t start = sim::Elapsed();
  Write(p, std::string(100, 'x'));
  // Flush itself moves the virtual clock on: the test advances nothing, yet 417 ms pass, the wire
  // time of 100 bytes at 2400.
  EXPECT_TRUE(Serial().Flush(p));
  EXPECT_EQ(sim::Elapsed() - start, 417u);
  EXPECT_EQ(device.arrivals.size(), 100u);
}

TEST_F(LineTest, RecordShowsWhatCrossedTheLine) {
  PortHandle p = Serial().Open("COM1");
  LineSettings s{};
  Serial().GetState(p, &s);
  s.BaudRate = 2400;
  Serial().SetState(p, &s);
  Say(p, "AT\r");
  Serial().Escape(p, CLRDTR);
  Serial().Close(p);

  using K = LineEventKind;
  std::vector<std::pair<K, uint32_t>> events;
  for (const sim::LineEvent &e : sim::Line(1).Record()) events.emplace_back(e.kind, e.value);
  // DTR falls once in this list, through the Escape; Close then finds it low and adds just the
  // fall of RTS and its own entry.
  const std::vector<std::pair<K, uint32_t>> expected = {
      {K::kOpen, 9600},      {K::kDtr, 1},           {K::kRts, 1},           {K::kSpeed, 2400},
      {K::kToDevice, 'A'},   {K::kToDevice, 'T'},    {K::kToDevice, '\r'},   {K::kToComputer, 'A'},
      {K::kToComputer, 'T'}, {K::kToComputer, '\r'}, {K::kToComputer, '\r'}, {K::kToComputer, '\n'},
      {K::kToComputer, 'O'}, {K::kToComputer, 'K'},  {K::kToComputer, '\r'}, {K::kToComputer, '\n'},
      {K::kDtr, 0},          {K::kRts, 0},           {K::kClose, 0}};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(sim::Line(1).FromLibrary(), "AT\r");
  EXPECT_EQ(sim::Line(1).ToLibrary(), "AT\r" + kOk);
  // The echo of 'A' goes out once 'A' has arrived: 4.17 ms later at 2400 bit/s.
  const std::vector<sim::LineEvent> &r = sim::Line(1).Record();
  // Entries 0 to 3 are the open, DTR, RTS and the speed, so r[4] is the 'A' sent and r[7] its
  // echo; the 4.17 ms count as 5.
  EXPECT_EQ(r[4].arrives - r[4].at, 5u);
  EXPECT_EQ(r[7].at, r[4].arrives);
}

TEST_F(LineTest, LostAndGarbledBytesAtGivenPositions) {
  Open();
  sim::LineFaults &f = sim::Line(1).Faults();
  f.toDevice.loseAt = {1};       // the 'T' of the first AT
  f.toComputer.garbleAt = {7};   // the 'O': after "A\r", then "AT\r\r\n"
  EXPECT_EQ(Say(port, "AT\r"), "A\r");
  std::string answer = Say(port, "AT\r");
  ASSERT_EQ(answer.size(), 9u);
  // Positions count from 0 in each direction and run on across commands. Two bytes came with the
  // first answer, so position 7 is index 5 here. Garbling changes a byte without dropping it,
  // hence still 9 bytes.
  EXPECT_NE(answer[5], 'O');
  const sim::LineEvent *garbled = nullptr;
  for (const sim::LineEvent &e : sim::Line(1).Record())
    if (e.kind == LineEventKind::kToComputer && e.value == 'O') garbled = &e;
  ASSERT_NE(garbled, nullptr);
  // The record keeps the byte as sent in value and as it arrived in delivered, which is why the
  // loop above can look for 'O'.
  EXPECT_EQ(garbled->delivered, static_cast<uint8_t>(answer[5]));
  EXPECT_EQ(modem->Commands(), std::vector<std::string>{"AT"});
}

TEST_F(LineTest, NoiseRepeatsForTheSameSeed) {
  auto run = [this](uint64_t seed) {
    SetUp();
    sim::Line(1).Faults().seed = seed;
    sim::Line(1).Faults().toComputer.garbleRate = 0.2;
    sim::Line(1).Faults().toComputer.loseRate = 0.1;
    Open();
    std::string got;
    for (int i = 0; i < 5; ++i) got += Say(port, "ATE1V1Q0\r");
    TearDown();
    return got;
  };
  std::string first = run(7), again = run(7), other = run(8);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  std::string expectedClean;
  for (int i = 0; i < 5; ++i) expectedClean += "ATE1V1Q0\r" + kOk;
  EXPECT_NE(first, expectedClean);
  // Garbling keeps the length, so a shorter text means lost bytes; clean, five answers of 15 bytes
  // make 75. The faults lie on the way to the computer, so the modem still reads each command
  // intact.
  EXPECT_LT(first.size(), expectedClean.size());   // some were lost
}

TEST_F(LineTest, LineThatLosesEverything) {
  Open();
  sim::Line(1).Faults().toDevice.loseRate = 1;
  // The echo comes from the modem, not from the line, so with nothing reaching the modem even that
  // is missing.
  EXPECT_EQ(Say(port, "ATE1V1Q0\r"), "");
  EXPECT_TRUE(modem->Commands().empty());
}

TEST_F(LineTest, StalledWritesAcceptLessAndTakeTheirTimeOut) {
  Open();
  LineTimeouts t{};
  ASSERT_TRUE(Serial().GetTimeouts(port, &t));
  // A write may last 100 ms a byte plus 100: 1100 ms for ten bytes, 600 for five.
  t.WriteTotalTimeoutMultiplier = 100;
  t.WriteTotalTimeoutConstant = 100;
  ASSERT_TRUE(Serial().SetTimeouts(port, &t));
  sim::LineFaults &f = sim::Line(1).Faults();
  f.stallAfter = 4;

  // Four bytes pass freely; after that a write accepts stallAccept bytes at most. So the ten give
  // 4, the next five 0, then 2; with 9 allowed, all five fit and the write does not wait.
  const struct { uint32_t stallAccept, length, written; } writes[] = {{0, 10, 4}, {0, 5, 0}, {2, 5, 2}, {9, 5, 5}};
  std::string out;
  for (const auto &w : writes) {
    SCOPED_TRACE(w.length);
    f.stallAccept = w.stallAccept;
    std::string data(w.length, static_cast<char>('a' + out.size() % 26));
    uint32_t written = 99;
    const uint64_t start = sim::Elapsed();
    // A write that times out still returns true, so the count alone tells that bytes are left
    // over; starting from 99 shows that it is set even when it is 0.
    EXPECT_TRUE(Serial().Write(port, data.data(), w.length, &written));
    EXPECT_EQ(written, w.written);
    EXPECT_EQ(sim::Elapsed() - start, w.written < w.length ? 100u * w.length + 100u : 0u);
    out += data.substr(0, written);
  }
  EXPECT_EQ(sim::Line(1).FromLibrary(), out);
}

TEST_F(LineTest, SettingsCallsFailWhenTold) {
  Open();
  LineSettings s{};
  sim::Line(1).Faults().failGetState = true;
  EXPECT_FALSE(Serial().GetState(port, &s));
  sim::Line(1).Faults().failGetState = false;
  ASSERT_TRUE(Serial().GetState(port, &s));
  s.BaudRate = 9600;
  sim::Line(1).Faults().failSetState = true;
  EXPECT_FALSE(Serial().SetState(port, &s));
  sim::Line(1).Faults().failSetState = false;
  // The refused call leaves the line at the speed Open gave it, though s already holds 9600.
  EXPECT_EQ(sim::Line(1).Settings().BaudRate, 2400u);
  s.BaudRate = 0;
  EXPECT_FALSE(Serial().SetState(port, &s));   // as a driver refuses it
  EXPECT_EQ(sim::Line(1).Settings().BaudRate, 2400u);
}

TEST_F(LineTest, DtrCannotBeSetByHandUnderHandshake) {
  Open();
  SetDtrControl(port, DTR_CONTROL_HANDSHAKE);
  // Under handshake control DTR is not the caller's to move, so the call fails and the signal
  // stays high; back at enable, the same call works.
  EXPECT_FALSE(Serial().Escape(port, CLRDTR));
  EXPECT_TRUE(sim::Line(1).Dtr());
  SetDtrControl(port, DTR_CONTROL_ENABLE);
  EXPECT_TRUE(Serial().Escape(port, CLRDTR));
  EXPECT_FALSE(sim::Line(1).Dtr());
}

}   // namespace
