// The port a link names: a pty, or a TCP port for a socket.
#include "port.h"

#include "pty_port.h"
#include "tcp_port.h"

std::unique_ptr<Port> OpenPort(const LineLink &link, PortEvents &events, std::string *error) {
  return link.tcp ? OpenTcpPort(link, events, error) : OpenPtyPort(link, events, error);
}
