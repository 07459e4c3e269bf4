// korvel: the command line of the native build.
//
//   korvel transmit CARD --phone N [--customer C] [options]   register a card
//   korvel find-modem [--port P] [--baud B]                   search COM1 to COM4
//   korvel line [korvel-line options]                         the modem and service on ptys
//   korvel message ID | messages                              the message table
//   korvel stamp get PROFILE KEY | stamp set PROFILE KEY VALUE
//   korvel inventory                                          the machine's inventory answers
//   korvel print CARD [--ask] [--printer NAME]                print a card over CUPS
//
// The exit status is the library's ResultCode where it answers one.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvel.h"

// Turns each subcommand into calls of the Korvel library and its answers into text and an exit
// status. main picks the handler by argv[1], so the handlers find their own arguments from argv[2]
// on. Transmit and FindModem share ParseOptions, while Print reads its few options itself. The
// library calls back while it works: ShowReport prints a transmission's progress, and PrintPump
// carries Ctrl-C into a running print through a flag. A command line that fits no handler ends
// here, with the usage on stderr and status 2.
static int Usage() {
  std::fprintf(stderr,
               "usage: korvel transmit CARD --phone NUMBER [--customer C] [--port 1-4] [--baud B]\n"
               "                        [--protocol P] [--blocksize S] [--verbosity 0-4] [--pulse]\n"
               "                        [--no-dial-tone] [--speaker 0-3] [--dial-tries N] [--dial-wait S]\n"
               "       korvel find-modem [--port 1-4] [--baud B]\n"
               "       korvel line [--link COMn=PATH ...]   (see korvel-line --help)\n"
               "       korvel message ID\n"
               "       korvel messages\n"
               "       korvel stamp get PROFILE KEY\n"
               "       korvel stamp set PROFILE KEY VALUE\n"
               "       korvel inventory\n"
               "       korvel print CARD [--ask] [--printer NAME]\n");
  return 2;
}

// atoi gives 0 for text that is no number, so "abc" is looked up as message 0. An answer of 0 from
// the library is taken as no such message.
static int Message(const char *id) {
  char text[81];
  if (Korvel_CodeToString(std::atoi(id), text) == 0) {
    std::fprintf(stderr, "korvel: no message %s\n", id);
    return 1;
  }
  std::printf("%s\n", text);
  return 0;
}

// Tries each number from 100 to 509, both included, and passes over those without a text, so gaps
// in the numbering do no harm.
static int Messages() {
  char text[81];
  for (int id = 100; id <= 509; ++id) {
    if (Korvel_CodeToString(id, text) > 0) std::printf("%d  %s\n", id, text);
  }
  return 0;
}

// The counts include the program, "stamp" and the verb: get needs two more words, 5 in all, and
// set three more, 6 in all. Anything else gets the usage.
static int Stamp(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[2], "get") == 0) {
    char value[80];
    int32_t rc = Korvel_ReadStamp(argv[3], argv[4], value);
    // The library's code becomes the exit status as it is, so a script can tell the failures
    // apart.
    if (rc != KORVEL_OK) {
      std::fprintf(stderr, "korvel: no stamp %s in %s\n", argv[4], argv[3]);
      return rc;
    }
    std::printf("%s\n", value);
    return 0;
  }
  if (argc == 6 && std::strcmp(argv[2], "set") == 0) {
    // After a write the answer is the profile flush's, not a ResultCode.
    if (Korvel_Stamp(argv[3], argv[4], argv[5]) == KORVEL_TOO_LONG) {
      std::fprintf(stderr, "korvel: a stamp holds at most 80 characters\n");
      return KORVEL_TOO_LONG;
    }
    return 0;
  }
  return Usage();
}

// Options of the form --name VALUE, or --flag; answers false on an unknown one.
struct Options {
  // card and phone stay null until given, which is how Transmit notices that one is missing.
  // customer defaults to an empty string, so it can be passed on without a check.
  const char *card = nullptr, *phone = nullptr, *customer = "";
  int32_t port = 1, baud = 2400, protocol = 2, blocksize = 1024, verbosity = 2;
  int32_t speaker = 1, dialTries = 3, dialWait = 60;
  // A set of bits: --pulse adds 4 and --no-dial-tone adds 8, so both together give 12.
  uint32_t dialing = 0;
};

