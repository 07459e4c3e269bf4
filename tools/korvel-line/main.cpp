// korvel-line: a Hayes modem on a pty (or a TCP port) for each port given,
// with the registration service behind the phone number, in real time, so
// that the native library, the korvel command line, the DLL under Wine and
// programs in a PC emulator reach it as they would reach a modem on a serial
// port. Numbers may also lead to a korvel-service across the network, over
// TCP or TLS. Also lists what the service stored. Native build only.
//
//   korvel-line --link COMn=PATH ... [options]             run the line
//   korvel-line cards [--db PATH] [--list] [--json] [ID]   the stored calls and cards
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hayes/hayes.h"
#include "package_version.h"
#include "service/cards.h"
#include "service/service_options.h"
#include "service/store/store.h"
#include "tools/korvel-line/phone_book.h"
#include "tools/korvel-line/runner.h"

namespace {

// On --help the usage goes to stdout and the run succeeds.
int Usage(bool help = false) {
  std::string speeds;
  for (uint32_t speed : hayes::HayesConfig{}.speeds) speeds += (speeds.empty() ? "" : ",") + std::to_string(speed);
  std::fprintf(help ? stdout : stderr,
               "usage: korvel-line --link COMn=PATH | --tcp COMn=HOST:PORT [...] [options]\n"
               "       korvel-line cards [--db PATH] [--list] [--json] [ID]\n"
               "\n"
               "  --link COMn=PATH        a modem on a new pty, PATH a symlink to its slave (COM1 to COM%d)\n"
               "  --tcp COMn=HOST:PORT    a modem listening there for a serial port over TCP, one connection\n"
               "                          at a time (port 0: any free one, shown and in the ready file)\n"
               "  --phone NUMBER          the number of the service in this process (5551234)\n"
               "  --dial NUMBER=HOST:PORT the number leads to a korvel-service there over TCP;\n"
               "                          tls:HOST:PORT over TLS, tcp:HOST:PORT over TCP too\n"
               "  --phone-book FILE       such numbers, a line each: NUMBER HOST:PORT (# comments)\n"
               "%s"
               "  --busy NUMBER           a number that is busy; also --no-answer NUMBER\n"
               "  --connect-speed N       the speed of the CONNECT line (14400)\n"
               "  --answer-after MS       from the dial command to CONNECT (6000), and to BUSY (at most 4000)\n"
               "  --no-pacing             the call's bytes pass at once, not at the connect speed\n"
               "  --max-card BYTES        end a call to the service here that sends more than this (1048576)\n"
               "  --speeds LIST           the DTE speeds the modem answers at (%s)\n"
               "  --strict                only the modem's first command set: anything beyond it is ERROR\n"
               "  --db PATH               the store of the service in this process (%s)\n"
               "%s"
               "  --ready-file PATH       write the slave paths and addresses there once the ports listen\n"
               "  --once                  end after the first call\n"
               "  --log                   the modem's commands and the service's verdicts on stderr\n"
               "  --quiet                 nothing on stdout\n"
               "  --version               the package's version\n",
               kMostPorts, kPinUsage, speeds.c_str(), service::DefaultStorePath().c_str(), kServiceFaultUsage);
  return help ? 0 : 2;
}

// "COMn=PATH", or for a TCP port "COMn=HOST:PORT".
bool ParseLink(const char *text, bool tcp, LineLink *link) {
  const char *equals = std::strchr(text, '=');
  long com;
  if (std::strncmp(text, "COM", 3) != 0 || !equals || !equals[1] ||
      !Number(std::string(text + 3, equals).c_str(), 1, kMostPorts, &com))
    return false;
  link->com = static_cast<int>(com);
  link->path = equals + 1;
  link->tcp = tcp;
  return !tcp || ParseAddress(link->path, &link->host, &link->port);
}

// "NUMBER=HOST:PORT" (or tls:HOST:PORT, tcp:HOST:PORT), or the two apart as
// a phone book's line has them.
bool ParseRemote(const std::string &number, const std::string &address, LineRemote *remote) {
  remote->number = number;
  return !hayes::DialDigits(number).empty() && ParseServiceTarget(address, &remote->to);
}

// A phone book file: "NUMBER HOST:PORT" a line, blank lines and comments
// from "#" on. False after telling which line is wrong.
bool ReadPhoneBook(const char *path, std::vector<LineRemote> *remotes) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "korvel-line: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    std::istringstream fields(text.substr(0, text.find('#')));
    std::string dial, address, more;
    fields >> dial >> address >> more;
    if (dial.empty()) continue;
    LineRemote remote;
    if (!more.empty() || !ParseRemote(dial, address, &remote)) {
      std::fprintf(stderr, "korvel-line: %s:%d: not a line NUMBER HOST:PORT\n", path, number);
      return false;
    }
    remotes->push_back(remote);
  }
  return true;
}

