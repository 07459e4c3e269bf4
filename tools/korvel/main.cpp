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
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvel.h"
#include "modem/comm.h"
#include "modem/probe.h"
#include "package_version.h"
#include "platform/posix/com_ports.h"
#include "platform/serial.h"

static const char kUsage[] =
    "usage: korvel transmit CARD --phone NUMBER [--customer C] [--port 1-4] [--baud B]\n"
    "                        [--protocol 2-13] [--blocksize 128-2048] [--verbosity 0-4] [--pulse]\n"
    "                        [--no-dial-tone] [--speaker 0-3] [--dial-tries N] [--dial-wait 1-86400]\n"
    "       korvel find-modem [--port 1-4] [--baud B]\n"
    "       korvel line [--link COMn=PATH ...]   (see korvel-line --help)\n"
    "       korvel message ID\n"
    "       korvel messages\n"
    "       korvel stamp get PROFILE KEY\n"
    "       korvel stamp set PROFILE KEY VALUE\n"
    "       korvel inventory\n"
    "       korvel print CARD [--ask] [--printer NAME]\n"
    "       korvel --version\n"
    "\n"
    "  --port P        where the modem search starts: it tries COMP up to COM4 (1)\n"
    "  --baud B        the speed the search starts from: 1200, 2400, 4800, 9600, 19200 or\n"
    "                  38400 (2400); for transmit 0 searches from the fastest\n"
    "  --protocol P    the protocol number the login announces (2)\n"
    "  --blocksize S   bytes of the card per block (1024)\n"
    "  --verbosity V   how many status reports show, 0 none to 4 debugging (2)\n"
    "  --speaker M     0 off, 1 on until the carrier, 2 always on, 3 on after dialing (1)\n"
    "  --dial-tries N  how many times the number is dialled (3)\n"
    "  --dial-wait S   seconds to wait for the modem's answer to each dial (60)\n"
    "  --pulse         pulse dialing; --no-dial-tone dials without waiting for the tone\n"
    "COM1 to COM4 are the devices named by KORVEL_COM1 to KORVEL_COM4, by default\n"
    "/dev/ttyS0 to /dev/ttyS3.\n";

// Help asked for goes to stdout and answers 0; help after a mistake goes to stderr.
static int Usage(bool asked = false) {
  std::fputs(kUsage, asked ? stdout : stderr);
  return asked ? 0 : 2;
}

