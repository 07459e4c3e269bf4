// Fuzzes the network modem with a far end that says anything: a connection
// whose bytes are the input, handed over in pieces whose sizes the input
// also gives, then closed. Dialled through the port as the library dials it,
// and read as the library reads it, the modem must never hold more than the
// port's queue of 1,024 bytes, must take every byte and the close within a
// bounded number of looks, answer a command after it, and leave no
// connection open.
#include <cstdlib>
#include <cstring>
#include <string>

#include "netmodem/book.h"
#include "netmodem/network_modem.h"
#include "platform/network.h"
#include "platform/profile.h"
#include "sim/serial_line.h"
#include "sim/virtual_clock.h"

namespace {

constexpr uint32_t kQueue = 1024;
constexpr int kMostLooks = 200000;
constexpr int kSettleLooks = 200;   // ms for the modem to end a dial or a call once the far end closed

const uint8_t *input;
size_t left;
bool open = false;    // the modem holds the connection
bool closed = true;   // the far end closed it, all its bytes taken

uint32_t ReadIni(const char *section, const char *key, const char *fallback, char *out, uint32_t size, const char *) {
  std::string value = fallback ? fallback : "";
  if (key && std::strcmp(section, netmodem::kBookSection) == 0) {
    if (std::strcmp(key, "Port") == 0) value = "1";
    if (std::strcmp(key, "5551234") == 0) value = "tcp:127.0.0.1:5551";
  }
  std::strncpy(out, value.c_str(), size - 1);
  out[size - 1] = '\0';
  return static_cast<uint32_t>(std::strlen(out));
}
int WriteIni(const char *, const char *, const char *, const char *) { return 0; }
const ProfileSeam kIni = {WriteIni, ReadIni};

NetConnection Connect(const NetTarget *, char *, uint32_t) {
  open = true;
  closed = false;
  return 1;
}
NetState Poll(NetConnection, char *, uint32_t) { return closed ? NetState::kFailed : NetState::kOpen; }
int32_t Send(NetConnection, const void *, uint32_t length) { return closed ? -1 : static_cast<int32_t>(length); }
// A piece of at most the input's next byte's worth (times 16), or the end.
int32_t Receive(NetConnection, void *data, uint32_t size) {
  if (closed) return -1;
  if (left == 0) {
    closed = true;
    return -1;
  }
  size_t piece = 1 + input[0] * 16u;
  ++input;
  --left;
  piece = std::min({piece, left, static_cast<size_t>(size)});
  std::memcpy(data, input, piece);
  input += piece;
  left -= piece;
  return static_cast<int32_t>(piece);
}
void Close(NetConnection) { open = false; }
NetFailure Failure(NetConnection) { return NetFailure::kUnreachable; }
const NetworkSeam kNetwork = {Connect, Poll, Send, Receive, Close, Failure};

uint32_t Queued(PortHandle port) {
  uint32_t queued = 0;
  if (!Serial().ClearError(port, &queued)) std::abort();
  return queued;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    sim::InstallVirtualClock();
    sim::InstallLine({sim::Port::Absent(), sim::Port::Absent(), sim::Port::Absent(), sim::Port::Absent()});
    UseSerial(&NetworkModemSerial(Serial()));
    UseProfile(&kIni);
    UseNetwork(&kNetwork);
    return true;
  }();
  if (!ready) return 0;
  input = data;
  left = size;

  PortHandle port = Serial().Open("COM1");
  if (port == kInvalidPort) std::abort();
  LineSettings settings{};
  Serial().GetState(port, &settings);
  settings.BaudRate = 38400;
  settings.fDtrControl = DTR_CONTROL_ENABLE;
  Serial().SetState(port, &settings);
  const char dial[] = "ATDT5551234\r";
  uint32_t written = 0;
  Serial().Write(port, dial, sizeof dial - 1, &written);

  // The library's reading: what is queued, a millisecond a look, until the
  // connection is gone and the queue read. Then the modem takes a command
  // (its NO CARRIER may have been lost to a full queue, as on a port).
  int look = 0;
  auto readQueued = [&] {
    std::string read;
    uint32_t queued = Queued(port);
    if (queued > kQueue) std::abort();
    for (uint32_t i = 0; i < queued; ++i) {
      uint8_t byte = 0;
      if (!Serial().Read(port, &byte)) std::abort();
      read += static_cast<char>(byte);
    }
    sim::Advance(1);
    ++look;
    return read;
  };
  // Over once the far end closed, or the modem let go of the connection (a BUSY).
  auto over = [] { return closed || !open; };
  while (look < kMostLooks && !(over() && Queued(port) == 0)) readQueued();
  if (!over()) std::abort();                                            // the far end's bytes never all taken
  for (int settle = 0; settle < kSettleLooks; ++settle) readQueued();   // the dial's outcome, or the hang-up
  const char command[] = "AT\r";
  Serial().Write(port, command, sizeof command - 1, &written);
  std::string answer;
  while (look < kMostLooks && answer.find("OK") == std::string::npos) answer += readQueued();
  if (answer.find("OK") == std::string::npos) std::abort();   // the modem never came back to its commands
  Serial().Close(port);
  if (open) std::abort();   // a connection left open
  return 0;
}
