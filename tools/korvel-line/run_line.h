// A line of the run: a port, the modem a program reaches through it, and
// the services behind the modem's phone book, with the modem's answers on
// their way to the program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hayes/hayes.h"
#include "service/registration_service.h"
#include "tools/korvel-line/port.h"
#include "tools/korvel-line/remote.h"

// A number of the phone book that leads across the network.
struct Remote {
  std::string number, address;   // the dial digits, and HOST:PORT (tls:HOST:PORT over TLS)
  std::shared_ptr<RemoteFarEnd> farEnd;
};

struct Line {
  int com = 0;                          // 1 to kMostPorts, as a label
  std::string path;                     // as given: the link to a pty's slave, or HOST:PORT
  std::unique_ptr<PortEvents> events;   // what the port tells the line; outlives the port
  std::unique_ptr<Port> port;
  std::unique_ptr<hayes::HayesModem> modem;
  std::shared_ptr<service::RegistrationService> service;
  int64_t callId = -1;   // the row in the store of the service's call going on, or its last
  std::vector<Remote> remotes;
  std::string pending;   // the modem's answers not yet taken by the port
  uint32_t speed = 0;    // the speed the modem hears the program at

  // What the log has shown.
  size_t commands = 0;
  hayes::HayesModem::State state = hayes::HayesModem::State::kCommand;
};