static bool IsHelp(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

static int Refuse(const std::string &why) {
  std::fprintf(stderr, "korvel: %s\n", why.c_str());
  return 2;
}

static bool Number(const char *text, int32_t *value) {
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (!*text || *end || errno || n < INT32_MIN || n > INT32_MAX) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

// Why a card cannot be read, for the summary of a 101.
static std::string Unreadable(const char *card) {
  struct stat info;
  std::string why = std::string("the card file ") + card + " cannot be read: ";
  if (stat(card, &info) != 0 || (S_ISREG(info.st_mode) && access(card, R_OK) != 0)) {
    std::string error = std::strerror(errno);
    error[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(error[0])));
    return why + error;
  }
  if (!S_ISREG(info.st_mode)) return why + "it is not a regular file";
  return why + "it cannot be opened";
}

static int Message(const char *id) {
  char text[81];
  int32_t number = 0;
  if (!Number(id, &number)) return Refuse(std::string("a message ID is a number, not ") + id);
  if (Korvel_CodeToString(number, text) == 0) {
    std::fprintf(stderr, "korvel: no message %s\n", id);
    return 1;
  }
  std::printf("%s\n", text);
  return 0;
}

static int ListMessages() {
  char text[81];
  for (int id = 100; id <= 509; ++id) {
    if (Korvel_CodeToString(id, text) > 0) std::printf("%d  %s\n", id, text);
  }
  return 0;
}

// The library reads a stamp of 80 characters back as its first 79.
static const size_t kStampReadBack = 79;

static int Stamp(int argc, char **argv) {
  if (argc == 3 && IsHelp(argv[2])) return Usage(true);
  if (argc == 5 && std::strcmp(argv[2], "get") == 0) {
    char value[80];
    int32_t rc = Korvel_ReadStamp(argv[3], argv[4], value);
    if (rc != KORVEL_OK) {
      std::fprintf(stderr, "korvel: no stamp %s in %s\n", argv[4], argv[3]);
      return rc;
    }
    std::printf("%s\n", value);
    return 0;
  }
  if (argc == 6 && std::strcmp(argv[2], "set") == 0) {
    const char *profile = argv[3], *key = argv[4], *value = argv[5];
    // After a write the answer is the profile flush's, not a ResultCode, so
    // the stamp is read back: a missing folder, or a key or value that the
    // profile format cannot hold ("=" in the key, a line break), leaves
    // nothing to read.
    if (Korvel_Stamp(profile, key, value) == KORVEL_TOO_LONG) {
      std::fprintf(stderr, "korvel: a stamp holds at most 80 characters\n");
      return KORVEL_TOO_LONG;
    }
    if (!*value) return 0;   // an empty stamp reads back as no stamp at all
    char back[80];
    if (Korvel_ReadStamp(profile, key, back) != KORVEL_OK) {
      std::fprintf(stderr, "korvel: the stamp %s was not written to %s\n", key, profile);
      return 1;
    }
    // The profile format trims blanks and quotes around a value as it reads it.
    if (std::strncmp(back, value, kStampReadBack) != 0)
      std::fprintf(stderr, "korvel: warning: the stamp %s in %s reads back as \"%s\"\n", key, profile, back);
    return 0;
  }
  return Usage();
}

// Options of the form --name VALUE, or --flag.
struct Options {
  const char *card = nullptr, *phone = nullptr, *customer = "";
  int32_t port = 1, baud = kDefaultSpeed, protocol = 2, blocksize = 1024, verbosity = KORVEL_RESULTS;
  int32_t speaker = 1, dialTries = 3, dialWait = 60;
  uint32_t dialing = 0;
};

// The speeds named in an error, from the library's own list; no PC serial
// port goes faster than 115200.
static std::string KnownSpeeds() {
  std::string list;
  for (int32_t s = 1; s <= 115200; ++s) {
    if (KnownSpeed(s)) list += (list.empty() ? "" : ", ") + std::to_string(s);
  }
  return list;
}

// Answers -1 when the options are good, else the exit status: 0 after the
// help, 2 after a message. find-modem takes only --port and --baud.
static int ParseOptions(int argc, char **argv, bool transmit, Options *o) {
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (IsHelp(argv[i])) return Usage(true);
    struct {
      const char *name;
      int32_t *target;
      int32_t low, high;
      bool both;   // also for find-modem
    } numbers[] = {{"--port", &o->port, 1, 4, true},
                   {"--baud", &o->baud, 0, 0, true},   // checked against the speed list
                   {"--protocol", &o->protocol, 2, 13, false},
                   {"--blocksize", &o->blocksize, 128, 2048, false},
                   {"--verbosity", &o->verbosity, KORVEL_SILENT, KORVEL_DEBUG, false},
                   {"--speaker", &o->speaker, 0, 3, false},
                   {"--dial-tries", &o->dialTries, 1, INT32_MAX, false},
                   // no modem takes a day to answer
                   {"--dial-wait", &o->dialWait, 1, 86400, false}};
    bool known = false;
    for (auto &n : numbers) {
      if (name != n.name || !(transmit || n.both)) continue;
      if (!value || !Number(value, n.target)) return Refuse(std::string(n.name) + " needs a number");
      if (n.target == &o->baud) {
        if (!KnownSpeed(o->baud) && !(transmit && o->baud == 0)) {
          std::fprintf(stderr, "korvel: baud must be one of %s%s\n", KnownSpeeds().c_str(),
                       transmit ? ", or 0" : "");
          return 2;
        }
      } else if (*n.target < n.low || *n.target > n.high) {
        if (n.high == INT32_MAX) {
          std::fprintf(stderr, "korvel: %s must be at least %d\n", n.name + 2, n.low);
        } else {
          std::fprintf(stderr, "korvel: %s must be %d to %d\n", n.name + 2, n.low, n.high);
        }
        return 2;
      }
      known = true;
      ++i;
    }
    if (known) continue;
    if (transmit && name == "--pulse") {
      o->dialing |= KORVEL_PULSE_DIALING;
    } else if (transmit && name == "--no-dial-tone") {
      o->dialing |= KORVEL_BLIND_DIALING;
    } else if (transmit && (name == "--phone" || name == "--customer")) {
      if (!value || (name == "--phone" && !*value)) return Refuse(name + " needs a value");
      (name == "--phone" ? o->phone : o->customer) = value;
      ++i;
    } else if (name[0] == '-' && name.size() > 1) {
      return Refuse(std::string("unknown option ") + argv[i]);
    } else if (transmit && !o->card) {
      o->card = argv[i];
    } else {
      return Refuse(std::string("unexpected argument ") + argv[i]);
    }
  }
  return -1;
}

