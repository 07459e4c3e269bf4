// korvel-service: the registration service as a TCP server, plain, over TLS
// or both, one connection per call, the calls kept in the store. Also a
// caller that registers one card through it, over TCP or TLS, for load
// runs and checks. Native build only.
//
//   korvel-service [--listen HOST:PORT] [--tls-listen HOST:PORT --cert FILE --key FILE]
//                  [--db PATH] [options]                         serve calls
//   korvel-service call [tls:|tcp:]HOST:PORT CARD-FILE [options] place one call
//   korvel-service cards [--db PATH] [--list] [--json] [ID]      the stored calls and cards
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cards.h"
#include "service_client.h"
#include "service_server.h"
#include "service_options.h"
#include "store.h"

namespace {

// The help text goes to stdout with exit status 0 when it was asked for, and to stderr with 2 when
// a command line was wrong. The arguments after the text must keep the order and types of its
// conversions: the store path, then %u, %llu and %u for the timings, then the two blocks of option
// text. A line added with a conversion needs its argument at the same place.
int Usage(bool help = false) {
  std::fprintf(help ? stdout : stderr,
               "usage: korvel-service [--listen HOST:PORT] [--tls-listen HOST:PORT --cert FILE --key FILE]\n"
               "                      [--db PATH] [options]\n"
               "       korvel-service call [tls:|tcp:]HOST:PORT CARD-FILE [--customer CODE] [--blocksize N]\n"
               "                      [--packing N] [--fingerprint HEX]\n"
               "       korvel-service cards [--db PATH] [--list] [--json] [ID]\n"
               "\n"
               "  --listen HOST:PORT      where calls come in (127.0.0.1:5551; port 0: any free one);\n"
               "                          left out with --tls-listen, only TLS calls come in\n"
               "  --tls-listen HOST:PORT  where TLS calls come in (TLS 1.2 or later), into the same store\n"
               "  --cert FILE             the service's certificate in PEM, its chain after it\n"
               "  --key FILE              the certificate's private key in PEM, without a password\n"
               "  --db PATH               the store (%s)\n"
               "  --max-calls N           calls at once; the next caller hears BUSY (64)\n"
               "  --idle MS               end a call with no line heard and no answer sent this long (an\n"
               "                          answer's delay aside), and a TLS handshake not done (%u)\n"
               "  --max-call MS           end a call that lasts longer than this (%llu)\n"
               "  --grace MS              end a call this long after its card's end was acknowledged (%u)\n"
               "  --max-card BYTES        end a call that sends more than this (1048576)\n"
               "  --ready-file PATH       once listening, write there the plain port on a line,\n"
               "                          and a line \"tls PORT\" for the TLS listener\n"
               "  --quiet                 no line per call on stderr\n"
               "%s"
               "\n"
               "call reaches the service over TCP, or over TLS with tls:; its --fingerprint:\n"
               "%s"
               "call exits 0 once the card was taken, 3 when the service was busy, 1 otherwise.\n",
               sim::DefaultStorePath().c_str(), sim::kStepMs, static_cast<unsigned long long>(sim::kCallMs),
               sim::kGraceMs, kServiceFaultUsage, kPinUsage);
  return help ? 0 : 2;
}

// Answers 0 to run, -1 when --help was all, or 2 after telling what is wrong.
int ParseOptions(int argc, char **argv, sim::ServerOptions *o, std::string *readyFile) {
  // Set before the loop so that --listen can replace it; a command line without options serves
  // plain calls here.
  o->port = 5551;
  // Whether each listener was asked for, which the checks after the loop need: the port alone
  // can't tell, since 5551 may be the default or typed.
  bool listen = false, tlsListen = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    sim::ServiceConfig &s = o->service;
    // Takes each number before it is narrowed to its field. The ranges start at 1, so 0 is
    // refused, and INT_MAX as the upper end fits the uint32_t fields.
    long n = 0;
    bool ok = true;
    bool tookValue = false;
    // Fault options are tried first. Zero means the name is not one of them and the search goes
    // on; a positive answer is a good option, a negative one a wrong value. Some take no value, so
    // the index moves past one only when tookValue says so.
    if (int fault = ParseServiceFault(name, value, &s, &tookValue)) {
      if (tookValue) ++i;
      ok = fault > 0;
    } else if (name == "--quiet") {
      // The switches are matched before the test for a missing value, so they may stand last on
      // the command line.
      o->log = false;
    } else if (name == "--help") {
      Usage(true);
      return -1;
    } else if (!value) {
      std::fprintf(stderr, "korvel-service: %s: unknown option, or its value is missing\n", name.c_str());
      return 2;
    } else {
      // From here the option owns the next argument, even one that begins with dashes.
      ++i;
      // The result of the parse lands in both flags, so a bad address leaves listen false and ends
      // in the error below. The numeric options and the two file names set ok inside their
      // conditions: on a bad value the branch fails, and the chain runs on without matching
      // another name.
      if (name == "--listen") ok = listen = ParseAddress(value, &o->host, &o->port);
      else if (name == "--tls-listen") ok = tlsListen = ParseAddress(value, &o->tlsHost, &o->tlsPort);
      else if (name == "--cert" && (ok = *value != '\0')) o->certFile = value;
      else if (name == "--key" && (ok = *value != '\0')) o->keyFile = value;
      else if (name == "--db") o->db = value;
      else if (name == "--ready-file") *readyFile = value;
      else if (name == "--max-calls" && (ok = Number(value, 1, 100000, &n))) o->maxCalls = static_cast<int>(n);
      else if (name == "--idle" && (ok = Number(value, 1, INT_MAX, &n))) o->idleMs = static_cast<uint32_t>(n);
      else if (name == "--max-call" && (ok = Number(value, 1, LONG_MAX, &n))) o->callMs = static_cast<uint64_t>(n);
      else if (name == "--grace" && (ok = Number(value, 1, INT_MAX, &n))) o->graceMs = static_cast<uint32_t>(n);
      else if (name == "--max-card" && (ok = Number(value, 1, LONG_MAX, &n))) o->maxCallBytes = static_cast<size_t>(n);
      else if (ok) {
        // Reached only with ok still true, so no name matched. A known option with a bad value,
        // such as --max-calls 0, has ok false by now and gets the other message.
        std::fprintf(stderr, "korvel-service: %s: unknown option\n", name.c_str());
        return 2;
      }
    }
    if (!ok) {
      std::fprintf(stderr, "korvel-service: %s: a wrong or missing value\n", name.c_str());
      return 2;
    }
  }
  // All three or none: each comparison fails when one is given without the other. With --cert
  // alone, tlsListen is false and the certificate is not empty, so false != true refuses it. Later
  // code can therefore take a certificate as the sign of a TLS listener.
  if (tlsListen != !o->certFile.empty() || tlsListen != !o->keyFile.empty()) {
    std::fprintf(stderr, "korvel-service: --tls-listen, --cert and --key go together\n");
    return 2;
  }
  // No listener named gives plain, --tls-listen alone gives TLS only, and both options give both.
  o->plain = listen || !tlsListen;
  return 0;
}

