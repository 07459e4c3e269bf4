// The network modem's port: the Hayes modem behind a port handle of its
// own, the line settings and time-outs kept as written, the modem's bytes
// queued for the library to read.
#include "netmodem/network_modem.h"

#include <memory>
#include <string>

#include "hayes/hayes.h"
#include "netmodem/book.h"
#include "netmodem/net_far_end.h"
#include "platform/clock.h"
#include "platform/network_wait.h"
#include "status/messages.h"
#include "status/status.h"

namespace {

constexpr uint32_t kConnectSpeed = 38400;   // a socket has no speed
constexpr size_t kInQueue = 1024;           // the receive queue the library asks of a port

struct NetModem {
  std::unique_ptr<hayes::HayesModem> modem;
  std::string file;   // KORVELLIB.INI, as found at the open
  std::string in;     // from the modem, not read yet from readAt on
  size_t readAt = 0;
  LineSettings settings{};
  LineTimeouts timeouts{};
  uint32_t lastTick = 0;
  uint64_t now = 0;                            // ms since the open, on the tick count
  uint64_t pumpedAt = 0;                       // when the modem last moved on
  std::weak_ptr<netmodem::NetFarEnd> farEnd;   // of the last dial, to wait on its connection
};

const SerialSeam *below = nullptr;
NetModem port;   // the library opens one port at a time

PortHandle Handle() { return reinterpret_cast<PortHandle>(&port); }
bool Mine(PortHandle handle) { return port.modem && handle == Handle(); }

// Catches the modem up with the tick count, which wraps.
uint64_t Now() {
  uint32_t tick = Clock().TickCount();
  port.now += static_cast<uint32_t>(tick - port.lastTick);
  port.lastTick = tick;
  return port.now;
}

void Pump() {
  port.pumpedAt = Now();
  port.modem->Advance(port.pumpedAt);
}

// A failed dial says why in the dialogue's details (the vendor's book, the
// way to the service, or its certificate), and in the debugging texts in
// the network's own words.
void Report(int32_t id, const std::string &why) {
  StatusReport(3, id);
  StatusReport(4, 0, "Network modem: %s", why.c_str());
}

int32_t FailureMessage(NetFailure failure) {
  switch (failure) {
    case NetFailure::kNotPinned: return kCertificateNotPinned;
    case NetFailure::kUntrusted: return kCertificateUntrusted;
    case NetFailure::kOtherName: return kCertificateOtherName;
    case NetFailure::kOutOfDate: return kCertificateOutOfDate;
    case NetFailure::kUnreachable: break;
  }
  return kServiceUnreachable;
}

bool LookUp(const std::string &number, hayes::PhoneEntry *entry) {
  netmodem::BookEntry target;
  // A number the book lacks still gets a far end: one that fails at once,
  // and says why.
  bool listed = netmodem::BookLookUp(port.file, number, &target);
  if (!listed) target = netmodem::BookEntry{};
  netmodem::Fingerprint print = target.tls ? netmodem::BookFingerprint(port.file) : netmodem::Fingerprint{};
  bool booked = listed && print.kind != netmodem::Fingerprint::kInvalid;
  auto report = [booked](NetFailure failure, const std::string &why) {
    Report(booked ? FailureMessage(failure) : kNumberNotInBook, why);
  };
  auto farEnd = std::make_shared<netmodem::NetFarEnd>(target, print, report);
  port.farEnd = farEnd;
  *entry = hayes::Answer(farEnd, kConnectSpeed, 0);
  return true;
}

PortHandle Open(const char *name) {
  std::string file = netmodem::BookFile();
  if (!file.empty() && netmodem::BookTooLarge(file)) {
    StatusReport(3, kBookTooLarge);
    return below->Open(name);
  }
  int number = netmodem::BookPort(file);
  if (number == 0 || name != "COM" + std::to_string(number)) return below->Open(name);
  if (port.modem) return kInvalidPort;   // exclusive, as a port is
  port = NetModem{};
  port.file = file;
  port.lastTick = Clock().TickCount();
  port.modem = std::make_unique<hayes::HayesModem>();   // the modem korvel-line runs, with the default HayesConfig
  port.modem->OnOutput([](uint8_t byte) {
    if (port.in.size() - port.readAt < kInQueue) port.in += static_cast<char>(byte);   // else overrun: lost
  });
  port.modem->OnLookUp(LookUp);
  port.settings.BaudRate = 9600;
  port.settings.ByteSize = 8;
  port.settings.fDtrControl = DTR_CONTROL_ENABLE;
  return Handle();
}

int GetState(PortHandle handle, LineSettings *settings) {
  if (!Mine(handle)) return below->GetState(handle, settings);
  *settings = port.settings;
  return 1;
}

int SetState(PortHandle handle, const LineSettings *settings) {
  if (!Mine(handle)) return below->SetState(handle, settings);
  port.settings = *settings;
  uint64_t now = Now();
  port.modem->SetSpeed(settings->BaudRate, now);
  port.modem->SetDtr(settings->fDtrControl != DTR_CONTROL_DISABLE, now);
  return 1;
}

int SetMask(PortHandle handle, uint32_t mask) { return Mine(handle) ? 1 : below->SetMask(handle, mask); }

int Escape(PortHandle handle, int function) {
  if (!Mine(handle)) return below->Escape(handle, function);
  if (function != SETDTR && function != CLRDTR) return 0;
  port.modem->SetDtr(function == SETDTR, Now());
  return 1;
}

// The queue holds what has come by this millisecond: the modem moves on
// when it is empty or the clock has, not at every look of a library that
// reads what is queued byte by byte, where each look at the connection
// would cost a system call.
int ClearError(PortHandle handle, uint32_t *inQueue) {
  if (!Mine(handle)) return below->ClearError(handle, inQueue);
  if (port.readAt == port.in.size() || Now() != port.pumpedAt) Pump();
  if (inQueue) *inQueue = static_cast<uint32_t>(port.in.size() - port.readAt);
  return 1;
}

int GetTimeouts(PortHandle handle, LineTimeouts *timeouts) {
  if (!Mine(handle)) return below->GetTimeouts(handle, timeouts);
  *timeouts = port.timeouts;
  return 1;
}

int SetTimeouts(PortHandle handle, const LineTimeouts *timeouts) {
  if (!Mine(handle)) return below->SetTimeouts(handle, timeouts);
  port.timeouts = *timeouts;
  return 1;
}

// One byte if one has come; the library asks how many are queued before it
// reads, so a read never waits. The queue fills when it is asked after (or
// found empty), so that the bytes counted are the ones the reads take.
int Read(PortHandle handle, uint8_t *byte) {
  if (!Mine(handle)) return below->Read(handle, byte);
  if (port.readAt == port.in.size()) Pump();
  if (port.readAt == port.in.size()) return 0;
  *byte = static_cast<uint8_t>(port.in[port.readAt++]);
  if (port.readAt == port.in.size() || port.readAt >= kInQueue) {
    port.in.erase(0, port.readAt);
    port.readAt = 0;
  }
  return 1;
}

int Write(PortHandle handle, const void *data, uint32_t length, uint32_t *written) {
  if (!Mine(handle)) return below->Write(handle, data, length, written);
  port.modem->Receive(std::string_view(static_cast<const char *>(data), length), port.settings.BaudRate, Now());
  if (written) *written = length;
  Pump();
  return 1;
}

int Flush(PortHandle handle) {
  if (!Mine(handle)) return below->Flush(handle);
  port.in.clear();
  port.readAt = 0;
  return 1;
}

int Setup(PortHandle handle, uint32_t inQueue, uint32_t outQueue) {
  return Mine(handle) ? 1 : below->Setup(handle, inQueue, outQueue);
}

// Sleeps until the modem has a byte for the library, its next event is due
// (a ring's outcome, the escape's guard time, bytes to pass on) or the
// connection has news. Without a connection to wait on (none, or its name
// being looked up) it answers 0 and the clock looks in steps.
int Wait(PortHandle handle, uint32_t ms) {
  if (!Mine(handle)) return below->Wait ? below->Wait(handle, ms) : 0;
  Pump();
  if (port.readAt < port.in.size()) return 1;
  uint64_t now = Now(), next = port.modem->NextEvent();
  if (next <= now) return 1;
  if (next - now < ms) ms = static_cast<uint32_t>(next - now);
  std::shared_ptr<netmodem::NetFarEnd> farEnd = port.farEnd.lock();
  return farEnd && farEnd->Connected() ? AwaitConnection(farEnd->Connection(), ms) : 0;
}

int IsNetworkModem(PortHandle handle) { return Mine(handle) ? 1 : 0; }

// Closing the port drops DTR, which ends a call and its connection at once.
int Close(PortHandle handle) {
  if (!Mine(handle)) return below->Close(handle);
  port.modem->SetDtr(false, Now());
  port = NetModem{};
  return 1;
}

}   // namespace

const SerialSeam &NetworkModemSerial(const SerialSeam &serialBelow) {
  static const SerialSeam seam = {Open, GetState, SetState, SetMask, Escape, ClearError, GetTimeouts,   SetTimeouts,
                                  Read, Write,    Flush,    Setup,   Close,  Wait,       IsNetworkModem};
  // A seam made from this one (a copy with a function or two of its own)
  // is never what lies below: the layer keeps the one it has.
  if (serialBelow.Open != seam.Open) below = &serialBelow;
  return seam;
}

// The library's serial stack, composed in this one place.
const SerialSeam &DefaultSerial() { return NetworkModemSerial(SystemSerial()); }
