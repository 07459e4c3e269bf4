// The Linux serial line on a pty, in real time: the port layer over the
// system's backend, with COM1 mapped to the pty's slave and the test holding
// the master as the modem's end. Time limits are generous; nothing here
// depends on the machine's speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modem/comm.h"
#include "modem/matcher.h"
#include "modem/timers.h"
#include "platform/posix/monotonic.h"
#include "platform/serial.h"

namespace {

constexpr int kPatienceMs = 10000;

class PtySerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      const char *value = getenv(kVariables[i]);
      saved[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    UseSerial(nullptr);
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = ptsname(master);
    // No port of this test may reach a real device.
    setenv("KORVEL_COM1", slave.c_str(), 1);
    for (int i = 1; i < 4; ++i) setenv(kVariables[i], "/nonexistent/korvel-test-port", 1);
  }
  void TearDown() override {
    CommClose();
    if (master >= 0) close(master);
    for (int i = 0; i < 4; ++i) {
      if (saved[i])
        setenv(kVariables[i], saved[i]->c_str(), 1);
      else
        unsetenv(kVariables[i]);
    }
  }

  // Bytes from the port, as the modem's end receives them.
  std::string ReadMaster(size_t count) {
    std::string got;
    uint64_t deadline = NowMs() + kPatienceMs;
    while (got.size() < count && NowMs() < deadline) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Waits until the port has at least `count` bytes queued; answers the count.
  int WaitQueued(int count) {
    uint64_t deadline = NowMs() + kPatienceMs;
    int queued = CommInQueue();
    while (queued < count && NowMs() < deadline) {
      usleep(1000);
      queued = CommInQueue();
    }
    return queued;
  }

  termios PortTermios() {
    termios t{};
    EXPECT_EQ(tcgetattr(master, &t), 0);   // the master reports the slave's settings
    return t;
  }

  static constexpr const char *kVariables[4] = {"KORVEL_COM1", "KORVEL_COM2", "KORVEL_COM3", "KORVEL_COM4"};
  std::optional<std::string> saved[4];
  int master = -1;
  std::string slave;
};

TEST_F(PtySerialTest, BytesGoBothWays) {
  ASSERT_EQ(CommOpen("1", 2400, 'N', 8, 1), 0);
  EXPECT_EQ(CommInQueue(), 0);

  // Every byte value, and no line discipline in the way.
  std::string sent = "OK\r\n";
  for (int b = 0; b < 256; ++b) sent += static_cast<char>(b);
  ASSERT_EQ(write(master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  ASSERT_EQ(WaitQueued(static_cast<int>(sent.size())), static_cast<int>(sent.size()));
  std::string got;
  for (size_t i = 0; i < sent.size(); ++i) got += static_cast<char>(CommReadChar());
  EXPECT_EQ(got, sent);
  EXPECT_EQ(CommInQueue(), 0);

  EXPECT_EQ(CommWriteText("ATE1V1Q0\r"), 9);
  EXPECT_EQ(CommWriteChar('\n'), 0);
  const char binary[] = {'\x00', '\x11', '\x13', '\x7f', '\xff', '\n', '\r'};
  EXPECT_EQ(CommWriteString(binary, sizeof binary), static_cast<int>(sizeof binary));
  EXPECT_EQ(ReadMaster(17), "ATE1V1Q0\r\n" + std::string(binary, sizeof binary));
}

TEST_F(PtySerialTest, LineSettingsReachTheTermios) {
  struct {
    int baud;
    char parity;
    int stopbits;
    speed_t speed;
    bool two;
  } cases[] = {{9600, 'N', 1, B9600, false}, {28800, 'N', 1, B38400, false}, {16800, 'N', 2, B19200, true},
               {1200, 'e', 1, B1200, false}, {4800, 'n', 3, B4800, false},   {300, 'N', 2, B2400, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.baud);
    ASSERT_EQ(CommOpen("1", c.baud, c.parity, 8, c.stopbits), 0);
    termios t = PortTermios();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two);
    // No flow control of any kind, the fixed XON/XOFF characters, raw.
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_cc[VSTART], 17);
    EXPECT_EQ(t.c_cc[VSTOP], 19);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(CommClose(), 0);
  }

  ASSERT_EQ(CommOpen("1", 2400, 'N', 8, 1), 0);
  EXPECT_EQ(CommSetBaud(24000), 0);
  termios t = PortTermios();
  EXPECT_EQ(cfgetospeed(&t), B38400);
  EXPECT_EQ(CommReconfigure(14400, 'N', 8, 2), 0);
  t = PortTermios();
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
}

// Linux keeps a pty at eight data bits without parity. Whatever the kernel
// does with another format, it is applied whole or not at all.
TEST_F(PtySerialTest, FormatIsAppliedWholeOrNotAtAll) {
  struct {
    char parity;
    int databits;
    tcflag_t size, parity_bits;
  } cases[] = {{'E', 7, CS7, PARENB},
               {'O', 7, CS7, PARENB | PARODD},
               {'M', 8, CS8, PARENB | PARODD | CMSPAR},
               {'S', 8, CS8, PARENB | CMSPAR},
               {'N', 7, CS7, 0},
               {'N', 5, CS5, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.parity);
    ASSERT_EQ(CommOpen("1", 9600, 'N', 8, 1), 0);
    termios before = PortTermios();
    int answer = CommReconfigure(19200, c.parity, c.databits, 1);
    termios t = PortTermios();
    if (answer == 0) {
      EXPECT_EQ(cfgetospeed(&t), B19200);
      EXPECT_EQ(t.c_cflag & CSIZE, c.size);
      EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_bits);
    } else {
      EXPECT_EQ(answer, -1);
      EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));
      EXPECT_EQ(t.c_cflag, before.c_cflag);
      // The port still works at its old settings.
      EXPECT_EQ(CommWriteText("AT\r"), 3);
      EXPECT_EQ(ReadMaster(3), "AT\r");
    }
    EXPECT_EQ(CommClose(), 0);
  }
  // A format the pty cannot take fails CommOpen but leaves the port open.
  if (CommOpen("1", 9600, 'E', 7, 1) == -1) {
    EXPECT_EQ(SystemSerial().Open("COM1"), kInvalidPort);
    EXPECT_EQ(CommWriteText("AT\r"), 3);
    EXPECT_EQ(ReadMaster(3), "AT\r");
  }
}

