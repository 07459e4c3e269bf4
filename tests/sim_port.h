// For the tests of the simulated line and the modem on it: a modem on COM1
// of a simulated line, a port opened and set up as the port layer does it,
// writes, and reads of what has arrived while virtual time passes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hayes/hayes.h"
#include "platform/serial.h"
#include "sim/serial_line.h"
#include "sim/virtual_clock.h"

// Opens a port and sets it up as the port layer does: speed, 8N1, DTR and
// RTS raised.
inline PortHandle OpenAt(const char *name, uint32_t speed) {
  PortHandle port = Serial().Open(name);
  if (port == kInvalidPort) return port;
  LineSettings s{};
  EXPECT_TRUE(Serial().GetState(port, &s));
  s.BaudRate = speed;
  s.ByteSize = 8;
  s.Parity = NOPARITY;
  s.StopBits = ONESTOPBIT;
  s.fDtrControl = DTR_CONTROL_ENABLE;
  s.fRtsControl = RTS_CONTROL_ENABLE;
  EXPECT_TRUE(Serial().SetState(port, &s));
  EXPECT_TRUE(Serial().Escape(port, SETDTR));
  return port;
}

inline void Write(PortHandle port, std::string_view text) {
  uint32_t written = 0;
  EXPECT_TRUE(Serial().Write(port, text.data(), static_cast<uint32_t>(text.size()), &written));
  EXPECT_EQ(written, text.size());
}

// Everything that has arrived by now.
inline std::string ReadAll(PortHandle port) {
  uint32_t queued = 0;
  EXPECT_TRUE(Serial().ClearError(port, &queued));
  std::string text;
  for (uint8_t byte = 0; queued > 0; --queued) {
    EXPECT_TRUE(Serial().Read(port, &byte));
    text += static_cast<char>(byte);
  }
  return text;
}

inline std::string Say(PortHandle port, std::string_view text, uint32_t ms = 300) {
  Write(port, text);
  sim::Advance(ms);
  return ReadAll(port);
}

inline void SetDtrControl(PortHandle port, uint8_t control) {
  LineSettings s{};
  ASSERT_TRUE(Serial().GetState(port, &s));
  s.fDtrControl = control;
  ASSERT_TRUE(Serial().SetState(port, &s));
}

// A modem on COM1. The clock starts just before its tick count wraps, so
// nothing may confuse ticks with elapsed time. Table-driven tests run SetUp
// and TearDown around each case.
class ModemOnLine : public ::testing::Test {
 public:
  void SetUp() override {
    sim::RemoveLine();
    sim::InstallVirtualClock(0xFFFFF000u);
    modem = std::make_unique<hayes::HayesModem>();
    sim::InstallLine({sim::Port::With(*modem)});
  }
  void TearDown() override {
    sim::RemoveLine();
    sim::RemoveVirtualClock();
  }

  PortHandle Open(uint32_t speed = 2400) {
    port = OpenAt("COM1", speed);
    EXPECT_NE(port, kInvalidPort);
    return port;
  }

  std::unique_ptr<hayes::HayesModem> modem;
  PortHandle port = kInvalidPort;
};
