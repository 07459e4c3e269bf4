// The network modem's wait on a real connection, in real time: the number
// of the book leads to a listener of the test's own on 127.0.0.1, which
// answers the library's bytes after a while, and the wait sleeps on the
// connection's socket until the answer comes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "modem/comm.h"
#include "modem/matcher.h"
#include "modem/timers.h"
#include "netmodem/book.h"
#include "netmodem/network_modem.h"
#include "platform/posix/monotonic.h"
#include "platform/profile.h"
#include "platform/serial.h"

namespace {

std::string target;   // what the book's one number leads to

uint32_t IniRead(const char *section, const char *key, const char *fallback, char *out, uint32_t size, const char *) {
  std::string value = fallback ? fallback : "";
  if (key && std::string(section) == netmodem::kBookSection) {
    if (std::string(key) == "Port") value = "1";
    if (std::string(key) == "5551234") value = target;
  }
  if (size == 0) return 0;
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}
int IniWrite(const char *, const char *, const char *, const char *) { return 0; }
const ProfileSeam kIni = {IniWrite, IniRead};

// Each sleep on the line: whether it ended for news before its time was up.
int sleeps = 0, wokenEarly = 0;
int TimedWait(PortHandle port, uint32_t ms) {
  uint64_t start = NowMs();
  int waited = NetworkModemSerial(SystemSerial()).Wait(port, ms);
  ++sleeps;
  if (waited && NowMs() - start + 20 < ms) ++wokenEarly;
  return waited;
}

TEST(NetworkModemWait, AWaitSleepsOnTheConnectionUntilItsAnswerComes) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length), 0);
  target = "tcp:127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  // The far end answers the first bytes it hears a tenth of a second later,
  // and then waits for the call to end.
  std::thread service([listener] {
    int call = accept(listener, nullptr, nullptr);
    if (call < 0) return;
    char buffer[256];
    if (read(call, buffer, sizeof buffer) > 0) {
      usleep(100000);
      EXPECT_EQ(write(call, "HELLO", 5), 5);
    }
    while (read(call, buffer, sizeof buffer) > 0) {
    }
    close(call);
  });

  UseProfile(&kIni);
  static SerialSeam timed;
  timed = NetworkModemSerial(SystemSerial());
  timed.Wait = TimedWait;
  UseSerial(&timed);
  ASSERT_EQ(CommOpen("1", 2400, 'N', 8, 1), 0);
  CommWriteText("ATDT5551234\r");
  EXPECT_EQ(ttrap(1000, {"CONNECT"}), Pattern(0));
  CommWriteText("PING");
  sleeps = wokenEarly = 0;
  uint64_t start = NowMs();
  EXPECT_EQ(ttrap(1000, {"HELLO"}), Pattern(0));
  EXPECT_LT(NowMs() - start, 9000u);
  EXPECT_GT(sleeps, 0);
  EXPECT_GT(wokenEarly, 0);   // the answer ended a sleep: no look on a timer found it
  CommClose();
  service.join();
  close(listener);
  UseSerial(nullptr);
  UseProfile(nullptr);
  TimerResetAll();
}

}   // namespace
