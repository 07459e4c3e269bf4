// A simulated world for the tests of the line, the modem and the whole
// registration: the virtual clock, COM1 to COM4 on the simulated line, a
// Hayes modem and the reports the library made. Everything is put back when
// the world ends, so each test starts from a library at rest.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hayes/hayes.h"
#include "sim/scripted_far_end.h"
#include "sim/serial_line.h"
#include "sim/virtual_clock.h"

// A device that sends scripted bytes at given virtual times and keeps what
// it received: for the matcher's tests, which need exact input. The bytes
// go out on the virtual clock's schedule, so the device must outlive it.
class ScriptDevice : public sim::Device {
 public:
  void SendAt(uint64_t at, const std::string &bytes);
  const std::string &Received() const { return received_; }

  void Attach(std::function<void(uint8_t)> toComputer) override { send_ = std::move(toComputer); }
  void Receive(uint8_t byte, uint32_t, uint64_t) override { received_ += static_cast<char>(byte); }
  void SetDtr(bool, uint64_t) override {}
  void SetSpeed(uint32_t, uint64_t) override {}
  void Advance(uint64_t) override {}
  uint64_t NextEvent() const override { return hayes::kNever; }

 private:
  std::function<void(uint8_t)> send_;
  std::string received_;
};

struct World {
  World();
  ~World();
  World(const World &) = delete;

  // Opens the status reporter as a transmission would, recording reports:
  // message numbers (codes) and, in text mode, the texts.
  void OpenReports(int32_t verbosity, bool codes);
  // The message numbers reported, heartbeats and debugging texts left out.
  std::vector<intptr_t> Messages() const;
  std::vector<std::string> Texts() const;

  // Runs fn as a host message at virtual time at (ms from now).
  void At(uint32_t ms, std::function<void()> fn);
};
