// korvel: the command line of the native build.
//
//   korvel transmit CARD --phone N [--customer C] [options]   register a card
//   korvel find-modem [--port P] [--baud B]                   search from COMP to COM4
//   korvel line [korvel-line options]                         the modem and service on ptys
//   korvel message ID | messages                              the message table
//   korvel stamp get PROFILE KEY | stamp set PROFILE KEY VALUE
//   korvel inventory                                          the machine's inventory answers
//   korvel print CARD [--ask] [--printer NAME]                print a card over CUPS
//   korvel --version                                          the package's version
//
// The exit status is the library's ResultCode where it answers one; bad
// input is refused with a message and 2 before the library sees it, since
// the library quietly bends out-of-range values into range for its hosts.
#include <cstdio>
#include <cstring>

#include "package_version.h"
#include "tools/korvel/command_line.h"
#include "tools/korvel/commands.h"

static int Help(int /*argc*/, char ** /*argv*/) { return Usage(true); }

static int Version(int argc, char ** /*argv*/) {
  if (argc != 2) return Usage();
  std::printf("korvel %s\n", kPackageVersion);
  return 0;
}

static const struct {
  const char *name;
  int (*run)(int argc, char **argv);
} kCommands[] = {
    {"transmit", TransmitCommand},
    {"find-modem", FindModemCommand},
    {"line", LineCommand},
    {"message", MessageCommand},
    {"messages", MessagesCommand},
    {"stamp", StampCommand},
    {"inventory", InventoryCommand},
    {"print", PrintCommand},
    {"--version", Version},
    {"help", Help},
    {"--help", Help},
    {"-h", Help},
};

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  for (const auto &command : kCommands) {
    if (std::strcmp(argv[1], command.name) == 0) return command.run(argc, argv);
  }
  std::fprintf(stderr, "korvel: unknown command %s\n", argv[1]);
  return Usage();
}
