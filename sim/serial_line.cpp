// The simulated line. Each direction of a port is a wire on which a byte
// takes ten bit times at the port's speed and waits behind the bytes before
// it. Bytes towards the computer are simply read once their time has come;
// bytes towards the device are handed over by a delivery scheduled on the
// virtual clock, which also gives the device the time it asked for.
#include "sim/serial_line.h"

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "hayes/hayes.h"
#include "sim/virtual_clock.h"

namespace sim {
namespace {

constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerByteAt1Bps = 10ull * 1000000000ull;   // start, 8 data and stop bit
// The other functions of EscapeCommFunction; they have nothing to simulate.
enum : int { kSetXoff = 1, kSetXon = 2, kSetRts = 3, kClrRts = 4, kSetBreak = 8, kClrBreak = 9 };
// Why an open was refused, as the record has it.
enum : uint32_t { kRefusedAbsent = 0, kRefusedInUse = 1, kRefusedOpen = 2 };

uint64_t CeilMs(uint64_t ns) { return (ns + kNsPerMs - 1) / kNsPerMs; }
uint64_t NowNs() { return Elapsed() * kNsPerMs; }

// A port as a driver reports it before anybody has set it.
LineSettings DriverDefaults() {
  LineSettings s{};
  s.BaudRate = 9600;
  s.fBinary = 1;
  s.fDtrControl = DTR_CONTROL_ENABLE;
  s.fRtsControl = RTS_CONTROL_ENABLE;
  s.XonLim = 2048;
  s.XoffLim = 512;
  s.ByteSize = 8;
  s.Parity = NOPARITY;
  s.StopBits = ONESTOPBIT;
  s.XonChar = 17;
  s.XoffChar = 19;
  return s;
}

bool Valid(const LineSettings &s) {
  return s.BaudRate > 0 && s.ByteSize >= 5 && s.ByteSize <= 8 && s.Parity <= SPACEPARITY && s.StopBits <= TWOSTOPBITS &&
         s.fDtrControl <= DTR_CONTROL_HANDSHAKE && s.fRtsControl <= RTS_CONTROL_TOGGLE;
}

struct InFlight {
  uint8_t byte;
  uint32_t speed;     // the speed it was sent at
  uint64_t arrival;   // ns
};

struct Wire {
  std::deque<InFlight> bytes;   // on their way to a listener, in order of arrival
  uint64_t freeAt = 0;          // ns at which the last byte sent has arrived
  uint64_t sent = 0;            // bytes sent so far: the position of the next
};

struct PortState {
  Port port;
  LineSettings settings = DriverDefaults();
  LineTimeouts timeouts{};
  PortHandle handle = kInvalidPort;
  bool dtr = false, rts = false;
  Wire toDevice, toComputer;
  uint64_t accepted = 0;   // bytes the library's writes have accepted
  LineFaults faults;
  std::vector<LineEvent> record;
  std::set<uint64_t> wakes;   // deliveries scheduled, by virtual ms
};

std::array<PortState, 4> ports;
uint64_t generation = 0;   // tells deliveries and devices of an earlier line that it is gone
PortHandle nextHandle = 0x100;

// The Hayes modem seen as a device of the line.
class ModemDevice : public Device {
 public:
  explicit ModemDevice(hayes::HayesModem &modem) : modem_(modem) {}
  void Attach(std::function<void(uint8_t)> toComputer) override { modem_.OnOutput(std::move(toComputer)); }
  void Receive(uint8_t byte, uint32_t speed, uint64_t now) override { modem_.Receive(byte, speed, now); }
  void SetDtr(bool on, uint64_t now) override { modem_.SetDtr(on, now); }
  void SetSpeed(uint32_t speed, uint64_t now) override { modem_.SetSpeed(speed, now); }
  void LoseCarrier(uint64_t now) override { modem_.LoseCarrier(now); }
  void Advance(uint64_t now) override { modem_.Advance(now); }
  uint64_t NextEvent() const override { return modem_.NextEvent(); }

