// korvel-line: a Hayes modem on a pty for each port given, with the
// registration service behind the phone number, in real time, so that the
// native library, the korvel command line and the DLL under Wine reach it as
// they would reach a modem on a serial port. Also lists what the service
// stored. Native build only.
//
//   korvel-line --link COMn=PATH ... [options]   run the line
//   korvel-line cards [--db PATH] [ID]           the stored calls and cards
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hayes.h"
#include "cards.h"
#include "line_runner.h"
#include "service_options.h"
#include "store.h"

namespace {

// On --help the usage goes to stdout and the run succeeds.
int Usage(bool help = false) {
  // The default speeds are joined with commas, the form --speeds itself takes, so the list in the
  // help can be copied back as a value.
  std::string speeds;
  for (uint32_t speed : sim::HayesConfig{}.speeds) speeds += (speeds.empty() ? "" : ",") + std::to_string(speed);
  std::fprintf(help ? stdout : stderr,
               "usage: korvel-line --link COMn=PATH [--link ...] [options]\n"
               "       korvel-line cards [--db PATH] [ID]\n"
               "\n"
               "  --link COMn=PATH        a modem on a new pty, PATH a symlink to its slave (COM1 to COM4)\n"
               "  --phone NUMBER          the service's number (5551234)\n"
               "  --busy NUMBER           a number that is busy; also --no-answer NUMBER\n"
               "  --connect-speed N       the speed of the CONNECT line (14400)\n"
               "  --answer-after MS       from the dial command to CONNECT (6000)\n"
               "  --no-pacing             the call's bytes pass at once, not at the connect speed\n"
               "  --speeds LIST           the DTE speeds the modem answers at (%s)\n"
               "  --db PATH               the service's store (%s)\n"
               "%s"
               "  --ready-file PATH       write the slave paths there once the ports listen\n"
               "  --once                  end after the first call the service took\n"
               "  --log                   the modem's commands and the service's verdicts on stderr\n"
               "  --quiet                 nothing on stdout\n",
               speeds.c_str(), sim::DefaultStorePath().c_str(), kServiceFaultUsage);
  return help ? 0 : 2;
}

// Takes one digit from 1 to 4 and a path that is not empty. "COM2=/tmp/m" gives com 2 and the path
// "/tmp/m"; "COM12=/tmp/m" fails, as text[4] is then "2" and not "=". The tests run from left to
// right and stop at the first that fails, so a short text is never read past its end.
bool ParseLink(const char *text, LineLink *link) {
  if (std::strncmp(text, "COM", 3) != 0 || text[3] < '1' || text[3] > '4' || text[4] != '=' || !text[5])
    return false;
  link->com = text[3] - '0';
  link->path = text + 5;
  return true;
}

// Cuts the list at its commas and has Number check each piece. "2400,9600" gives the pieces at 0
// to 4 and 5 to 9, then start is 10, past the size of 9, and the loop ends. On false the vector
// holds the speeds before the wrong one, so the caller must not use it.
bool ParseSpeeds(const char *text, std::vector<uint32_t> *speeds) {
  std::string list = text;
  speeds->clear();
  // With <= and not <, an empty text or the empty piece after a last comma also goes to Number
  // instead of being passed over.
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    long speed;
    if (!Number(list.substr(start, comma - start).c_str(), 1, 4000000, &speed)) return false;
    speeds->push_back(static_cast<uint32_t>(speed));
    start = comma + 1;
  }
  return true;
}

