// The modem line in real time: a Hayes modem on a pseudo-terminal for each
// port, every modem's phone book leading to a registration service, and the
// service's finished calls saved in the store. Programs open the pty's slave
// (through a symlink) as they would open a serial port with a modem behind
// it.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "service.h"

struct LineLink {
  int com;            // 1 to 4, as a label
  std::string path;   // the symlink to the pty's slave
};

struct LineOptions {
  std::vector<LineLink> links;
  std::string phone = "5551234";          // the service's number
  std::vector<std::string> busy, noAnswer;
  uint32_t connectSpeed = 14400;
  uint32_t answerAfter = 6000;            // ms from the dial command to CONNECT
  std::vector<uint32_t> speeds;           // the DTE speeds the modem answers at; empty: its own
  std::string db;
  sim::ServiceConfig service;
  std::string readyFile;                  // gets the slave paths once all ports listen
  bool quiet = false;                     // nothing on stdout
  bool log = false;                       // commands and verdicts on stderr
  bool once = false;                      // end after the first call the service took
  bool pacing = true;                     // the call's bytes take their time at the connect speed
};

// Runs the ports until *stop is set by a signal or, with once, the first
// call has ended and no program has a port open any more (or nothing has
// crossed a line for ten seconds). A call still going on then ends as if
// the line broke, and is stored. The signals in stopSignals are blocked
// except while waiting, so none is missed. 0 on a clean end, 1 when a port
// or the store could not be set up.
int RunLine(const LineOptions &options, const std::vector<int> &stopSignals, volatile sig_atomic_t *stop);