// Takes a whole decimal number and leaves *value alone when it answers false.
static bool Number(const char *text, int32_t *value) {
  char *end = nullptr;
  long n = std::strtol(text, &end, 10);
  // The three kinds of bad text: "" has no first character, "12x" leaves end at the x, and a
  // number outside 32 bits fails the comparison. Where long has 64 bits, one too large even for
  // that is clamped by strtol to LONG_MAX and fails there too.
  if (!*text || *end || n < INT32_MIN || n > INT32_MAX) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

// Reads from argv[first] on and tells on stderr what is wrong before answering false. It checks
// only that numbers are numbers, not their ranges. The strings in *o point into argv and are not
// copied.
static bool ParseOptions(int argc, char **argv, int first, Options *o) {
  for (int i = first; i < argc; ++i) {
    std::string name = argv[i];
    // Null at the last argument, so that an option which needs a value cannot read past the end.
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Each name goes with the field it fills, so a new numeric option needs only a row here and a
    // field in Options. The table is local because its pointers are into this call's *o.
    struct {
      const char *name;
      int32_t *target;
    } numbers[] = {{"--port", &o->port},           {"--baud", &o->baud},           {"--protocol", &o->protocol},
                   {"--blocksize", &o->blocksize}, {"--verbosity", &o->verbosity}, {"--speaker", &o->speaker},
                   {"--dial-tries", &o->dialTries}, {"--dial-wait", &o->dialWait}};
    bool known = false;
    for (auto &n : numbers) {
      if (name != n.name) continue;
      if (!value || !Number(value, n.target)) {
        std::fprintf(stderr, "korvel: %s needs a number\n", n.name);
        return false;
      }
      known = true;
      // Steps over the value, which the outer loop would otherwise read as an argument of its own.
      ++i;
    }
    if (known) continue;
    if (name == "--pulse") {
      o->dialing |= 4;
    } else if (name == "--no-dial-tone") {
      o->dialing |= 8;
    } else if ((name == "--phone" || name == "--customer") && value) {
      (name == "--phone" ? o->phone : o->customer) = value;
      ++i;
    } else if (name[0] != '-' && !o->card) {
      // The first argument without a dash is the card. A second one fails the test above and is
      // reported as unknown, as is --phone or --customer at the very end without its value.
      o->card = argv[i];
    } else {
      std::fprintf(stderr, "korvel: unknown option %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

// The library hands the report over as an integer that holds the address of its text. The flush
// makes each report appear as it happens even when stdout is a pipe, which is otherwise written in
// blocks.
static void KORVEL_STDCALL ShowReport(intptr_t report) {
  std::printf("  %s\n", reinterpret_cast<const char *>(report));
  std::fflush(stdout);
}

// Ctrl-C asks the running transmission to stop; it winds up and hangs up.
static void AbortOnInterrupt(int) { Korvel_Abort(); }

// The words for the codes of a transmission; Print has a table of its own, as the same code can
// need other words there.
static const char *Outcome(int32_t rc) {
  switch (rc) {
    case KORVEL_OK: return "registered";
    case KORVEL_NO_FILE: return "the card file cannot be read";
    case KORVEL_BUSY: return "a transmission is already running";
    case KORVEL_NO_MODEM: return "no modem found on COM1 to COM4";
    case KORVEL_NO_MEMORY: return "out of memory";
    case KORVEL_DIAL_FAILED: return "dialing failed";
    case KORVEL_LOGIN_FAILED: return "the service did not accept the login";
    case KORVEL_SEND_FAILED: return "the card was not acknowledged";
    case KORVEL_NOT_HUNG_UP: return "sent, but the phone was not hung up";
    case KORVEL_ABORTED: return "aborted";
    default: return "failed";
  }
}

// Both the card and the phone number are required. The signal handlers are in place before the
// call starts, so Ctrl-C during dialing reaches Korvel_Abort instead of ending the program with
// the line still open.
static int Transmit(int argc, char **argv) {
  Options o;
  if (!ParseOptions(argc, argv, 2, &o) || !o.card || !o.phone) return Usage();
  struct sigaction abort = {};
  abort.sa_handler = AbortOnInterrupt;
  sigaction(SIGINT, &abort, nullptr);
  sigaction(SIGTERM, &abort, nullptr);

  Korvel_InfoCodes(0);
  Korvel_Speaker(o.speaker);
  int32_t rc = Korvel_Transmit(0, nullptr, ShowReport, o.verbosity, o.card, o.phone, o.customer, o.dialTries,
                               o.dialWait, o.port, o.baud, o.protocol, o.blocksize, o.dialing);
  // The number is printed in full here, while the shell sees only the low eight bits of the exit
  // status.
  std::printf("korvel: %s (%d)\n", Outcome(rc), rc);
  return rc;
}

static int FindModem(int argc, char **argv) {
  Options o;
  if (!ParseOptions(argc, argv, 2, &o)) return Usage();
  // The library takes where to start from these two and puts what it found into them: with no
  // options the search starts at port 1 and 2400 baud.
  int32_t port = o.port, baud = o.baud;
  if (!Korvel_FindModem(&port, &baud, 0)) {
    std::printf("korvel: no modem found\n");
    return KORVEL_NO_MODEM;
  }
  std::printf("COM%d %d\n", port, baud);
  return 0;
}

// What a drive kind of Korvel_DriveData means, with the unit of its size.
static const char *DriveKind(int32_t kind, const char **unit) {
  // Compared as whole numbers and not as bits: 5 is a CD-ROM, although it contains the bit of 4, a
  // floppy.
  struct Kind {
    int32_t kind;
    const char *text, *unit;
  } static const kinds[] = {
      {0, "not identified", ""},           {2, "no drive", ""},
      {4, "5.25-inch 360 KB floppy", " KB"}, {8, "5.25-inch 1.2 MB floppy", " KB"},
      {16, "3.5-inch 720 KB floppy", " KB"}, {32, "3.5-inch 1.44 MB floppy", " KB"},
      {64, "3.5-inch 2.88 MB floppy", " KB"}, {128, "fixed disk", " MB"},
      {256, "network drive", ""},           {5, "CD-ROM", ""},
      {512, "RAM disk", " MB"},
  };
  for (const Kind &k : kinds) {
    if (k.kind == kind) {
      *unit = k.unit;
      return k.text;
    }
  }
  *unit = "";
  // A kind not in the table still sets *unit, to an empty string, so the caller may pass a pointer
  // it has not initialised.
  return "?";
}

// Pads the call to 24 columns and the answer to 9, so that the meanings line up.
static void Row(const char *call, int32_t answer, const std::string &meaning) {
  std::printf("%-24s %-9d %s\n", call, answer, meaning.c_str());
}

// Every inventory answer, with what it means on this machine.
static int Inventory() {
  // text is used again by several calls, so each row must be printed before the next call
  // overwrites it.
  char text[96], printer[81];
  Row("Korvel_Hardware(0)", Korvel_Hardware(0), "always 1");
  int32_t cpu = Korvel_CPUtype();
  Row("Korvel_CPUtype()", cpu, cpu == 33   ? "a 386"
                               : cpu == 65 ? "a 486"
                                           : "a Pentium-class x86 or later, or not an x86");
  Row("Korvel_MemoryData(1)", Korvel_MemoryData(1), "thousands of bytes of memory");
  // The answer is fetched in a statement of its own because C++ does not fix the order in which
  // arguments are evaluated: inside Row's call, text could be read before the library had filled
  // it. The calls that fill text or printer below are kept apart for the same reason.
  int32_t version = Korvel_OSversion(0, text);
  Row("Korvel_OSversion(0)", version, std::string("\"") + text + "\", the kernel's release");
  Row("Korvel_VideoType()", Korvel_VideoType(), "always 1");
  int32_t found = Korvel_VideoType32(text);
  Row("Korvel_VideoType32()", found, found ? std::string("\"") + text + "\"" : "no connected monitor");
  int32_t mouse = Korvel_MouseType();
  Row("Korvel_MouseType()", mouse, mouse == 1 ? "no pointing device" : "a pointing device");
  found = Korvel_MouseType32(text);
  Row("Korvel_MouseType32()", found, found ? std::string("\"") + text + "\"" : "no pointing device");
  Row("Korvel_Ports(1)", Korvel_Ports(1), "serial ports");
  Row("Korvel_Ports(2)", Korvel_Ports(2), "parallel ports");
  int32_t rc = Korvel_DefaultPrinter(printer, sizeof printer - 1);
  printer[sizeof printer - 1] = '\0';  // a name that fills the field has no terminator
  Row("Korvel_DefaultPrinter()", rc, rc == 0 ? std::string("\"") + printer + "\"" : "no default printer");
  Row("Korvel_PrinterStatus()", Korvel_PrinterStatus(), "always -1");
  // -1 both starts the walk over the drives and ends it. Drive 0 is shown as A, so 2 is C.
  for (int32_t d = Korvel_GetNextDrive(-1); d != -1; d = Korvel_GetNextDrive(d)) {
    int32_t kind = 0, size = 0;
    const char *unit;
    Korvel_DriveData(d, &kind, &size);
    std::string meaning = std::string(1, static_cast<char>('A' + d)) + ": " + DriveKind(kind, &unit);
    // A size is shown only for kinds that have a unit. Kind 128 with size 500 on drive 2 reads "C:
    // fixed disk, 500 MB"; the space comes with the unit.
    if (*unit) meaning += ", " + std::to_string(size) + unit;
    Row(("Korvel_DriveData(" + std::to_string(d) + ")").c_str(), kind, meaning);
  }
  return 0;
}

// Printing: --printer answers the library's question for a printer with
// NAME; --ask alone leaves the choice to the library, which takes the
// default printer. Ctrl-C presses the print's Abort from the message pump.
static const char *chosenPrinter = nullptr;
// The handler only sets this flag and PrintPump acts on it, so the abort is made from the
// library's own call of the pump and not in the middle of whatever the signal interrupted.
static volatile sig_atomic_t abortPrint = 0;

// The callback is given no context of its own, so the name comes from the static chosenPrinter,
// which must not be null here. snprintf cuts a name that is too long and terminates it within
// size.
static int32_t ChoosePrinter(char *name, int32_t size) {
  std::snprintf(name, static_cast<size_t>(size), "%s", chosenPrinter);
  return 1;
}

static void AbortPrintOnInterrupt(int) { abortPrint = 1; }

// The flag is never cleared, so each later call of the pump asks for the abort again; a process
// prints only one card.
static void PrintPump() {
  if (abortPrint) Korvel_AbortPrint();
}

static const char *PrintOutcome(int32_t rc) {
  switch (rc) {
    case KORVEL_OK: return "printed";
    case KORVEL_NO_FILE: return "the card file cannot be read";
    case KORVEL_NO_MEMORY: return "out of memory";
    case KORVEL_ABORTED: return "aborted";
    case KORVEL_NO_PRINTER: return "no printer";
    case KORVEL_PRINTER_ERROR: return "the printer reported an error";
    default: return "the print job could not be started";
  }
}

static int Print(int argc, char **argv) {
  const char *card = nullptr;
  int32_t ask = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ask") == 0) {
      ask = 1;
    } else if (std::strcmp(argv[i], "--printer") == 0 && i + 1 < argc) {
      chosenPrinter = argv[++i];
      // --printer implies --ask, since the name is given as the answer to the library's question.
      ask = 1;
    } else if (argv[i][0] != '-' && !card) {
      card = argv[i];
    } else {
      return Usage();
    }
  }
  if (!card) return Usage();
  struct sigaction abort = {};
  abort.sa_handler = AbortPrintOnInterrupt;
  sigaction(SIGINT, &abort, nullptr);
  sigaction(SIGTERM, &abort, nullptr);
  Korvel_SetMessagePump(PrintPump);
  // Installed only when there is a name to answer with. With --ask alone null is passed, and the
  // library chooses.
  Korvel_SetPrinterChooser(chosenPrinter ? ChoosePrinter : nullptr);
  int32_t rc = Korvel_Print(card, ask);
  std::printf("korvel: %s (%d)\n", PrintOutcome(rc), rc);
  return rc;
}

// The line runs in a program of its own, beside this one.
static int Line(char **argv) {
  // /proc/self/exe names the running program whatever argv[0] says or the current directory is.
  // readlink writes no terminator, hence the byte kept free for it.
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  // Keeps the path up to and including its last slash: /usr/bin/korvel gives /usr/bin/korvel-line.
  std::string line = std::string(self, std::strrchr(self, '/') + 1) + "korvel-line";
  // The word "line" is replaced by the program's path and argv passed on from there, so
  // korvel-line sees its own name first and then the user's options. line must stay alive until
  // execv.
  argv[1] = const_cast<char *>(line.c_str());
  execv(line.c_str(), argv + 1);
  // execv returns only when it fails; on success korvel-line has taken the place of this process.
  std::perror(line.c_str());
  return 1;
}

// message, messages and inventory are matched together with their exact number of arguments, so a
// wrong number falls through to the usage at the end.
int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "transmit") return Transmit(argc, argv);
  if (command == "find-modem") return FindModem(argc, argv);
  if (command == "line") return Line(argv);
  if (command == "message" && argc == 3) return Message(argv[2]);
  if (command == "messages" && argc == 2) return Messages();
  if (command == "stamp") return Stamp(argc, argv);
  if (command == "inventory" && argc == 2) return Inventory();
  if (command == "print") return Print(argc, argv);
  return Usage();
}