static void KORVEL_STDCALL ShowReport(intptr_t report) {
  std::printf("  %s\n", reinterpret_cast<const char *>(report));
  std::fflush(stdout);
}

// Ctrl-C asks the running transmission to stop; it winds up and hangs up.
static void AbortOnInterrupt(int) { Korvel_Abort(); }

// The modem's answer to the last dial command, taken off the line as the
// library reads it: the status reports say only "Dial failed!".
static struct {
  std::string out, in;   // the line being written and the line being read
  bool pending = false;  // a dial command went out and has no answer yet
  bool dialled = false;
  std::string answer;    // empty: no answer came before the next command
} dial;

// Commands and answers are short; the card's blocks after the connect
// are not kept.
static const size_t kModemLine = 80;

static void DialAnswered(const std::string &line) {
  // The modem echoes the command first.
  if (!dial.pending || line.empty() || line.compare(0, 2, "AT") == 0) return;
  dial.answer = line;
  dial.pending = false;
}

static int WatchedRead(PortHandle port, uint8_t *byte) {
  int ok = DefaultSerial().Read(port, byte);
  if (ok && (*byte == '\r' || *byte == '\n')) {
    DialAnswered(dial.in);
    dial.in.clear();
  } else if (ok && dial.in.size() < kModemLine) {
    dial.in += static_cast<char>(*byte);
  }
  return ok;
}

static int WatchedWrite(PortHandle port, const void *data, uint32_t length, uint32_t *written) {
  for (const char *c = static_cast<const char *>(data); c < static_cast<const char *>(data) + length; ++c) {
    if (*c != '\r') {
      if (dial.out.size() < kModemLine) dial.out += *c;
      continue;
    }
    // An answer the matcher took without its line end is still the answer;
    // what comes after the command answers the command.
    DialAnswered(dial.in);
    dial.in.clear();
    dial.pending = false;
    if (dial.out.compare(0, 3, "ATD") == 0) {
      dial.pending = dial.dialled = true;
      dial.answer.clear();
    }
    dial.out.clear();
  }
  return DefaultSerial().Write(port, data, length, written);
}

// The library's own line, with its reads and writes watched.
static void WatchTheDialing() {
  static SerialSeam watched;
  watched = DefaultSerial();
  watched.Read = WatchedRead;
  watched.Write = WatchedWrite;
  UseSerial(&watched);
}

// What each COM port of a search from `from` maps to, opening nothing.
static void DescribePorts(int32_t from) {
  for (int32_t port = from; port <= 4; ++port) {
    std::string device;
    switch (ComPortDevice(port, &device)) {
      case ComMapping::kDefault:
        std::printf("  COM%d is %s (KORVEL_COM%d is not set)\n", port, device.c_str(), port);
        break;
      case ComMapping::kNothing: std::printf("  COM%d is nothing (KORVEL_COM%d is empty)\n", port, port); break;
      case ComMapping::kVariable:
        std::printf("  COM%d is %s (from KORVEL_COM%d)\n", port, device.c_str(), port);
        break;
    }
  }
  std::printf("korvel: KORVEL_COM1 to KORVEL_COM4 name the device of each port\n");
}

// Cards a person would not mean to send, told before they go out.
static const long long kLargeCard = 1024 * 1024;