TEST_F(PtySerialTest, SettingsReadBackAsWritten) {
  const SerialSeam &serial = SystemSerial();
  PortHandle port = serial.Open("COM1");
  ASSERT_NE(port, kInvalidPort);
  LineSettings s{};
  ASSERT_TRUE(serial.GetState(port, &s));
  // Fields that termios holds and fields that only the shadow holds.
  s.BaudRate = 57600;
  s.ByteSize = 8;
  s.Parity = NOPARITY;
  s.StopBits = TWOSTOPBITS;
  s.fOutxCtsFlow = 1;
  s.fOutX = 1;
  s.fInX = 0;
  s.XonChar = 'q';
  s.XoffChar = 's';
  s.fParity = 1;
  s.fAbortOnError = 1;
  s.fDsrSensitivity = 1;
  s.fTXContinueOnXoff = 1;
  s.fErrorChar = 1;
  s.fNull = 1;
  s.fOutxDsrFlow = 1;
  s.fDtrControl = DTR_CONTROL_HANDSHAKE;
  s.fRtsControl = RTS_CONTROL_TOGGLE;
  s.XonLim = 123;
  s.XoffLim = 456;
  s.ErrorChar = '?';
  s.EofChar = 26;
  s.EvtChar = '\n';
  ASSERT_TRUE(serial.SetState(port, &s));
  LineSettings back{};
  ASSERT_TRUE(serial.GetState(port, &back));
  EXPECT_EQ(back.BaudRate, 57600u);
  EXPECT_EQ(back.ByteSize, 8);
  EXPECT_EQ(back.Parity, NOPARITY);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  EXPECT_EQ(back.fOutxCtsFlow, 1);
  EXPECT_EQ(back.fOutX, 1);
  EXPECT_EQ(back.fInX, 0);
  EXPECT_EQ(back.XonChar, 'q');
  EXPECT_EQ(back.XoffChar, 's');
  EXPECT_EQ(back.fParity, 1);
  EXPECT_EQ(back.fAbortOnError, 1);
  EXPECT_EQ(back.fDsrSensitivity, 1);
  EXPECT_EQ(back.fTXContinueOnXoff, 1);
  EXPECT_EQ(back.fErrorChar, 1);
  EXPECT_EQ(back.fNull, 1);
  EXPECT_EQ(back.fOutxDsrFlow, 1);
  EXPECT_EQ(back.fDtrControl, DTR_CONTROL_HANDSHAKE);
  EXPECT_EQ(back.fRtsControl, RTS_CONTROL_TOGGLE);
  EXPECT_EQ(back.XonLim, 123);
  EXPECT_EQ(back.XoffLim, 456);
  EXPECT_EQ(back.ErrorChar, '?');
  EXPECT_EQ(back.EofChar, 26);
  EXPECT_EQ(back.EvtChar, '\n');

  // Values the line cannot take change nothing.
  struct {
    uint32_t baud;
    uint8_t size, parity, stop;
  } bad[] = {{14400, 8, NOPARITY, ONESTOPBIT}, {56000, 8, NOPARITY, ONESTOPBIT}, {9600, 4, NOPARITY, ONESTOPBIT},
             {9600, 9, NOPARITY, ONESTOPBIT},  {9600, 8, 5, ONESTOPBIT},         {9600, 8, NOPARITY, 3}};
  for (const auto &b : bad) {
    LineSettings wrong = back;
    wrong.BaudRate = b.baud;
    wrong.ByteSize = b.size;
    wrong.Parity = b.parity;
    wrong.StopBits = b.stop;
    EXPECT_FALSE(serial.SetState(port, &wrong)) << b.baud << " " << int(b.size);
    LineSettings still{};
    ASSERT_TRUE(serial.GetState(port, &still));
    EXPECT_EQ(still.BaudRate, 57600u);
    EXPECT_EQ(still.ByteSize, 8);
    EXPECT_EQ(still.Parity, NOPARITY);
    EXPECT_EQ(still.StopBits, TWOSTOPBITS);
    EXPECT_EQ(still.XonLim, 123);
  }
  // 1.5 stop bits is two to termios, and reads back as 1.5.
  LineSettings half = back;
  half.StopBits = ONE5STOPBITS;
  ASSERT_TRUE(serial.SetState(port, &half));
  ASSERT_TRUE(serial.GetState(port, &back));
  EXPECT_EQ(back.StopBits, ONE5STOPBITS);
  EXPECT_TRUE(serial.Close(port));
}