// Answers 0 to run, -1 when --help was all, or 2 after telling what is wrong.
int ParseOptions(int argc, char **argv, LineOptions *o) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // Null on the last argument, so every use of value below must come after a test for it.
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    long n = 0;
    // Options with a whole number in a range. A new one needs only a row here and its line in
    // Usage; the lambdas capture nothing, so they fit the plain function pointer.
    struct {
      const char *name;
      long low, high;
      void (*set)(LineOptions *, long);
    } numbers[] = {
        {"--connect-speed", 1, 4000000, [](LineOptions *o, long n) { o->connectSpeed = static_cast<uint32_t>(n); }},
        {"--answer-after", 0, 255000, [](LineOptions *o, long n) { o->answerAfter = static_cast<uint32_t>(n); }},
    };
    bool tookValue = false;
    // The service's own options are tried first. A negative answer is a wrong value, 0 means the
    // name is not one of them, and a positive one that it was taken. tookValue tells whether the
    // next argument was used up and must be skipped.
    int fault = ParseServiceFault(name, value, &o->service, &tookValue);
    if (tookValue) ++i;
    ok = fault >= 0;
    bool known = fault != 0;
    for (const auto &number : numbers) {
      if (name != number.name) continue;
      known = true;
      // A missing value stops the test before Number sees the null pointer. The skip below is then
      // of no matter, since ok is false and the function returns before the next round.
      ok = value && Number(value, number.low, number.high, &n);
      if (ok) number.set(o, n);
      ++i;
    }
    if (known) {
      // Nothing more to do.
    } else if (name == "--no-pacing") {
      o->pacing = false;
    } else if (name == "--once") {
      o->once = true;
    } else if (name == "--log") {
      o->log = true;
    } else if (name == "--quiet") {
      o->quiet = true;
    } else if (name == "--help") {
      Usage(true);
      return -1;
    } else if (!value) {
      std::fprintf(stderr, "korvel-line: %s: unknown option, or its value is missing\n", argv[i]);
      return 2;
    } else {
      ++i;
      if (name == "--link") {
        LineLink link;
        ok = ParseLink(value, &link);
        // A label or a path may be used by one link only. ok is tested first, so a link that did
        // not parse is not compared.
        for (const LineLink &other : o->links) ok = ok && other.com != link.com && other.path != link.path;
        if (ok) o->links.push_back(link);
      } else if (name == "--phone") {
        o->phone = value;
      } else if (name == "--busy") {
        o->busy.push_back(value);
      } else if (name == "--no-answer") {
        o->noAnswer.push_back(value);
      } else if (name == "--speeds") {
        ok = ParseSpeeds(value, &o->speeds);
      } else if (name == "--db") {
        o->db = value;
      } else if (name == "--ready-file") {
        o->readyFile = value;
      } else {
        std::fprintf(stderr, "korvel-line: %s: unknown option\n", name.c_str());
        return 2;
      }
    }
    // Shared by all the branches that set ok, so each wrong value gets the same message and exit
    // status 2.
    if (!ok) {
      std::fprintf(stderr, "korvel-line: %s: a wrong or missing value\n", name.c_str());
      return 2;
    }
  }
  if (o->links.empty()) {
    std::fprintf(stderr, "korvel-line: give at least one --link COMn=PATH\n");
    return 2;
  }
  return 0;
}

// The usage of the cards command alone; on --help to stdout, and it succeeds.
int CardsUsage(bool help = false) {
  std::fprintf(help ? stdout : stderr,
               "usage: korvel-line cards [--db PATH] [ID]\n"
               "  lists the stored calls and shows the cards of the complete ones; ID shows that call only\n"
               "  --db PATH               the service's store (%s)\n",
               sim::DefaultStorePath().c_str());
  return help ? 0 : 2;
}

// Reads from argv[2], since argv[1] is the word "cards". An id of 0 stands for no ID given, which
// works because Number takes nothing below 1. It also lets only one ID through: a second one falls
// to the error branch, as does --db without a path.
int Cards(int argc, char **argv) {
  std::string db = sim::DefaultStorePath();
  long id = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return CardsUsage(true);
    if (std::strcmp(argv[i], "--db") == 0 && i + 1 < argc) {
      db = argv[++i];
    } else if (id == 0 && Number(argv[i], 1, LONG_MAX, &id)) {
      continue;
    } else {
      std::fprintf(stderr, "korvel-line cards: %s: %s\n", argv[i],
                   std::strcmp(argv[i], "--db") == 0 ? "the path is missing" : "not an option or a call number");
      return CardsUsage();
    }
  }
  return ShowCards(db, id);
}

// Of the type a signal handler may write. The handler does nothing but set it, and the run gets
// its address to watch.
volatile sig_atomic_t stopped = 0;

void Stop(int) { stopped = 1; }

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "cards") == 0) return Cards(argc, argv);
  LineOptions options;
  // Set before the options are read, so that --db replaces it.
  options.db = sim::DefaultStorePath();
  // The -1 of --help becomes exit status 0, and 2 is passed on as it is.
  if (int rc = ParseOptions(argc, argv, &options)) return rc < 0 ? 0 : rc;

  const std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
  // Zeroed, so SA_RESTART is not among the flags: a wait that a signal interrupts can return with
  // EINTR, not start again by itself.
  struct sigaction stop = {};
  stop.sa_handler = Stop;
  for (int s : signals) sigaction(s, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);   // a closed stdout must not end the run before the links are gone
  return RunLine(options, signals, &stopped);
}