static void WarnAboutCard(const char *card, int32_t baud) {
  struct stat info;
  if (stat(card, &info) != 0 || !S_ISREG(info.st_mode)) return;   // the library answers 101
  if (info.st_size == 0) std::fprintf(stderr, "korvel: warning: the card %s is empty\n", card);
  if (info.st_size >= kLargeCard) {
    // Ten bits on the line per byte is the least a byte takes.
    long long minutes = baud ? info.st_size * 10 / baud / 60 : 0;
    std::fprintf(stderr, "korvel: warning: the card %s holds %lld bytes", card,
                 static_cast<long long>(info.st_size));
    if (minutes > 0) std::fprintf(stderr, ", at least %lld minutes at %d baud", minutes, baud);
    std::fprintf(stderr, "\n");
  }
  // The card is read in text mode, which ends at a control-Z.
  FILE *file = std::fopen(card, "rb");
  if (!file) return;
  char chunk[65536];
  long long offset = 0;
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0; offset += static_cast<long long>(n)) {
    if (const void *z = std::memchr(chunk, 0x1A, n)) {
      long long at = offset + (static_cast<const char *>(z) - chunk);
      std::fprintf(stderr, "korvel: warning: the card %s ends at the control-Z at byte %lld: "
                   "the %lld bytes after it are not sent\n",
                   card, at, static_cast<long long>(info.st_size) - at - 1);
      break;
    }
  }
  std::fclose(file);
}

static const char *Outcome(int32_t rc) {
  switch (rc) {
    case KORVEL_OK: return "registered";
    case KORVEL_BUSY: return "a transmission is already running";
    case KORVEL_NO_MODEM: return "no modem found";
    case KORVEL_NO_MEMORY: return "out of memory";
    case KORVEL_DIAL_FAILED: return "dialing failed";
    case KORVEL_LOGIN_FAILED: return "the service did not accept the login";
    case KORVEL_SEND_FAILED: return "the card was not acknowledged";
    case KORVEL_NOT_HUNG_UP: return "sent, but the phone was not hung up";
    case KORVEL_ABORTED: return "aborted";
    default: return "failed";
  }
}

static int Transmit(int argc, char **argv) {
  Options o;
  if (int done = ParseOptions(argc, argv, true, &o); done >= 0) return done;
  if (!o.card || !o.phone) {
    std::fprintf(stderr, "korvel: transmit needs a CARD and --phone NUMBER\n");
    return Usage();
  }
  WarnAboutCard(o.card, o.baud);
  struct sigaction abort = {};
  abort.sa_handler = AbortOnInterrupt;
  sigaction(SIGINT, &abort, nullptr);
  sigaction(SIGTERM, &abort, nullptr);

  WatchTheDialing();
  Korvel_InfoCodes(0);
  Korvel_Speaker(o.speaker);
  int32_t rc = Korvel_Transmit(0, nullptr, ShowReport, o.verbosity, o.card, o.phone, o.customer, o.dialTries,
                               o.dialWait, o.port, o.baud, o.protocol, o.blocksize, o.dialing);
  if (rc == KORVEL_NO_FILE) {
    std::printf("korvel: %s (%d)\n", Unreadable(o.card).c_str(), rc);
  } else if (rc == KORVEL_NO_MODEM) {
    std::printf("korvel: no modem found on COM%d to COM4 (%d)\n", o.port, rc);
    DescribePorts(o.port);
  } else if (rc == KORVEL_DIAL_FAILED && !dial.dialled) {
    std::printf("korvel: dialing failed before the number was dialled (%d)\n", rc);
  } else if (rc == KORVEL_DIAL_FAILED && dial.answer.empty()) {
    std::printf("korvel: dialing failed, the modem gave no answer within %d seconds of dialing (%d)\n",
                o.dialWait, rc);
  } else if (rc == KORVEL_DIAL_FAILED) {
    std::printf("korvel: dialing failed, the modem answered %s (%d)\n", dial.answer.c_str(), rc);
  } else {
    std::printf("korvel: %s (%d)\n", Outcome(rc), rc);
  }
  return rc;
}

