// The usage text of every command, the checks of their input that more
// than one command makes, and the way a command hears Ctrl-C.
#include "tools/korvel/command_line.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds what several korvel commands share in dealing with their user: the usage text, the parsing
// of numbers, the wording of refusals and the handling of interrupts. Usage and Refuse return the
// exit status as well as print, so a command can end with "return Refuse(...)"; 2 stands for a
// wrong command line and 0 for help that was asked for. WithoutArguments builds on both for
// commands that take nothing.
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
    "  --customer C    the customer number (4711), or the whole code with 081 before it (0814711)\n"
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

int Usage(bool asked) {
  std::fputs(kUsage, asked ? stdout : stderr);
  return asked ? 0 : 2;
}

bool IsHelp(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

int Refuse(const std::string &why) {
  std::fprintf(stderr, "korvel: %s\n", why.c_str());
  return 2;
}

// errno is cleared first because strtol sets it on overflow but never resets it. On false *value
// is unchanged.
bool Number(const char *text, int32_t *value) {
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (!*text || *end || errno || n < INT32_MIN || n > INT32_MAX) return false;
  *value = static_cast<int32_t>(n);
  return true;
}

// Finds the reason after the fact, by looking at the file again.
std::string Unreadable(const char *card) {
  struct stat info;
  std::string why = std::string("the card file ") + card + " cannot be read: ";
  // access is asked only about a regular file, so a directory gets its own message below.
  // Whichever call failed last has set errno, and why is built beforehand so that nothing comes
  // between.
  if (stat(card, &info) != 0 || (S_ISREG(info.st_mode) && access(card, R_OK) != 0)) {
    std::string error = std::strerror(errno);
    // The reason continues a sentence: "No such file" becomes "no such file". The cast matters
    // because tolower is undefined for negative values.
    error[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(error[0])));
    return why + error;
  }
  if (!S_ISREG(info.st_mode)) return why + "it is not a regular file";
  return why + "it cannot be opened";
}

// argv[1] must be the command, so argc is at least 2. Only the first surplus argument is looked
// at.
int WithoutArguments(int argc, char **argv, int (*run)()) {
  if (argc == 2) return run();
  if (IsHelp(argv[2])) return Usage(true);
  return Refuse(std::string(argv[2][0] == '-' ? "unknown option " : "unexpected argument ") + argv[2]);
}

// One handler serves both signals and stays installed after the first. Without SA_RESTART a
// blocking call such as read returns with EINTR, so the command gets to act on the signal.
void OnInterrupt(void (*handler)(int)) {
  struct sigaction interrupt = {};
  interrupt.sa_handler = handler;
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);
}
