// A port the modem is reached through, as a modem's serial side: a pty that
// a program opens as it would a serial port, or a TCP port that a PC
// emulator's serial port connects to. Each tells the line behind it when a
// program opened and closed it (DTR up and down) and what the program sent,
// and takes the modem's answers; the line knows no more of either kind.
#pragma once
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/korvel-line/options.h"

// What a port tells the line behind it, as it happens.
class PortEvents {
 public:
  virtual ~PortEvents() = default;
  // A program opened the port: DTR up. How, for the log.
  virtual void Opened(const std::string &how) = 0;
  // The last program closed it: DTR down, and its unread answers dropped.
  virtual void Closed() = 0;
  // Bytes the program sent.
  virtual void Received(const uint8_t *bytes, size_t count) = 0;
  // A connection came: activity on the line, as bytes are, though none
  // has crossed it yet.
  virtual void Connected() = 0;
  // Something the port did that changes nothing on the line, for the log.
  virtual void Note(const std::string &what) = 0;
  // Trouble with the port, on stderr.
  virtual void Warn(const std::string &what) = 0;
  // The port is reached at a new place now (Where), for the reason given;
  // false when that could not be told.
  virtual bool Moved(const std::string &why) = 0;
};

class Port {
 public:
  virtual ~Port() = default;
  // Where a program reaches it: a pty's slave, or the address a TCP port
  // listens at.
  virtual const std::string &Where() const = 0;
  // A program has it open.
  virtual bool IsOpen() const = 0;
  // The speed the program set; false when the port carries none.
  virtual bool Speed(uint32_t *bps) const = 0;
  // Adds what the loop polls for the port; writing: answers are waiting.
  virtual void Watch(std::vector<pollfd> *fds, bool writing) const = 0;
  // After the poll, with the entries Watch added: openings, closings and
  // the program's bytes, told to the events. False when the port cannot go
  // on, after telling why.
  virtual bool Serve(const pollfd *polled) = 0;
  // Writes what the port takes of the modem's answers, as write(2) does.
  virtual ssize_t Write(const char *bytes, size_t count) = 0;
};

// The port a link names, listening or open to programs, its news going to
// events; nullptr with the reason in *error.
std::unique_ptr<Port> OpenPort(const LineLink &link, PortEvents &events, std::string *error);
