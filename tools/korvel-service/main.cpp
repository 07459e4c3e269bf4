// korvel-service: the registration service as a TCP server, plain, over TLS
// or both, one connection per call, the calls kept in the store. Also a
// caller that registers one card through it, over TCP or TLS, for load
// runs and checks. As a daemon it reads a config file, takes SIGHUP as a
// reload and tells systemd when it is ready. Native build only.
//
//   korvel-service [--config FILE] [--listen HOST:PORT] [--tls-listen HOST:PORT --cert FILE --key FILE]
//                  [--db PATH] [options]                         serve calls
//   korvel-service call [tls:|tcp:]HOST:PORT CARD-FILE [options] place one call
//   korvel-service cards [--db PATH | --config FILE] [--list]    the stored calls and cards
//                        [--json] [ID] [--csv] [--since TIME]
//   korvel-service backup [--db PATH | --config FILE] DEST       a copy of the store, also while it serves
//   korvel-service forget [--db PATH | --config FILE] ID...      calls and their cards removed
//   korvel-service web --listen HOST:PORT [--users FILE] ...     the operator's web console, read-only
//   korvel-service web-user FILE NAME                            a console user's password, from stdin
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "package_version.h"
#include "service/cards.h"
#include "service/net/service_client.h"
#include "service/net/service_server.h"
#include "service/net/tls_server.h"
#include "service/ready_file.h"
#include "service/service_options.h"
#include "service/store/store.h"
#include "service/wall_clock.h"
#include "tools/korvel-service/notify.h"
#include "tools/korvel-service/service_config.h"
#include "tools/korvel-service/web_command.h"
#include "wire/customer_code.h"