TEST_F(PtySerialTest, PortIsForOneUserAtATime) {
  ASSERT_EQ(CommOpen("1", 9600, 'N', 8, 1), 0);
  // The library itself, through the backend...
  EXPECT_EQ(SystemSerial().Open("COM1"), kInvalidPort);
  // ...and another program that asks for the port as politely.
  int other = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other >= 0) {   // root passes TIOCEXCL, but not the lock
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
  }
  // The port still works for its owner.
  EXPECT_EQ(CommWriteText("AT\r"), 3);
  EXPECT_EQ(ReadMaster(3), "AT\r");
  // Closed, it opens again.
  EXPECT_EQ(CommClose(), 0);
  EXPECT_EQ(CommOpen("1", 9600, 'N', 8, 1), 0);
  EXPECT_EQ(CommClose(), 0);
  other = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(other, 0);
  if (other >= 0) {
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
  }
}

// A pty has no modem lines: they count as always up. Dropping DTR fails, so
// that a hang-up goes the escape way, and neither costs the port.
TEST_F(PtySerialTest, OnAPtyDtrIsUpAndCannotDrop) {
  ASSERT_EQ(CommOpen("1", 9600, 'N', 8, 1), 0);   // raises DTR
  EXPECT_EQ(CommSetDTR(0), -1);
  EXPECT_EQ(CommSetDTR(1), 0);
  EXPECT_EQ(CommWriteText("ATH\r"), 4);
  EXPECT_EQ(ReadMaster(4), "ATH\r");
  EXPECT_EQ(CommClose(), 0);   // drops DTR, which fails unseen

  PortHandle direct = SystemSerial().Open("COM1");
  ASSERT_NE(direct, kInvalidPort);
  LineSettings s{};
  ASSERT_TRUE(SystemSerial().GetState(direct, &s));
  s.fDtrControl = DTR_CONTROL_DISABLE;
  EXPECT_FALSE(SystemSerial().SetState(direct, &s));
  ASSERT_TRUE(SystemSerial().GetState(direct, &s));
  EXPECT_EQ(s.fDtrControl, DTR_CONTROL_ENABLE) << "a failed drop leaves the record as it was";
  EXPECT_FALSE(SystemSerial().Escape(direct, CLRDTR));
  EXPECT_TRUE(SystemSerial().Escape(direct, SETDTR));
  EXPECT_FALSE(SystemSerial().Escape(direct, 8));   // no such function here
  EXPECT_TRUE(SystemSerial().Close(direct));
}

TEST_F(PtySerialTest, PortsWithNothingBehindThemDoNotOpen) {
  EXPECT_EQ(CommOpen("2", 9600, 'N', 8, 1), -1);   // a path that does not exist
  EXPECT_EQ(CommClose(), 0);
  setenv("KORVEL_COM3", "", 1);   // set, but to nothing
  EXPECT_EQ(CommOpen("3", 9600, 'N', 8, 1), -1);
  // Something that is not a terminal.
  char file[] = "/tmp/korvel-not-a-tty-XXXXXX";
  int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("KORVEL_COM4", file, 1);
  EXPECT_EQ(CommOpen("4", 9600, 'N', 8, 1), -1);
  unlink(file);
  // Names outside COM1 to COM4 open nothing, whatever the environment says.
  setenv("KORVEL_COM5", slave.c_str(), 1);
  for (const char *name : {"COM5", "COM0", "COM", "COM11", "com1", "LPT1", "", "COM1 "})
    EXPECT_EQ(SystemSerial().Open(name), kInvalidPort) << '"' << name << '"';
  unsetenv("KORVEL_COM5");
}

