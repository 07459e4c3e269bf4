// A registration through the network modem over loopback, in real time,
// against what its connection costs on its own: the benchmark starts a
// korvel-service with a plain and a TLS listener on 127.0.0.1, writes a
// KORVELLIB.INI ($KORVEL_INI) whose network modem on COM1 dials it (the TLS
// number pinned by the certificate's fingerprint), and runs Korvel_Transmit
// for cards of 100 bytes to 64 KB over each. Prints each phase measured
// from what crossed the serial seam, and the whole against the same call
// placed straight over the network seam; prints, does not judge.
//
//   netmodem_bench KORVEL_SERVICE TLS_CERTS
//
// The floor is the connection's own time, the same texts over the same
// backend to the same service with nothing of the library's between: the
// reach (the TCP connect, the TLS handshake, the service's READY), the
// login's round trip and each block's (the last one's ACK waits for the
// store's commit). The service holds a flood of TLS handshakes to a quarter
// of its time: over TLS every call here, the registration's and the
// floor's, is followed by a rest three times as long as it took, so that no
// handshake of either is held back and the floor is the connection's, not
// the guard's. The registration and the floor's whole call take turns at
// coming first, so that each follows the other's card (whose commit may
// still be under way) as often. The network modem adds no wait of its own: no pause
// after the open or the initialisation (a modem's hardware settles there;
// this one has none), a number being reached looked at as soon as its
// connection has news, a block sent at its line feed, and a hang-up that
// is a DTR drop answered at once.
// Goal: the whole within 1.1 of the floor for a card of 100 bytes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvel.h"
#include "netmodem/book.h"
#include "platform/serial.h"
#include "service/net/service_client.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const char kPhone[] = "5551234";
const char kCustomerCode[] = "081A12";   // "081" and the customer number "A12"
constexpr int kRuns = 21;                // of each measure, whose median is printed
constexpr int kRestPerCall = 3;          // over TLS: a call's time, three times over, before the next

// What the library read from the port, and when, with the first close.
struct Record {
  Clock::time_point start;
  std::string received;
  std::vector<double> at;   // s since start, one per byte received
  double firstClose = -1;
};
Record record;

double Since() { return std::chrono::duration<double>(Clock::now() - record.start).count(); }

int RecordedRead(PortHandle port, uint8_t *byte) {
  int ok = DefaultSerial().Read(port, byte);
  if (ok) {
    record.received += static_cast<char>(*byte);
    record.at.push_back(Since());
  }
  return ok;
}

int RecordedClose(PortHandle port) {
  if (record.firstClose < 0) record.firstClose = Since();
  return DefaultSerial().Close(port);
}

void WatchTheLine() {
  static SerialSeam watched;
  watched = DefaultSerial();
  watched.Read = RecordedRead;
  watched.Close = RecordedClose;
  UseSerial(&watched);
}

struct Phases {
  double probe = 0, dial = 0, login = 0, send = 0, hangUp = 0;
};

