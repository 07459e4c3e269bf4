// The modem line in real time: a Hayes modem on a pseudo-terminal or on a
// TCP port for each port, every modem's phone book leading to a registration
// service, in the process or across the network, and the in-process
// service's finished calls saved in the store. Programs open the pty's slave
// (through a symlink) as they would open a serial port with a modem behind
// it; a PC emulator connects its serial port to the TCP port.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "service.h"

constexpr int kMostPorts = 256;   // COM1 to COM256, as Windows numbers them

struct LineLink {
  int com;            // 1 to kMostPorts, as a label
  std::string path;   // the symlink to the pty's slave, or HOST:PORT as given
  bool tcp = false;   // listens at host:port for a serial port that is a socket
  std::string host;
  uint16_t port = 0;  // 0: any free port
};

// A number that leads across the network to a service at host:port.
struct LineRemote {
  std::string number;
  std::string host;
  uint16_t port;
};

struct LineOptions {
  std::vector<LineLink> links;
  std::string phone = "5551234";          // the service's number
  std::vector<std::string> busy, noAnswer;
  std::vector<LineRemote> remotes;        // in order: a later one of the same number wins, also over phone
  uint32_t connectSpeed = 14400;
  uint32_t answerAfter = 6000;            // ms from the dial command to CONNECT
  std::vector<uint32_t> speeds;           // the DTE speeds the modem answers at; empty: its own
  std::string db;
  sim::ServiceConfig service;
  std::string readyFile;                  // gets the slave paths and addresses once all ports listen
  bool quiet = false;                     // nothing on stdout
  bool log = false;                       // commands and verdicts on stderr
  bool once = false;                      // end after the first call, to either service
  bool pacing = true;                     // the call's bytes take their time at the connect speed
};

// The digits of a number as the modem's phone book keys it: "555-1234"
// dials "5551234".
std::string DialDigits(const std::string &number);

// Runs the ports until *stop is set by a signal or, with once, the first
// call has ended and no program has a port open any more (or nothing has
// crossed a line for ten seconds). A call still going on then ends as if
// the line broke, and is stored. The signals in stopSignals are blocked
// except while waiting, so none is missed. 0 on a clean end, 1 when a port
// or the store could not be set up.
int RunLine(const LineOptions &options, const std::vector<int> &stopSignals, volatile sig_atomic_t *stop);