namespace {

int Usage(bool help = false) {
  std::fprintf(help ? stdout : stderr,
               "usage: korvel-service [--config FILE] [--listen HOST:PORT]\n"
               "                      [--tls-listen HOST:PORT --cert FILE --key FILE] [--db PATH] [options]\n"
               "       korvel-service call [tls:|tcp:]HOST:PORT CARD-FILE [--customer CODE] [--blocksize N]\n"
               "                      [--packing N] [--fingerprint HEX]\n"
               "       korvel-service cards [--db PATH | --config FILE] [--list] [--json | --csv] [--since TIME] [ID]\n"
               "       korvel-service backup [--db PATH | --config FILE] DEST\n"
               "       korvel-service forget [--db PATH | --config FILE] ID... | --before TIME\n"
               "       korvel-service web [--config FILE] [--listen HOST:PORT] [--db PATH] [--users FILE]\n"
               "                      [--cert FILE --key FILE] [options]   (web --help says more)\n"
               "       korvel-service web-user FILE NAME\n"
               "       korvel-service --version\n"
               "\n"
               "  --config FILE           the options from FILE, a line \"name = value\" each: a long option's\n"
               "                          name without its dashes, yes or no for a switch; # starts a\n"
               "                          comment line; the command line's options win. Without --config\n"
               "                          and --db, %s when it is there;\n"
               "                          cards, backup and forget take --config too, for its db\n"
               "  --listen HOST:PORT      where calls come in (127.0.0.1:5551; port 0: any free one);\n"
               "                          left out with --tls-listen, only TLS calls come in\n"
               "  --tls-listen HOST:PORT  where TLS calls come in (TLS 1.2 or later), into the same store\n"
               "  --cert FILE             the service's certificate in PEM, its chain after it\n"
               "  --key FILE              the certificate's private key in PEM, without a password\n"
               "  --db PATH               the store: a SQLite file (%s), or a PostgreSQL\n"
               "                          database that services share, as a connection string libpq takes\n"
               "                          (postgresql://HOST/DB, \"host=... dbname=...\"); its password\n"
               "                          from PGPASSFILE or PGPASSWORD, never here\n"
               "  --metrics HOST:PORT     answer GET /metrics there (port 0: any free one)\n"
               "  --reuse-port            share the listeners' ports with other services of this machine\n"
               "                          that say so too (SO_REUSEPORT): the system spreads the callers\n"
               "                          over them; each keeps a metrics port of its own\n"
               "  --max-calls N           calls at once; the next caller hears BUSY (64)\n"
               "  --idle MS               end a call with no line heard and no answer sent this long (an\n"
               "                          answer's delay aside), and a TLS handshake not done (%u)\n"
               "  --max-call MS           end a call that lasts longer than this (%llu)\n"
               "  --grace MS              end a call this long after its card's end was acknowledged (%u)\n"
               "  --max-card BYTES        end a call that sends more than this (1048576)\n"
               "  --retain DAYS           forget the calls started longer ago, at the start and once a day,\n"
               "                          as forget --before does (keep every call)\n"
               "  --ready-file PATH       once listening, write there a line tcp:HOST:PORT for the plain\n"
               "                          listener and tls:HOST:PORT for the TLS one, as call takes them,\n"
               "                          then \"metrics HOST:PORT\" with --metrics\n"
               "  --quiet                 no line per call on stderr\n"
               "  --check                 check the options and the config file, open the store and load the\n"
               "                          certificate as a start would, making nothing, say what was checked,\n"
               "                          and end: 0 when a start would get past them, 1 when they would\n"
               "                          stop it, 2 for a wrong option\n"
               "  --version               the package's version\n"
               "\n"
               "  --test-faults           take the fault options below, for host developers who test a\n"
               "                          caller against a service that misbehaves; the log says which it\n"
               "                          runs with. Only on the command line, never in the config file\n"
               "%s"
               "\n"
               "SIGHUP reads the config file again: the limits and timings and --quiet hold for the calls\n"
               "that come next, the certificate and key are loaded again; the addresses, the store and\n"
               "the test faults need a new start. SIGINT and SIGTERM stop the service.\n"
               "\n"
               "call reaches the service over TCP, or over TLS with tls:; its --fingerprint:\n"
               "%s"
               "call's --customer is the customer number (4711) or the whole code with 081 before it\n"
               "(0814711), as korvel transmit takes it. call says what was taken and exits 0 once the\n"
               "card was, 3 when the service was busy, 1 otherwise.\n",
               PackagedConfig().c_str(), service::DefaultStorePath().c_str(), service::kStepMs,
               static_cast<unsigned long long>(service::kCallMs), service::kGraceMs, kServiceFaultUsage, kPinUsage);
  return help ? 0 : 2;
}

// The bytes of the card file; false after telling why. Only a regular file
// is a card, as in the library: a folder or a device is refused unopened.
bool ReadCard(const char *path, std::string *card) {
  struct stat named, opened;
  if (stat(path, &named) != 0) {
    std::fprintf(stderr, "korvel-service: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  if (!S_ISREG(named.st_mode)) {
    std::fprintf(stderr, "korvel-service: %s: not a regular file, so not a card\n", path);
    return false;
  }
  // Opened without waiting, and checked again: the name may have changed hands.
  int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  bool same = fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == named.st_ino &&
              opened.st_dev == named.st_dev;
  char buffer[65536];
  ssize_t n = 0;
  while (same && (n = read(fd, buffer, sizeof buffer)) > 0) card->append(buffer, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  if (same && n == 0) return true;
  std::fprintf(stderr, "korvel-service: %s: cannot read\n", path);
  return false;
}

int Call(int argc, char **argv) {
  if (argc < 4) return Usage();
  std::string customer = CustomerCode("4711");
  netmodem::BookEntry to;
  netmodem::Fingerprint print;
  long blocksize = 1024, packing = 1;   // as the library sends them
  if (!ParseServiceTarget(argv[2], &to)) return Usage();
  for (int i = 4; i < argc; i += 2) {
    bool ok = i + 1 < argc;
    if (ok && std::strcmp(argv[i], "--customer") == 0)
      customer = CustomerCode(argv[i + 1]);
    else if (ok && std::strcmp(argv[i], "--fingerprint") == 0)
      ok = ParsePin(argv[i + 1], &print);
    else if (ok && std::strcmp(argv[i], "--blocksize") == 0)
      ok = Number(argv[i + 1], 128, 2048, &blocksize);
    else if (ok && std::strcmp(argv[i], "--packing") == 0)
      ok = Number(argv[i + 1], 0, 2, &packing);
    else
      ok = false;
    if (!ok) return Usage();
  }
  std::string card;
  if (!ReadCard(argv[3], &card)) return 1;
  std::string why;
  auto texts = service::CallTexts(customer, card, static_cast<int>(blocksize), static_cast<int>(packing));
  const bool pinned = to.tls && print.kind == netmodem::Fingerprint::kValid;
  NetTarget target{to.host.c_str(), to.port, to.tls, pinned ? print.bytes : nullptr};
  int rc = service::PlaceCall(target, texts, 30000, &why);
  // The protocol tells no call's id: the service's last ACK says the card is stored.
  if (rc == 0)
    std::printf("korvel-service: call: taken by %s: %zu bytes in %zu %s from customer %s\n", argv[2], card.size(),
                texts.size() - 1, texts.size() == 2 ? "block" : "blocks", customer.c_str());
  else if (rc == 1)
    std::fprintf(stderr, "korvel-service: call: the service is busy\n");
  else
    std::fprintf(stderr, "korvel-service: call: %s\n", why.c_str());
  return rc == 0 ? 0 : rc == 1 ? 3 : 1;
}

// What the signals ask for; woken ends RunServer's loop for main to see to it.
std::atomic<int> stopped{0};   // the signal that stops the service
std::atomic<bool> reloading{false}, woken{false};

void Stop(int signal) {
  stopped = signal;
  woken = true;
}

void Reload(int) {
  reloading = true;
  woken = true;
}

// The ready file, whole or not at all: a line a listener, each as call
// takes it, then the metrics listener's address. False after telling why:
// whoever waits for the file would wait for ever.
bool WriteReadyFile(const ServiceSettings &settings, const service::Server *server) {
  const service::ServerOptions &o = settings.server;
  std::vector<std::string> lines;
  if (o.plain) lines.push_back("tcp:" + service::ReachableAddress(o.host, service::ServerPort(server)));
  if (!o.certFile.empty())
    lines.push_back("tls:" + service::ReachableAddress(o.tlsHost, service::ServerTlsPort(server)));
  if (o.metrics)
    lines.push_back("metrics " + service::ReachableAddress(o.metricsHost, service::ServerMetricsPort(server)));
  std::string error;
  if (service::WriteReadyFile(settings.readyFile, lines, &error)) return true;
  std::fprintf(stderr, "korvel-service: the ready file %s: %s\n", settings.readyFile.c_str(), error.c_str());
  return false;
}

// A served certificate out of its dates is served still: callers that pin
// it take it; the log says so, even when quiet, at the start and reloads.
void WarnOfCertificateDates(const service::Server *server) {
  const std::string wrong = service::ServerCertificateOutOfDates(server);
  if (!wrong.empty())
    std::fprintf(stderr, "%skorvel-service: warning: %s: %s; only callers that pin it take it\n",
                 service::LogTime().c_str(), service::ServerOptionsInEffect(server).certFile.c_str(), wrong.c_str());
}

// The start's line: every listener's address as bound, and the store.
void LogListening(const service::Server *server, const std::string &db) {
  const service::ServerAddresses bound = service::ServerBound(server);
  std::string listeners;
  for (const auto &[address, what] : {std::pair{bound.plain, "plain"}, {bound.tls, "TLS"}, {bound.metrics, "metrics"}})
    if (!address.empty()) listeners += (listeners.empty() ? "" : ", ") + address + " (" + what + ")";
  std::fprintf(stderr, "%skorvel-service: listening on %s; store %s\n", service::LogTime().c_str(), listeners.c_str(),
               service::StoreName(db).c_str());
}

// The config file and the command line read again and taken where a running
// server can; a file that is wrong leaves everything as it was. Its errors
// go to stderr even when quiet: nobody else would see them. The log names
// the settings that differ from those the service ran with, never a value.
void ReloadSettings(const ServiceCommandLine &line, service::Server *server, const ServiceSettings &started) {
  Notify(ReloadingState());
  ServiceSettings next;
  std::string error;
  if (!LoadSettings(line, &next, &error)) {
    std::fprintf(stderr, "%skorvel-service: reload: %s; the settings stay as they were\n", service::LogTime().c_str(),
                 error.c_str());
  } else {
    ServiceSettings was = started;
    was.server = service::ServerOptionsInEffect(server);
    const std::string changed = ChangedSettings(was, next);
    if (service::ReloadServer(server, next.server, &error))
      std::fprintf(stderr, "%skorvel-service: reload: %s\n", service::LogTime().c_str(), error.c_str());
    WarnOfCertificateDates(server);
    if (next.readyFile != started.readyFile)
      std::fprintf(stderr, "%skorvel-service: reload: kept the ready file as it was: a new start changes it\n",
                   service::LogTime().c_str());
    if (next.server.log)
      std::fprintf(stderr, "%skorvel-service: reloaded%s%s; %s\n", service::LogTime().c_str(),
                   line.config.empty() ? "" : " ", line.config.c_str(),
                   changed.empty() ? "nothing changed" : ("changed: " + changed).c_str());
  }
  Notify("READY=1");
}

// --check: the settings and where each comes from, then what a start
// would open, opened as it would open it but with nothing made: the store,
// the certificate and its key, the ready file's folder. Nothing listens.
// Answers 0 when a start would get past them, or 1 after saying why as the
// start would.
int Check(const ServiceCommandLine &line, const ServiceSettings &settings) {
  const service::ServerOptions &o = settings.server;
  std::printf("korvel-service: the config file %s\n%s", line.config.empty() ? "none" : line.config.c_str(),
              SettingSources(line, settings).c_str());
  std::string found, error;
  if (service::CheckStore(o.db, &found, &error)) {
    std::fprintf(stderr, "korvel-service: the store %s: %s\n", service::StoreName(o.db).c_str(), error.c_str());
    return 1;
  }
  std::printf("korvel-service: the store %s: %s\n", service::StoreName(o.db).c_str(), found.c_str());
  if (!o.certFile.empty()) {
    service::TlsContext *tls = service::OpenTlsContext(o.certFile, o.keyFile, &error);
    if (!tls) {
      std::fprintf(stderr, "korvel-service: %s\n", error.c_str());
      return 1;
    }
    const std::string wrong = service::TlsOutOfDates(tls);
    if (wrong.empty())
      std::printf("korvel-service: the certificate %s with its key %s: loaded, valid until %s\n", o.certFile.c_str(),
                  o.keyFile.c_str(), service::TlsValidUntil(tls).c_str());
    else
      std::printf(
          "korvel-service: the certificate %s with its key %s: loaded; warning: %s: only callers that pin it"
          " take it\n",
          o.certFile.c_str(), o.keyFile.c_str(), wrong.c_str());
    service::CloseTlsContext(tls);
  }
  if (!settings.readyFile.empty()) {
    std::string folder = std::filesystem::path(settings.readyFile).parent_path().string();
    if (access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0) {
      std::fprintf(stderr, "korvel-service: the ready file %s: %s\n", settings.readyFile.c_str(), std::strerror(errno));
      return 1;
    }
    std::printf("korvel-service: the ready file %s: its folder is writable\n", settings.readyFile.c_str());
  }
  // The files were looked at with this user's rights, which may not be the service's.
  const passwd *user = getpwuid(geteuid());
  std::printf("korvel-service: the check passed, as the user %s; the addresses are taken at the start\n",
              user ? user->pw_name : std::to_string(geteuid()).c_str());
  return 0;
}

// The commands on a store, which find it as the service does.
const struct {
  const char *name;
  int (*run)(const char *program, int argc, char **argv, const StoreChoice &store);
} kStoreCommands[] = {{"cards", CardsCommand}, {"backup", BackupCommand}, {"forget", ForgetCommand}};

}   // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "call") == 0) return Call(argc, argv);
  for (const auto &command : kStoreCommands) {
    if (argc < 2 || std::strcmp(argv[1], command.name) != 0) continue;
    int n = argc - 1;
    StoreChoice store;
    if (int rc = SubcommandStore(&n, argv + 1, &store)) return rc;
    return command.run("korvel-service", n, argv + 1, store);
  }
  if (argc >= 2 && std::strcmp(argv[1], "web") == 0) return WebCommand(argc - 1, argv + 1);
  if (argc >= 2 && std::strcmp(argv[1], "web-user") == 0) return WebUserCommand(argc - 1, argv + 1);
  ServiceCommandLine line;
  if (int rc = ReadCommandLine(argc, argv, &line)) return rc;
  if (line.help) return Usage(true);
  if (line.version) {
    std::printf("korvel-service %s\n", kPackageVersion);
    return 0;
  }
  ServiceSettings settings;
  std::string error;
  if (!LoadSettings(line, &settings, &error)) {
    std::fprintf(stderr, "korvel-service: %s\n", error.c_str());
    return 2;
  }
  if (line.check) return Check(line, settings);

  struct sigaction stop = {}, reload = {};
  stop.sa_handler = Stop;
  for (int s : {SIGINT, SIGTERM}) sigaction(s, &stop, nullptr);
  reload.sa_handler = Reload;
  sigaction(SIGHUP, &reload, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const service::ServerOptions &options = settings.server;
  service::Server *server = service::OpenServer(options, &error);
  if (!server) {
    std::fprintf(stderr, "korvel-service: %s\n", error.c_str());
    return 1;
  }
  if (!settings.readyFile.empty() && !WriteReadyFile(settings, server)) {
    service::CloseServer(server);
    return 1;
  }
  // Said even when quiet: a service that misbehaves on purpose must not pass for one in use.
  if (settings.testFaults)
    std::fprintf(stderr, "%skorvel-service: running with test faults: %s\n", service::LogTime().c_str(),
                 settings.faults.empty() ? "none given" : settings.faults.c_str());
  if (options.log) LogListening(server, options.db);
  WarnOfCertificateDates(server);
  Notify("READY=1");
  // A signal ends RunServer's loop; the server and its calls go on across it.
  int rc;
  while ((rc = service::RunServer(server, &woken)) == 0) {
    woken = false;
    if (stopped) break;
    if (reloading.exchange(false)) ReloadSettings(line, server, settings);
  }
  Notify("STOPPING=1");
  const bool log = service::ServerOptionsInEffect(server).log;
  service::CloseServer(server);
  // After the lines of the calls the stop ended: quiet as the start's line
  // is, unless the service ends of itself.
  if (rc != 0)
    std::fprintf(stderr, "%skorvel-service: stopped: its sockets could not be polled\n", service::LogTime().c_str());
  else if (log)
    std::fprintf(stderr, "%skorvel-service: stopped (%s)\n", service::LogTime().c_str(),
                 stopped == SIGINT ? "SIGINT" : "SIGTERM");
  return rc;
}