// The phases from the record: the probe ends when its port closes, the
// dialing with the line feed of the CONNECT line, the login with "Login OK
// #", the send phase with the last ACK, the hang-up with the return.
bool Measure(double elapsed, Phases *out) {
  const std::string &r = record.received;
  size_t connect = r.find("CONNECT");
  size_t connectEnd = connect == std::string::npos ? connect : r.find('\n', connect);
  size_t login = r.find("Login OK #");
  size_t lastAck = r.rfind('\x06');
  if (record.firstClose < 0 || connectEnd == std::string::npos || login == std::string::npos ||
      lastAck == std::string::npos)
    return false;
  double dialEnd = record.at[connectEnd], loginEnd = record.at[login + 9], sendEnd = record.at[lastAck];
  *out = {record.firstClose, dialEnd - record.firstClose, loginEnd - dialEnd, sendEnd - loginEnd, elapsed - sendEnd};
  return true;
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The blocks of a card of size bytes in blocks of 1024: 887 card bytes
// each, and an end block after a last one that is full.
int Blocks(size_t size) { return static_cast<int>(size / 887 + 1); }

// A card of size bytes of text that reads back unchanged in text mode.
std::string WriteCard(const std::string &folder, size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += (i % 64 == 63) ? '\n' : static_cast<char>('a' + i % 26);
  std::string path = folder + "/card." + std::to_string(size);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Starts a program with its arguments as they are (no shell), its stderr to
// log; answers its pid, 0 when it could not be started.
pid_t Spawn(std::vector<std::string> args, const std::string &log) {
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  return rc == 0 ? pid : 0;
}

// The tests' certificates in work/tls; false, showing why, when they were not made.
bool MakeCertificates(const std::string &script, const std::string &work) {
  std::string folder = work + "/tls", log = work + "/certs.log";
  int status = -1;
  pid_t pid = mkdir(folder.c_str(), 0700) == 0 ? Spawn({"sh", script, folder}, log) : 0;
  if (pid == 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "netmodem_bench: the certificates were not made:\n%s", Slurp(log).c_str());
    return false;
  }
  return true;
}

// The service on free ports of 127.0.0.1, plain and TLS; 0 when it did not start.
pid_t StartService(const std::string &service, const std::string &work, int *plain, int *tls) {
  std::string db = work + "/service.db", ready = work + "/ready", log = work + "/service.log";
  std::string cert = work + "/tls/chain.pem", key = work + "/tls/server.key";
  std::vector<std::string> args = {
      service, "--listen", "127.0.0.1:0",  "--tls-listen", "127.0.0.1:0", "--cert", cert, "--key", key,
      "--db",  db,         "--ready-file", ready,          "--quiet"};
  pid_t pid = Spawn(args, log);
  if (pid == 0) return 0;
  for (int i = 0; i < 400 && access(ready.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A line a listener: tcp:HOST:PORT, then tls:HOST:PORT.
  std::istringstream lines(Slurp(ready));
  std::string line;
  *plain = *tls = 0;
  while (std::getline(lines, line)) {
    int port = std::atoi(line.substr(line.rfind(':') + 1).c_str());
    if (line.compare(0, 4, "tcp:") == 0) *plain = port;
    if (line.compare(0, 4, "tls:") == 0) *tls = port;
  }
  if (*plain == 0 || *tls == 0) {
    std::fprintf(stderr, "netmodem_bench: the service did not start:\n%s", Slurp(log).c_str());
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
  }
  return pid;
}

// After a call over TLS that took seconds: the rest that earns its
// handshake back.
void Rest(bool tls, double seconds) {
  if (tls) std::this_thread::sleep_for(std::chrono::duration<double>(kRestPerCall * seconds));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The seconds of a call of texts placed straight over the network seam;
// negative, showing why, when it failed.
double PlaceCall(const NetTarget &target, const std::vector<std::string> &texts) {
  std::string why;
  Clock::time_point start = Clock::now();
  int rc = service::PlaceCall(target, texts, 30000, &why);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  Rest(target.tls, took);
  if (rc != 0) std::fprintf(stderr, "netmodem_bench: the call failed: %s\n", why.c_str());
  return rc == 0 ? took : -1;
}

// The connection's own time for a card, in its parts: the reach (the call
// ends once the service said READY), the login, the blocks.
struct Floor {
  double reach = 0, login = 0, blocks = 0;
  double Total() const { return reach + login + blocks; }
};

// KORVELLIB.INI with the network modem on COM1 and the number to target,
// as a vendor ships it: written long before the registration (a file just
// written is read again at every look, until its stamp has settled).
void WriteBook(const std::string &path, const std::string &target, const std::string &fingerprint) {
  {
    std::ofstream ini(path, std::ios::binary);
    ini << "[Network modem]\r\nPort=1\r\n" << kPhone << "=" << target << "\r\n";
    if (!fingerprint.empty()) ini << "Fingerprint=" << fingerprint << "\r\n";
  }
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

}   // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: netmodem_bench KORVEL_SERVICE TLS_CERTS\n");
    return 2;
  }
  char folder[] = "/tmp/korvel-netmodem-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string work = folder;
  // Every port but the network modem leads to a path that is no device.
  for (const char *com : {"KORVEL_COM1", "KORVEL_COM2", "KORVEL_COM3", "KORVEL_COM4"})
    setenv(com, (work + "/no-port").c_str(), 1);
  const std::string ini = work + "/KORVELLIB.INI";
  setenv("KORVEL_INI", ini.c_str(), 1);
  int plain = 0, tls = 0;
  pid_t service = MakeCertificates(argv[2], work) ? StartService(argv[1], work, &plain, &tls) : 0;
  if (service == 0) {
    std::filesystem::remove_all(work);
    return 1;
  }
  std::string fingerprint = Slurp(work + "/tls/fingerprint");
  while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) fingerprint.pop_back();
  WatchTheLine();

  std::printf("%-4s %6s | %7s %7s %6s | %-39s | %-23s | %6s\n", "path", "card", "wall ms", "floor", "ratio",
              "  probe    dial   login    send hang-up", "  reach   login  blocks", "ms/blk");
  for (bool secure : {false, true}) {
    const std::string host = "127.0.0.1";
    const netmodem::Fingerprint pin = netmodem::ParseFingerprint(fingerprint);
    const NetTarget target{host.c_str(), static_cast<uint16_t>(secure ? tls : plain), secure,
                           secure ? pin.bytes : nullptr};
    if (secure)
      WriteBook(ini, "tls:" + host + ":" + std::to_string(tls), fingerprint);
    else
      WriteBook(ini, "tcp:" + host + ":" + std::to_string(plain), "");
    for (size_t size : {size_t{100}, size_t{2048}, size_t{16384}, size_t{65536}}) {
      std::string card = WriteCard(work, size);
      std::vector<std::string> texts = service::CallTexts(kCustomerCode, Slurp(card), 1024);
      const std::vector<std::string> none, login(texts.begin(), texts.begin() + 1);
      std::vector<double> walls, probes, dials, logins, sends, hangUps, reaches, logged, whole;
      int32_t rc = 0;
      for (int run = 0; run < kRuns && rc == 0; ++run) {
        // The same call straight over the network seam, in its parts.
        reaches.push_back(PlaceCall(target, none));
        logged.push_back(PlaceCall(target, login));
        if (run % 2) whole.push_back(PlaceCall(target, texts));
        record = Record{};
        record.start = Clock::now();
        rc = Korvel_Transmit(0, nullptr, nullptr, 0, card.c_str(), kPhone, "A12", 1, 30, 1, 38400, 2, 1024, 0);
        double elapsed = Since();
        Rest(secure, elapsed);
        Phases m;
        if (rc == 0 && !Measure(elapsed, &m)) rc = -1;
        walls.push_back(elapsed);
        probes.push_back(m.probe);
        dials.push_back(m.dial);
        logins.push_back(m.login);
        sends.push_back(m.send);
        hangUps.push_back(m.hangUp);
        if (run % 2 == 0) whole.push_back(PlaceCall(target, texts));
      }
      if (rc != 0) {
        std::printf("%-4s %6zu | the registration answered %d\n", secure ? "tls" : "tcp", size, rc);
        continue;
      }
      if (*std::min_element(whole.begin(), whole.end()) < 0 || *std::min_element(logged.begin(), logged.end()) < 0 ||
          *std::min_element(reaches.begin(), reaches.end()) < 0) {
        std::printf("%-4s %6zu | the call straight over the network failed\n", secure ? "tls" : "tcp", size);
        continue;
      }
      Floor f;
      f.reach = Median(reaches);
      f.login = Median(logged) - f.reach;
      f.blocks = Median(whole) - Median(logged);
      double wall = Median(walls);
      const double ms = 1000;
      std::printf("%-4s %6zu | %7.2f %7.2f %6.3f | %7.2f %7.2f %7.2f %7.2f %7.2f | %7.2f %7.2f %7.2f | %6.3f\n",
                  secure ? "tls" : "tcp", size, ms * wall, ms * f.Total(), wall / f.Total(), ms * Median(probes),
                  ms * Median(dials), ms * Median(logins), ms * Median(sends), ms * Median(hangUps), ms * f.reach,
                  ms * f.login, ms * f.blocks, ms * Median(sends) / Blocks(size));
    }
  }
  std::printf(
      "medians of %d runs; over TLS each call is followed by a rest of %d times its length (no handshake held back by "
      "the service's guard against floods);\n"
      "floor: what the connection itself costs, the same call placed straight over the network seam: its reach (the "
      "TCP connect, the TLS handshake, the service's READY), the login's round trip, a round trip a block (the last "
      "ACK after the store's commit);\n"
      "times in ms; ratio: wall / floor; ms/blk: the send phase per block, each block and its ACK\n",
      kRuns, kRestPerCall);
  UseSerial(nullptr);
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);
  std::filesystem::remove_all(work);
  return 0;
}