// The bytes of the card file; false after telling why. Only a regular file
// is a card, as in the library: a folder or a device is refused unopened.
bool ReadCard(const char *path, std::string *card) {
  // What the path named before the open, and what the descriptor really holds after it.
  struct stat named, opened;
  if (stat(path, &named) != 0) {
    std::fprintf(stderr, "korvel-service: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  // Tested before the open, because opening a device can itself have an effect.
  if (!S_ISREG(named.st_mode)) {
    std::fprintf(stderr, "korvel-service: %s: not a regular file, so not a card\n", path);
    return false;
  }
  // Opened without waiting, and checked again: the name may have changed hands.
  int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Inode numbers are unique only within one file system, so the device must match too. O_NONBLOCK
  // keeps the open from hanging if the name has become a FIFO meanwhile.
  bool same = fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == named.st_ino &&
              opened.st_dev == named.st_dev;
  char buffer[65536];
  ssize_t n = 0;
  while (same && (n = read(fd, buffer, sizeof buffer)) > 0) card->append(buffer, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  // Zero from read is the end of the file, so an empty file succeeds with an empty card. A read
  // error leaves n at -1, and the card may then hold the part read before it.
  if (same && n == 0) return true;
  std::fprintf(stderr, "korvel-service: %s: cannot read\n", path);
  return false;
}

// The arguments are the program, "call", the target and the card file, then options in pairs from
// index 4. They are all checked before the file is read or the service is called.
int Call(int argc, char **argv) {
  if (argc < 4) return Usage();
  std::string customer = "0814711";
  sim::BookEntry to;
  sim::Fingerprint print;
  long blocksize = 128, packing = 1;
  if (!ParseServiceTarget(argv[2], &to)) return Usage();
  for (int i = 4; i < argc; i += 2) {
    // A name without a value makes this false, which skips the comparisons and ends in the usage
    // text.
    bool ok = i + 1 < argc;
    if (ok && std::strcmp(argv[i], "--customer") == 0) customer = argv[i + 1];
    else if (ok && std::strcmp(argv[i], "--fingerprint") == 0) ok = ParsePin(argv[i + 1], &print);
    else if (ok && std::strcmp(argv[i], "--blocksize") == 0) ok = Number(argv[i + 1], 128, 2048, &blocksize);
    else if (ok && std::strcmp(argv[i], "--packing") == 0) ok = Number(argv[i + 1], 0, 2, &packing);
    else ok = false;
    if (!ok) return Usage();
  }
  std::string card;
  if (!ReadCard(argv[3], &card)) return 1;
  std::string why;
  auto texts = sim::CallTexts(customer, card, static_cast<int>(blocksize), static_cast<int>(packing));
  // The fingerprint is handed on only for a TLS target and when one was parsed; otherwise the
  // target carries a null pointer.
  const bool pinned = to.tls && print.kind == sim::Fingerprint::kValid;
  // Holds pointers into to and print, which must stay alive and unchanged until PlaceCall returns.
  NetTarget target{to.host.c_str(), to.port, to.tls, pinned ? print.bytes : nullptr};
  int rc = sim::PlaceCall(target, texts, 30000, &why);
  if (rc < 0) std::fprintf(stderr, "korvel-service: call: %s\n", why.c_str());
  // PlaceCall's 0 is a card taken and 1 a busy service, which becomes exit status 3; 1 is left for
  // the other failures, so a script can tell when to try again.
  return rc == 0 ? 0 : rc == 1 ? 3 : 1;
}

// Set by the signal handler and read by RunServer, which gets its address.
std::atomic<bool> stopped{false};

// Only sets the flag, since little else may be done inside a signal handler; the closing is left
// to main once RunServer returns.
void Stop(int) { stopped = true; }

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "call") == 0) return Call(argc, argv);
  // Shifted by one, so that the command's name stands where a program's name would.
  if (argc >= 2 && std::strcmp(argv[1], "cards") == 0) return CardsCommand("korvel-service", argc - 1, argv + 1);
  sim::ServerOptions options;
  options.db = sim::DefaultStorePath();
  std::string readyFile;
  // The -1 of --help becomes exit status 0; a wrong option keeps its 2.
  if (int rc = ParseOptions(argc, argv, &options, &readyFile)) return rc < 0 ? 0 : rc;

  // Installed before the server opens, so a signal during the start is remembered in stopped
  // instead of killing the process.
  struct sigaction stop = {};
  stop.sa_handler = Stop;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &stop, nullptr);
  // Writing to a connection the caller has closed then fails with EPIPE instead of ending the
  // whole service.
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  sim::Server *server = sim::OpenServer(options, &error);
  if (!server) {
    std::fprintf(stderr, "korvel-service: %s\n", error.c_str());
    return 1;
  }
  // Comes after OpenServer because port 0 gets its real number only once bound. The lines go to a
  // second name that is then renamed over the first, so a reader that waits for the file doesn't
  // find it half written. A plain listener on 5551 gives the line "5551".
  if (!readyFile.empty()) {
    std::ofstream ready(readyFile + ".new");
    if (options.plain) ready << sim::ServerPort(server) << "\n";
    if (!options.certFile.empty()) ready << "tls " << sim::ServerTlsPort(server) << "\n";
    ready.close();
    std::rename((readyFile + ".new").c_str(), readyFile.c_str());
  }
  if (options.log && options.plain)
    std::fprintf(stderr, "korvel-service: listening on port %u, store %s\n", sim::ServerPort(server),
                 options.db.c_str());
  if (options.log && !options.certFile.empty())
    std::fprintf(stderr, "korvel-service: listening for TLS on port %u, store %s\n", sim::ServerTlsPort(server),
                 options.db.c_str());
  // Blocks while calls are served; its result becomes the exit status, after the server is closed.
  int rc = sim::RunServer(server, &stopped);
  sim::CloseServer(server);
  return rc;
}
