// What a run of the modem line is given: its ports, the phone book, the
// modem's settings and the service's faults, and what it tells where. The command
// line fills it in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "netmodem/book.h"
#include "service/faults.h"

constexpr int kMostPorts = 256;   // COM1 to COM256, as Windows numbers them

struct LineLink {
  int com;            // 1 to kMostPorts, as a label
  std::string path;   // the symlink to the pty's slave, or HOST:PORT as given
  bool tcp = false;   // listens at host:port for a serial port that is a socket
  std::string host;
  uint16_t port = 0;   // 0: any free port
};

// A number that leads across the network to a service at host:port, over
// TCP or TLS.
struct LineRemote {
  std::string number;
  netmodem::BookEntry to;
};

struct LineOptions {
  std::vector<LineLink> links;
  std::string phone = "5551234";   // the service's number
  std::vector<std::string> busy, noAnswer;
  std::vector<LineRemote> remotes;     // in order: a later one of the same number wins, also over phone
  netmodem::Fingerprint fingerprint;   // pins every TLS number; none: the roots and the host name
  uint32_t connectSpeed = 14400;
  uint32_t answerAfter = 6000;    // ms from the dial command to CONNECT
  std::vector<uint32_t> speeds;   // the DTE speeds the modem answers at; empty: its own
  bool strict = false;            // only the strict modem's command set, at its ranges
  std::string db;
  service::Faults faults;
  std::string readyFile;           // gets the slave paths and addresses once all ports listen
  bool quiet = false;              // nothing on stdout
  bool log = false;                // commands and verdicts on stderr
  bool once = false;               // end after the first call, to either service
  bool pacing = true;              // the call's bytes take their time at the connect speed
  size_t maxCallBytes = 1 << 20;   // a call to the service in the process that sends more is ended
};