// Labels are unique, and so are paths; so are TCP addresses, but for any
// free port.
bool Unique(const std::vector<LineLink> &links, const LineLink &link) {
  for (const LineLink &other : links)
    if (other.com == link.com || (other.path == link.path && !(link.tcp && link.port == 0))) return false;
  return true;
}

bool ParseSpeeds(const char *text, std::vector<uint32_t> *speeds) {
  std::string list = text;
  speeds->clear();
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

// Answers 0 to run, -1 when --help or --version was all, or 2 after telling
// what is wrong.
int ParseOptions(int argc, char **argv, LineOptions *o) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    long n = 0;
    struct {
      const char *name;
      long low, high;
      void (*set)(LineOptions *, long);
    } numbers[] = {
        {"--connect-speed", 1, 4000000, [](LineOptions *o, long n) { o->connectSpeed = static_cast<uint32_t>(n); }},
        {"--answer-after", 0, 255000, [](LineOptions *o, long n) { o->answerAfter = static_cast<uint32_t>(n); }},
        {"--max-card", 1, LONG_MAX, [](LineOptions *o, long n) { o->maxCallBytes = static_cast<size_t>(n); }},
    };
    bool tookValue = false;
    int fault = ParseServiceFault(name, value, &o->faults, &tookValue);
    if (tookValue) ++i;
    ok = fault >= 0;
    bool known = fault != 0;
    for (const auto &number : numbers) {
      if (name != number.name) continue;
      known = true;
      ok = value && Number(value, number.low, number.high, &n);
      if (ok) number.set(o, n);
      ++i;
    }
    if (known) {
      // Nothing more to do.
    } else if (name == "--no-pacing") {
      o->pacing = false;
    } else if (name == "--strict") {
      o->strict = true;
    } else if (name == "--once") {
      o->once = true;
    } else if (name == "--log") {
      o->log = true;
    } else if (name == "--quiet") {
      o->quiet = true;
    } else if (name == "--help") {
      Usage(true);
      return -1;
    } else if (name == "--version") {
      std::printf("korvel-line %s\n", kPackageVersion);
      return -1;
    } else if (!value) {
      std::fprintf(stderr, "korvel-line: %s: unknown option, or its value is missing\n", argv[i]);
      return 2;
    } else {
      ++i;
      if (name == "--link" || name == "--tcp") {
        LineLink link;
        ok = ParseLink(value, name == "--tcp", &link) && Unique(o->links, link);
        if (ok) o->links.push_back(link);
      } else if (name == "--dial") {
        const char *equals = std::strchr(value, '=');
        LineRemote remote;
        ok = equals && ParseRemote(std::string(value, equals), equals + 1, &remote);
        if (ok) o->remotes.push_back(remote);
      } else if (name == "--phone-book") {
        if (!ReadPhoneBook(value, &o->remotes)) return 2;
      } else if (name == "--fingerprint") {
        ok = ParsePin(value, &o->fingerprint);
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
        if (const char *why = service::PasswordOnCommandLine(value)) {
          std::fprintf(stderr, "korvel-line: --db: %s\n", why);
          return 2;
        }
      } else if (name == "--ready-file") {
        o->readyFile = value;
      } else {
        std::fprintf(stderr, "korvel-line: %s: unknown option\n", name.c_str());
        return 2;
      }
    }
    if (!ok) {
      std::fprintf(stderr, "korvel-line: %s: a wrong or missing value\n", name.c_str());
      return 2;
    }
  }
  if (o->links.empty()) {
    std::fprintf(stderr, "korvel-line: give at least one --link COMn=PATH or --tcp COMn=HOST:PORT\n");
    return 2;
  }
  return 0;
}

int Cards(int argc, char **argv) {
  return CardsCommand("korvel-line", argc - 1, argv + 1, {service::DefaultStorePath(), "", ""});
}

volatile sig_atomic_t stopped = 0;

void Stop(int) { stopped = 1; }

}   // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "cards") == 0) return Cards(argc, argv);
  LineOptions options;
  options.db = service::DefaultStorePath();
  if (int rc = ParseOptions(argc, argv, &options)) return rc < 0 ? 0 : rc;

  const std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction stop = {};
  stop.sa_handler = Stop;
  for (int s : signals) sigaction(s, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);   // a closed stdout must not end the run before the links are gone
  return RunLine(options, signals, &stopped);
}