 private:
  hayes::HayesModem &modem_;
};

PortState *Find(PortHandle handle) {
  if (handle == kInvalidPort) return nullptr;
  for (PortState &p : ports)
    if (p.handle == handle) return &p;
  return nullptr;
}

int IndexOf(const PortState &p) { return static_cast<int>(&p - ports.data()); }

void Note(PortState &p, LineEventKind kind, uint32_t value, int delivered = 0, uint64_t arrives = 0) {
  p.record.push_back({Elapsed(), kind, value, delivered, arrives});
}

// ---------------------------------------------------------------------------
// Faults, drawn from the seed, the port, the direction and the position
// alone, so a change elsewhere in a run moves no fault.

uint64_t Mix(uint64_t x) {   // splitmix64's finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint32_t Draw(const PortState &p, int direction, uint64_t position, int purpose) {
  uint64_t where =
      static_cast<uint64_t>(IndexOf(p)) << 8 | static_cast<uint64_t>(direction) << 4 | static_cast<uint64_t>(purpose);
  return static_cast<uint32_t>(Mix(p.faults.seed ^ Mix(where ^ Mix(position))) >> 32);
}

bool Chance(double rate, uint32_t draw) {
  if (rate <= 0) return false;
  if (rate >= 1) return true;
  return draw < static_cast<uint64_t>(rate * 4294967296.0);
}

// What the far side of the wire gets of a byte: itself, another byte, or
// nothing (-1).
int AfterNoise(const PortState &p, bool toDevice, uint8_t byte, uint64_t position) {
  const Noise &noise = toDevice ? p.faults.toDevice : p.faults.toComputer;
  const int direction = toDevice ? 0 : 1;
  if (noise.loseAt.count(position) || Chance(noise.loseRate, Draw(p, direction, position, 0))) return -1;
  if (noise.garbleAt.count(position) || Chance(noise.garbleRate, Draw(p, direction, position, 1)))
    return byte ^ static_cast<int>(1 + Draw(p, direction, position, 2) % 255);
  return byte;
}

// ---------------------------------------------------------------------------
// The wires.

void Deliver(int index, uint64_t gen, uint64_t at);

// Makes sure a delivery is scheduled for the next byte to reach the device
// and for the next time the device asked for.
void Wake(PortState &p) {
  Device *device = p.port.device.get();
  if (!device) return;
  const uint64_t now = Elapsed();
  uint64_t next = device->NextEvent();
  if (!p.toDevice.bytes.empty()) next = std::min(next, CeilMs(p.toDevice.bytes.front().arrival));
  if (next == hayes::kNever) return;
  next = std::max(next, now + 1);
  if (!p.wakes.insert(next).second) return;
  const int index = IndexOf(p);
  const uint64_t gen = generation;
  Schedule(Now() + static_cast<uint32_t>(next - now), [index, gen, next] { Deliver(index, gen, next); });
}

void Deliver(int index, uint64_t gen, uint64_t at) {
  if (gen != generation) return;
  PortState &p = ports[index];
  p.wakes.erase(at);
  Device *device = p.port.device.get();
  if (!device) return;
  const uint64_t now = Elapsed();
  while (!p.toDevice.bytes.empty() && CeilMs(p.toDevice.bytes.front().arrival) <= now) {
    InFlight b = p.toDevice.bytes.front();
    p.toDevice.bytes.pop_front();
    device->Receive(b.byte, b.speed, now);
  }
  device->Advance(now);
  Wake(p);
}

// Puts a byte on one direction of the wire and records it. Towards the
// computer nobody listens while the port is closed; towards a port with
// nothing attached the byte goes nowhere.
void Transmit(PortState &p, bool toDevice, uint8_t byte) {
  Wire &wire = toDevice ? p.toDevice : p.toComputer;
  const uint64_t position = wire.sent++;
  int delivered = AfterNoise(p, toDevice, byte, position);
  const bool listener = toDevice ? p.port.device != nullptr : p.handle != kInvalidPort;
  if (!toDevice && !listener) delivered = -1;
  const uint64_t start = std::max(NowNs(), wire.freeAt);
  wire.freeAt = start + kNsPerByteAt1Bps / p.settings.BaudRate;
  if (delivered >= 0 && listener)
    wire.bytes.push_back({static_cast<uint8_t>(delivered), p.settings.BaudRate, wire.freeAt});
  Note(p, toDevice ? LineEventKind::kToDevice : LineEventKind::kToComputer, byte, delivered, CeilMs(wire.freeAt));
}

// The bytes towards the computer whose time has come.
size_t Arrived(const PortState &p) {
  const uint64_t now = NowNs();
  const auto &bytes = p.toComputer.bytes;
  auto first = std::partition_point(bytes.begin(), bytes.end(), [now](const InFlight &b) { return b.arrival <= now; });
  return static_cast<size_t>(first - bytes.begin());
}

void SetDtr(PortState &p, bool on) {
  if (p.dtr == on) return;
  p.dtr = on;
  Note(p, LineEventKind::kDtr, on);
  if (p.port.device) p.port.device->SetDtr(on, Elapsed());
  Wake(p);
}

void SetRts(PortState &p, bool on) {
  if (p.rts == on) return;
  p.rts = on;
  Note(p, LineEventKind::kRts, on);
}

// ---------------------------------------------------------------------------
// The serial seam.

int PortIndex(const char *name) {
  if (!name) return -1;
  if (name[0] == '\\' && name[1] == '\\' && name[2] == '.' && name[3] == '\\') name += 4;
  if ((name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') return -1;
  if (name[3] < '1' || name[3] > '4' || name[4] != '\0') return -1;
  return name[3] - '1';
}

PortHandle SimOpen(const char *name) {
  int index = PortIndex(name);
  if (index < 0) return kInvalidPort;
  PortState &p = ports[index];
  if (p.port.kind == Port::kAbsent || p.port.kind == Port::kInUse || p.handle != kInvalidPort) {
    uint32_t why = p.handle != kInvalidPort      ? kRefusedOpen
                   : p.port.kind == Port::kInUse ? kRefusedInUse
                                                 : kRefusedAbsent;
    Note(p, LineEventKind::kRefused, why);
    return kInvalidPort;
  }
  p.handle = nextHandle++;
  p.toComputer.bytes.clear();
  Note(p, LineEventKind::kOpen, p.settings.BaudRate);
  if (p.port.device) p.port.device->SetSpeed(p.settings.BaudRate, Elapsed());
  SetDtr(p, p.settings.fDtrControl != DTR_CONTROL_DISABLE);
  SetRts(p, p.settings.fRtsControl != RTS_CONTROL_DISABLE);
  Wake(p);
  return p.handle;
}

int SimGetState(PortHandle handle, LineSettings *settings) {
  PortState *p = Find(handle);
  if (!p || !settings || p->faults.failGetState) return 0;
  *settings = p->settings;
  return 1;
}

int SimSetState(PortHandle handle, const LineSettings *settings) {
  PortState *p = Find(handle);
  if (!p || !settings || p->faults.failSetState || !Valid(*settings)) return 0;
  const uint32_t speed = p->settings.BaudRate;
  p->settings = *settings;
  if (settings->BaudRate != speed) {
    Note(*p, LineEventKind::kSpeed, settings->BaudRate);
    if (p->port.device) p->port.device->SetSpeed(settings->BaudRate, Elapsed());
  }
  SetDtr(*p, settings->fDtrControl != DTR_CONTROL_DISABLE);
  SetRts(*p, settings->fRtsControl != RTS_CONTROL_DISABLE);
  Wake(*p);
  return 1;
}

int SimSetMask(PortHandle handle, uint32_t) { return Find(handle) != nullptr; }

// As on Windows, DTR and RTS cannot be set by hand while they do handshaking.
int SimEscape(PortHandle handle, int function) {
  PortState *p = Find(handle);
  if (!p) return 0;
  switch (function) {
    case SETDTR:
    case CLRDTR:
      if (p->settings.fDtrControl == DTR_CONTROL_HANDSHAKE) return 0;
      SetDtr(*p, function == SETDTR);
      return 1;
    case kSetRts:
    case kClrRts:
      if (p->settings.fRtsControl == RTS_CONTROL_HANDSHAKE || p->settings.fRtsControl == RTS_CONTROL_TOGGLE) return 0;
      SetRts(*p, function == kSetRts);
      return 1;
    case kSetXoff:
    case kSetXon:
    case kSetBreak:
    case kClrBreak: return 1;
    default: return 0;
  }
}

int SimClearError(PortHandle handle, uint32_t *inQueue) {
  PortState *p = Find(handle);
  if (inQueue) *inQueue = p ? static_cast<uint32_t>(Arrived(*p)) : 0;
  return p != nullptr;
}

int SimGetTimeouts(PortHandle handle, LineTimeouts *timeouts) {
  PortState *p = Find(handle);
  if (!p || !timeouts) return 0;
  *timeouts = p->timeouts;
  return 1;
}

int SimSetTimeouts(PortHandle handle, const LineTimeouts *timeouts) {
  PortState *p = Find(handle);
  if (!p || !timeouts) return 0;
  p->timeouts = *timeouts;
  return 1;
}

int SimRead(PortHandle handle, uint8_t *byte) {
  PortState *p = Find(handle);
  if (!p || !byte || Arrived(*p) == 0) return 0;
  *byte = p->toComputer.bytes.front().byte;
  p->toComputer.bytes.pop_front();
  return 1;
}

// Takes the bytes at once, unless a stall cuts the write short; a write cut
// short blocks for its write time-out, as a driver's would.
int SimWrite(PortHandle handle, const void *data, uint32_t length, uint32_t *written) {
  PortState *p = Find(handle);
  if (written) *written = 0;
  if (!p || (!data && length)) return 0;
  uint32_t accept = length;
  const LineFaults &f = p->faults;
  if (p->accepted + length > f.stallAfter) {
    uint64_t before = f.stallAfter > p->accepted ? f.stallAfter - p->accepted : 0;
    accept = static_cast<uint32_t>(std::min<uint64_t>(length, before + f.stallAccept));
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  for (uint32_t i = 0; i < accept; ++i) Transmit(*p, true, bytes[i]);
  p->accepted += accept;
  if (written) *written = accept;
  Wake(*p);
  if (accept < length) {
    uint64_t block = uint64_t{p->timeouts.WriteTotalTimeoutMultiplier} * length + p->timeouts.WriteTotalTimeoutConstant;
    if (block) Advance(static_cast<uint32_t>(std::min<uint64_t>(block, 0xFFFFFFFFu)));
  }
  return 1;
}

// Waits, in virtual time, until every byte written has gone out.
int SimFlush(PortHandle handle) {
  PortState *p = Find(handle);
  if (!p) return 0;
  const uint64_t until = CeilMs(p->toDevice.freeAt);
  if (until > Elapsed()) Advance(static_cast<uint32_t>(until - Elapsed()));
  return 1;
}

int SimSetup(PortHandle handle, uint32_t, uint32_t) { return Find(handle) != nullptr; }

// Closing drops DTR and RTS and forgets what was not read; bytes still on
// their way to the device get there.
int SimClose(PortHandle handle) {
  PortState *p = Find(handle);
  if (!p) return 0;
  p->handle = kInvalidPort;   // what the device says to the falling DTR reaches nobody
  p->toComputer.bytes.clear();
  SetDtr(*p, false);
  SetRts(*p, false);
  Note(*p, LineEventKind::kClose, 0);
  return 1;
}

const SerialSeam kSimulatedLine = {SimOpen,       SimGetState,    SimSetState,    SimSetMask, SimEscape,
                                   SimClearError, SimGetTimeouts, SimSetTimeouts, SimRead,    SimWrite,
                                   SimFlush,      SimSetup,       SimClose,       nullptr,    nullptr};

}   // namespace

Port Port::With(Device &device) {
  return {kDevice, std::shared_ptr<Device>(&device, [](Device *) {})};
}
Port Port::With(hayes::HayesModem &modem) { return {kDevice, std::make_shared<ModemDevice>(modem)}; }

void InstallLine(const std::array<Port, 4> &given) {
  RemoveLine();
  for (size_t i = 0; i < ports.size(); ++i) {
    PortState &p = ports[i];
    p.port = given[i];
    if (p.port.kind == Port::kDevice && !p.port.device) p.port.kind = Port::kUnattached;
    if (p.port.kind != Port::kDevice) p.port.device.reset();
    if (!p.port.device) continue;
    const int index = static_cast<int>(i);
    const uint64_t gen = generation;
    p.port.device->Attach([index, gen](uint8_t byte) {
      if (gen == generation) Transmit(ports[index], false, byte);
    });
    p.port.device->SetSpeed(p.settings.BaudRate, Elapsed());
    p.port.device->SetDtr(false, Elapsed());   // the port is closed
    Wake(p);
  }
  UseSerial(&kSimulatedLine);
}

// Touches no device: a device may be gone before the line is removed.
void RemoveLine() {
  for (PortState &p : ports) p = PortState{};
  ++generation;
  UseSerial(nullptr);
}

LinePort Line(int com) {
  if (com < 1 || com > static_cast<int>(ports.size())) std::abort();
  return LinePort(com - 1);
}

LineFaults &LinePort::Faults() { return ports[index_].faults; }
const std::vector<LineEvent> &LinePort::Record() const { return ports[index_].record; }
bool LinePort::IsOpen() const { return ports[index_].handle != kInvalidPort; }
bool LinePort::Dtr() const { return ports[index_].dtr; }
bool LinePort::Rts() const { return ports[index_].rts; }
const LineSettings &LinePort::Settings() const { return ports[index_].settings; }
const LineTimeouts &LinePort::Timeouts() const { return ports[index_].timeouts; }

std::string LinePort::FromLibrary() const {
  std::string out;
  for (const LineEvent &e : Record())
    if (e.kind == LineEventKind::kToDevice) out += static_cast<char>(e.value);
  return out;
}

std::string LinePort::ToLibrary() const {
  std::string out;
  for (const LineEvent &e : Record())
    if (e.kind == LineEventKind::kToComputer) out += static_cast<char>(e.value);
  return out;
}

void LinePort::LoseCarrier() {
  PortState &p = ports[index_];
  Note(p, LineEventKind::kCarrierLoss, 0);
  if (p.port.device) p.port.device->LoseCarrier(Elapsed());
  Wake(p);
}

}   // namespace sim
