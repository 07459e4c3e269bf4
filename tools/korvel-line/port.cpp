// The port a link names: a pty, or a TCP port for a socket.
#include "tools/korvel-line/port.h"

#include "tools/korvel-line/pty_port.h"
#include "tools/korvel-line/tcp_port.h"

std::unique_ptr<Port> OpenPort(const LineLink &link, PortEvents &events, std::string *error) {
  return link.tcp ? OpenTcpPort(link, events, error) : OpenPtyPort(link, events, error);
}