static int FindModem(int argc, char **argv) {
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

// What a drive kind of Korvel_DriveData means, with the unit of its size.
static const char *DriveKind(int32_t kind, const char **unit) {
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
  return "?";
}

static void Row(const char *call, int32_t answer, const std::string &meaning) {
  std::printf("%-24s %-9d %s\n", call, answer, meaning.c_str());
}

// Every inventory answer, with what it means on this machine.
static int Inventory() {
  char text[96], printer[81];
  Row("Korvel_Hardware(0)", Korvel_Hardware(0), "always 1");
  int32_t cpu = Korvel_CPUtype();
  Row("Korvel_CPUtype()", cpu, cpu == 33   ? "a 386"
                               : cpu == 65 ? "a 486"
                                           : "a Pentium-class x86 or later, or not an x86");
  Row("Korvel_MemoryData(1)", Korvel_MemoryData(1), "thousands of bytes of memory");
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
  for (int32_t d = Korvel_GetNextDrive(-1); d != -1; d = Korvel_GetNextDrive(d)) {
    int32_t kind = 0, size = 0;
    const char *unit;
    Korvel_DriveData(d, &kind, &size);
    std::string meaning = std::string(1, static_cast<char>('A' + d)) + ": " + DriveKind(kind, &unit);
    if (*unit) meaning += ", " + std::to_string(size) + unit;
    Row(("Korvel_DriveData(" + std::to_string(d) + ")").c_str(), kind, meaning);
  }
  return 0;
}

// Printing: --printer answers the library's question for a printer with
// NAME; --ask alone leaves the choice to the library, which takes the
// default printer. Ctrl-C presses the print's Abort from the message pump.
static const char *chosenPrinter = nullptr;
static volatile sig_atomic_t abortPrint = 0;

static int32_t ChoosePrinter(char *name, int32_t size) {
  std::snprintf(name, static_cast<size_t>(size), "%s", chosenPrinter);
  return 1;
}

static void AbortPrintOnInterrupt(int) { abortPrint = 1; }

static void PrintPump() {
  if (abortPrint) Korvel_AbortPrint();
}

static const char *PrintOutcome(int32_t rc) {
  switch (rc) {
    case KORVEL_OK: return "printed";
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
    if (IsHelp(argv[i])) return Usage(true);
    if (std::strcmp(argv[i], "--ask") == 0) {
      ask = 1;
    } else if (std::strcmp(argv[i], "--printer") == 0) {
      if (i + 1 == argc || !*argv[i + 1]) return Refuse("--printer needs a printer's name");
      chosenPrinter = argv[++i];
      ask = 1;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return Refuse(std::string("unknown option ") + argv[i]);
    } else if (card) {
      return Refuse(std::string("unexpected argument ") + argv[i]);
    } else {
      card = argv[i];
    }
  }
  if (!card) {
    std::fprintf(stderr, "korvel: print needs a CARD\n");
    return Usage();
  }
  struct sigaction abort = {};
  abort.sa_handler = AbortPrintOnInterrupt;
  sigaction(SIGINT, &abort, nullptr);
  sigaction(SIGTERM, &abort, nullptr);
  Korvel_SetMessagePump(PrintPump);
  Korvel_SetPrinterChooser(chosenPrinter ? ChoosePrinter : nullptr);
  int32_t rc = Korvel_Print(card, ask);
  if (rc == KORVEL_NO_FILE) {
    std::printf("korvel: %s (%d)\n", Unreadable(card).c_str(), rc);
  } else {
    std::printf("korvel: %s (%d)\n", PrintOutcome(rc), rc);
  }
  return rc;
}

// The line runs in a program of its own, beside this one.
static int RunKorvelLine(char **argv) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  std::string line = std::string(self, std::strrchr(self, '/') + 1) + "korvel-line";
  argv[1] = const_cast<char *>(line.c_str());
  execv(line.c_str(), argv + 1);
  std::perror(line.c_str());
  return 1;
}

// A command that takes no arguments, or the help.
static int Plain(int argc, char **argv, int (*run)()) {
  if (argc == 2) return run();
  if (IsHelp(argv[2])) return Usage(true);
  return Refuse(std::string(argv[2][0] == '-' ? "unknown option " : "unexpected argument ") + argv[2]);
}

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (IsHelp(argv[1]) || command == "help") return Usage(true);
  if (command == "--version") {
    if (argc != 2) return Usage();
    std::printf("korvel %s\n", kPackageVersion);
    return 0;
  }
  if (command == "transmit") return Transmit(argc, argv);
  if (command == "find-modem") return FindModem(argc, argv);
  if (command == "line") return RunKorvelLine(argv);
  if (command == "message") return argc != 3 ? Usage() : IsHelp(argv[2]) ? Usage(true) : Message(argv[2]);
  if (command == "messages") return Plain(argc, argv, ListMessages);
  if (command == "stamp") return Stamp(argc, argv);
  if (command == "inventory") return Plain(argc, argv, Inventory);
  if (command == "print") return Print(argc, argv);
  std::fprintf(stderr, "korvel: unknown command %s\n", argv[1]);
  return Usage();
}
