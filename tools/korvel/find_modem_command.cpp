// korvel find-modem: the library's modem search, from --port up to COM4 and
// from --baud down, over the library's own line (the network modem of
// KORVELLIB.INI, or $KORVEL_INI, in front of the system's ports).
#include <cstdio>

#include "korvel.h"
#include "tools/korvel/commands.h"
#include "tools/korvel/transmit_options.h"

int FindModemCommand(int argc, char **argv) {
  Options o;
  if (int done = ParseOptions(argc, argv, false, &o); done >= 0) return done;
  int32_t port = o.port, baud = o.baud;
  if (!Korvel_FindModem(&port, &baud, 0)) {
    std::printf("korvel: no modem found on COM%d to COM4\n", o.port);
    DescribePorts(o.port);
    return KORVEL_NO_MODEM;
  }
  std::printf("COM%d %d\n", port, baud);
  return 0;
}
