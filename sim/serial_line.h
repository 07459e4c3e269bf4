// The simulated line: COM1 to COM4 behind the serial seam, on the virtual
// clock. Each port is absent, in use by another program, open with nothing
// attached, or joined to a device such as the Hayes modem. Bytes take their
// wire time at the port's speed in both directions, DTR and speed changes
// reach the device, and faults (noise, lost bytes, stalled writes, failing
// settings calls, a lost carrier) are inputs of the test, so every run
// replays exactly. Everything that crosses the line is recorded with its
// virtual time.
//
// Install the virtual clock first; the line schedules its deliveries on it.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "sim/scripted_far_end.h"   // kNever

namespace hayes {
class HayesModem;
}

namespace sim {

// What sits at the far side of a port's cable. Time is the virtual clock's
// elapsed milliseconds.
class Device {
 public:
  virtual ~Device() = default;
  // The way back to the computer, given when the line is installed; it does
  // nothing once the line is removed.
  virtual void Attach(std::function<void(uint8_t)> toComputer) = 0;
  virtual void Receive(uint8_t byte, uint32_t speed, uint64_t now) = 0;   // sent at speed
  virtual void SetDtr(bool on, uint64_t now) = 0;
  virtual void SetSpeed(uint32_t speed, uint64_t now) = 0;   // the port's speed from now on
  virtual void LoseCarrier(uint64_t /*now*/) {}
  virtual void Advance(uint64_t now) = 0;
  virtual uint64_t NextEvent() const = 0;   // kNever when nothing is due
};

// What one of COM1 to COM4 is. The device or modem must live until the line
// is removed or installed anew.
struct Port {
  enum Kind { kAbsent, kInUse, kUnattached, kDevice };
  Kind kind = kAbsent;
  std::shared_ptr<Device> device;

  static Port Absent() { return {}; }
  static Port InUse() { return {kInUse, nullptr}; }
  static Port Unattached() { return {kUnattached, nullptr}; }
  static Port With(Device &device);
  static Port With(hayes::HayesModem &modem);
};

// Noise on one direction of the line. Positions count the bytes sent in
// that direction since the line was installed, from 0, as they stand in
// FromLibrary() or ToLibrary(). Rates are chances per byte, drawn from the
// port's seed, the direction and the position alone.
struct Noise {
  double garbleRate = 0, loseRate = 0;
  std::set<uint64_t> garbleAt, loseAt;
};

struct LineFaults {
  uint64_t seed = 1;
  Noise toDevice, toComputer;
  bool failGetState = false, failSetState = false;
  // Once stallAfter bytes have been accepted, each write accepts at most
  // stallAccept more; a write cut short takes its write time-out.
  uint64_t stallAfter = UINT64_MAX;
  uint32_t stallAccept = 0;
};

enum class LineEventKind : uint8_t {
  kOpen,      // value: the port's speed
  kRefused,   // an open that failed; value: 0 absent, 1 in use by another program, 2 open already
  kClose,
  kToDevice,     // a byte the library wrote; value: the byte
  kToComputer,   // a byte the device sent; value: the byte
  kDtr,          // value: 0 or 1
  kRts,          // value: 0 or 1
  kSpeed,        // value: bit/s
  kCarrierLoss,
};

struct LineEvent {
  uint64_t at;   // virtual ms when it happened; for a byte, when it went on the wire
  LineEventKind kind;
  uint32_t value;
  int delivered;      // bytes: what the other side got, -1 when it was lost
  uint64_t arrives;   // bytes: the virtual ms at which it reached the other side
};

// A view of one port, for the test to set faults and look at the record.
class LinePort {
 public:
  LineFaults &Faults();
  const std::vector<LineEvent> &Record() const;
  std::string FromLibrary() const;   // every byte the library wrote, as written
  std::string ToLibrary() const;     // every byte the device sent, as sent
  bool IsOpen() const;
  bool Dtr() const;
  bool Rts() const;
  const LineSettings &Settings() const;
  const LineTimeouts &Timeouts() const;
  void LoseCarrier();   // the phone line breaks now

 private:
  friend LinePort Line(int com);
  explicit LinePort(int index) : index_(index) {}
  int index_;
};

// Puts the simulated line in place of the system's serial seam; ports not
// given are absent. Remove puts the system's back; the line then forgets its devices.
void InstallLine(const std::array<Port, 4> &ports);
void RemoveLine();

LinePort Line(int com);   // com is 1 to 4

}   // namespace sim