TEST_F(PtySerialTest, WriteStopsAtItsTimeout) {
  const SerialSeam &serial = SystemSerial();
  PortHandle port = serial.Open("COM1");
  ASSERT_NE(port, kInvalidPort);
  // Nobody reads the master: the pty's buffers fill and the write must give
  // up after about 0.2 s rather than wait.
  LineTimeouts t = {0, 0, 0, 0, 200};
  ASSERT_TRUE(serial.SetTimeouts(port, &t));
  LineTimeouts back{};
  ASSERT_TRUE(serial.GetTimeouts(port, &back));
  EXPECT_EQ(back.WriteTotalTimeoutConstant, 200u);
  std::vector<char> big(4 << 20, 'x');
  uint32_t written = 0xFFFFFFFFu;
  uint64_t start = NowMs();
  EXPECT_TRUE(serial.Write(port, big.data(), static_cast<uint32_t>(big.size()), &written));
  long long took = static_cast<long long>(NowMs() - start);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  EXPECT_GE(took, 150);
  EXPECT_LT(took, kPatienceMs);
  // What went out is queued for the other end.
  std::string got = ReadMaster(1);
  EXPECT_EQ(got.substr(0, 1), "x");
  EXPECT_TRUE(serial.Close(port));
}

TEST_F(PtySerialTest, ClosedOrForeignHandlesFail) {
  const SerialSeam &serial = SystemSerial();
  LineSettings s{};
  uint32_t queued = 7;
  uint8_t byte = 0;
  uint32_t written = 7;
  for (PortHandle h : {kInvalidPort, PortHandle(0), PortHandle(master)}) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(serial.GetState(h, &s));
    EXPECT_FALSE(serial.ClearError(h, &queued));
    EXPECT_EQ(queued, 0u);
    EXPECT_FALSE(serial.Read(h, &byte));
    EXPECT_FALSE(serial.Write(h, "x", 1, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(serial.Wait(h, kPatienceMs));   // at once
    EXPECT_FALSE(serial.Close(h));
  }
}

// The looks at the receive queue, which a wait makes once a pass.
int looks = 0;
int CountedClearError(PortHandle port, uint32_t *inQueue) {
  ++looks;
  return SystemSerial().ClearError(port, inQueue);
}

TEST_F(PtySerialTest, AWaitSleepsOnTheLineUntilAByteComes) {
  static SerialSeam counted;
  counted = SystemSerial();
  counted.ClearError = CountedClearError;
  UseSerial(&counted);
  ASSERT_EQ(CommOpen("1", 2400, 'N', 8, 1), 0);

  // Half a second of silence in a few passes; a look every 2 ms made 250.
  looks = 0;
  uint64_t start = NowMs();
  EXPECT_EQ(ttrap(50, {"OK"}), Heard::kTimedOut);
  EXPECT_GE(NowMs() - start, 500u);
  EXPECT_LE(looks, 20);

  // The answer ends the sleep, long before the time-out.
  std::thread modem([this] {
    usleep(100000);
    EXPECT_EQ(write(master, "OK", 2), 2);
  });
  looks = 0;
  start = NowMs();
  Heard heard = ttrap(1000, {"OK"});
  uint64_t took = NowMs() - start;
  modem.join();
  EXPECT_EQ(heard, Pattern(0));
  EXPECT_LT(took, 9000u);
  EXPECT_LE(looks, 20);
  CommClose();
  UseSerial(nullptr);
  TimerResetAll();
}

TEST_F(PtySerialTest, ALineWhoseOtherEndIsGoneIsNotWaitedOn) {
  const SerialSeam &serial = SystemSerial();
  PortHandle port = serial.Open("COM1");
  ASSERT_NE(port, kInvalidPort);
  close(master);
  master = -1;
  // Always "ready" with nothing to read: the clock looks in steps instead.
  uint64_t start = NowMs();
  EXPECT_FALSE(serial.Wait(port, kPatienceMs));
  EXPECT_LT(NowMs() - start, static_cast<uint64_t>(kPatienceMs));
  EXPECT_TRUE(serial.Close(port));
}

}   // namespace
