// How the service on PostgreSQL rides out an outage of its server: a
// korvel-service on 127.0.0.1 with --metrics, a steady load of callers
// (threads of the service's own client; each call with a customer code of
// its own and a card that begins with it, its answer recorded), and an
// outage of OUTAGE seconds, twice: (a) every process of the server stopped
// (SIGSTOP), then continued, the service on the server's Unix socket; (b)
// the service on a TCP path of the benchmark's own (a relay on 127.0.0.1 to
// that socket) that holds its bytes, then forwards them again. Prints for
// each outage the longest a GET /metrics took (one every 20 ms); the time
// that new callers, spread over it, took from their connect to "Login OK",
// and the BUSY answers; the calls taken and not; and, once the load has
// stopped and the service is done, the violations: calls whose callers were
// told their cards were taken and that are not stored complete with exactly
// those cards, and other calls stored complete. Runs under
// tests/interop/postgres.sh. Prints, does not judge.
//
//   store_outage_bench KORVEL_SERVICE [OUTAGE_SECONDS [CALLERS]]
//
// A caller gives up on an answer after half an outage, so that calls end
// untaken in each.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/caller_load.h"
#include "bench/postgres_server.h"
#include "bench/service_process.h"
#include "bench/socket_relay.h"
#include "service/net/service_client.h"
#include "service/store/store.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProbes = 6;             // new callers over an outage
constexpr double kBeforeSeconds = 2;   // load before an outage
constexpr double kAfterSeconds = 5;    // and after it
constexpr auto kScrapeEvery = std::chrono::milliseconds(20);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
Clock::duration Span(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The server's processes while they are stopped, continued by a signal that
// ends the benchmark meanwhile as by the outage's end.
constexpr int kMostStopped = 64;
std::atomic<pid_t> stopped[kMostStopped];
std::atomic<int> stoppedCount{0};

void ContinueStopped() {
  for (int i = stoppedCount; i-- > 0;) kill(stopped[i], SIGCONT);
  stoppedCount = 0;
}

void ContinueAndEnd(int number) {
  ContinueStopped();
  signal(number, SIG_DFL);
  raise(number);
}

void StopServer(const std::string &folder) {
  for (pid_t pid : bench::PostgresProcesses(folder)) {   // the postmaster first: it starts no more
    if (stoppedCount == kMostStopped) break;
    stopped[stoppedCount++] = pid;
    kill(pid, SIGSTOP);
  }
}

// A call placed, by its customer code (its card is CardOf it).
struct Placed {
  std::string customer;
  int rc;   // PlaceCall's: 0 the card was taken
  Clock::time_point start, end;
};

// The customer codes of a phase's calls begin with its code; a caller's
// number and the call's serial follow.
std::string PhaseCode(int phase) { return "081" + std::to_string(phase); }

std::string Customer(int phase, int caller, long serial) {
  char code[32];
  std::snprintf(code, sizeof code, "%02d%08ld", caller, serial);
  return PhaseCode(phase) + code;
}

std::string CardOf(const std::string &customer) { return bench::Card(customer + "\n"); }

// A GET /metrics: when it began and how long it took, or that no answer came.
struct Scrape {
  Clock::time_point start;
  double ms;
  bool answered;
};

// What the store holds of a phase's calls against what their callers heard.
struct Verdict {
  long taken = 0, others = 0, partial = 0, absent = 0;
  long violations = 0;
  std::vector<std::string> examples;   // customer codes of the first few
  std::string error;
};

void Violated(Verdict *v, const std::string &customer) {
  if (v->examples.size() < 5) v->examples.push_back(customer);
  ++v->violations;
}

Verdict Check(const std::string &conninfo, int phase, const std::vector<Placed> &calls) {
  Verdict v;
  std::string error;
  service::Store *store = service::OpenStoreToRead(conninfo, &error);
  std::vector<service::StoredCall> rows;
  if (!store || service::LoadCalls(store, &rows)) {
    v.error = store ? service::StoreError(store) : error;
    if (store) service::CloseStore(store);
    return v;
  }
  std::map<std::string, std::vector<const service::StoredCall *>> byCustomer;
  for (const service::StoredCall &row : rows)
    if (row.record.customer.rfind(PhaseCode(phase), 0) == 0) byCustomer[row.record.customer].push_back(&row);
  for (const Placed &call : calls) {
    std::vector<const service::StoredCall *> &found = byCustomer[call.customer];
    bool complete = std::any_of(found.begin(), found.end(), [](const service::StoredCall *row) {
      return row->record.outcome == service::Outcome::kComplete;
    });
    if (call.rc == 0) {
      ++v.taken;
      std::string card;
      bool whole = found.size() == 1 && complete && service::LoadCard(store, found[0]->id, &card) == 0 &&
                   card == CardOf(call.customer);
      if (!whole) Violated(&v, call.customer);
    } else {
      ++v.others;
      if (complete)
        Violated(&v, call.customer);
      else
        ++(found.empty() ? v.absent : v.partial);
    }
    byCustomer.erase(call.customer);
  }
  for (const auto &left : byCustomer) Violated(&v, left.first);   // rows of no call placed
  service::CloseStore(store);
  return v;
}

// The load: callers threads, each placing one call after another, each call
// with a customer code of its own, until Stop.
class Load {
 public:
  Load(uint16_t port, int phase, int callers, uint32_t waitMs) : placed_(callers) {
    for (int t = 0; t < callers; ++t)
      threads_.emplace_back([this, port, phase, t, waitMs] {
        for (long serial = 0; going_; ++serial) {
          Placed call{Customer(phase, t, serial), -1, Clock::now(), {}};
          std::string why;
          auto texts = service::CallTexts(call.customer, CardOf(call.customer), 1024, 1);
          call.rc = service::PlaceCall("127.0.0.1", port, texts, waitMs, &why);
          call.end = Clock::now();
          placed_[t].push_back(call);
        }
      });
  }
  // Lets each caller end its call; answers every call placed.
  std::vector<Placed> Stop() {
    going_ = false;
    std::vector<Placed> all;
    for (size_t t = 0; t < threads_.size(); ++t) {
      threads_[t].join();
      all.insert(all.end(), placed_[t].begin(), placed_[t].end());
    }
    return all;
  }

 private:
  std::atomic<bool> going_{true};
  std::vector<std::vector<Placed>> placed_;
  std::vector<std::thread> threads_;
};

// GET /metrics every kScrapeEvery until Stop, each timed; with the most
// writes waiting seen and the BUSY answers counted meanwhile.
class Scraper {
 public:
  explicit Scraper(uint16_t port)
      : thread_([this, port] {
          for (double busyFirst = -1; going_;) {
            std::map<std::string, double> samples;
            Scrape s{Clock::now(), 0, bench::ScrapeMetrics(port, 60000, &samples)};
            s.ms = Seconds(Clock::now() - s.start) * 1000;
            scrapes.push_back(s);
            if (s.answered) {
              mostWaiting = std::max(mostWaiting, samples["korvel_store_writes_waiting"]);
              if (busyFirst < 0) busyFirst = samples["korvel_busy_total"];
              busy = samples["korvel_busy_total"] - busyFirst;
            }
            std::this_thread::sleep_until(s.start + kScrapeEvery);
          }
        }) {}
  void Stop() {
    going_ = false;
    thread_.join();
  }

  // Read once stopped.
  std::vector<Scrape> scrapes;
  double mostWaiting = 0, busy = 0;

 private:
  std::atomic<bool> going_{true};
  std::thread thread_;
};

// New callers spread over an outage from down on: each sends its login
// alone and hangs up once answered.
std::vector<Placed> Probe(uint16_t port, int phase, Clock::time_point down, double outage, uint32_t waitMs) {
  std::vector<Placed> probes(kProbes);
  std::vector<std::thread> probers;
  for (int k = 0; k < kProbes; ++k)
    probers.emplace_back([&, k] {
      std::this_thread::sleep_until(down + Span(outage * (k + 0.5) / kProbes));
      Placed &p = probes[k];
      p.customer = Customer(phase, 90 + k, 0);
      auto texts = service::CallTexts(p.customer, CardOf(p.customer), 1024, 1);
      std::string why;
      p.start = Clock::now();
      p.rc = service::PlaceCall("127.0.0.1", port, {texts[0]}, waitMs, &why);
      p.end = Clock::now();
    });
  for (std::thread &t : probers) t.join();
  return probes;
}

// Waits (up to a minute) until the service has no call going on and no
// write waiting; answers how long that took.
double Settle(uint16_t metricsPort) {
  const Clock::time_point start = Clock::now();
  std::map<std::string, double> samples;
  for (int i = 0; i < 600; ++i) {
    if (bench::ScrapeMetrics(metricsPort, 5000, &samples) && samples["korvel_calls_in_progress"] == 0 &&
        samples["korvel_store_writes_waiting"] == 0)
      break;
    usleep(100000);
  }
  return Seconds(Clock::now() - start);
}

void PrintScrapes(const std::vector<Scrape> &scrapes, Clock::time_point down, Clock::time_point up) {
  double during = 0, outside = 0;
  long count = 0, unanswered = 0;
  for (const Scrape &s : scrapes) {
    if (!s.answered) {
      ++unanswered;
      continue;
    }
    bool overlaps = s.start <= up && s.start + Span(s.ms / 1000) >= down;
    double &longest = overlaps ? during : outside;
    longest = std::max(longest, s.ms);
    count += overlaps;
  }
  std::printf(
      "/metrics: the longest answer during the outage %.1f ms (%ld answers), outside it %.1f ms; %ld not"
      " answered\n",
      during, count, outside, unanswered);
}

void PrintProbes(const std::vector<Placed> &probes, Clock::time_point down) {
  std::printf("new callers, connect to Login OK:");
  int busy = 0;
  for (const Placed &p : probes) {
    busy += p.rc == 1;
    std::printf(" +%.1f s %s %.1f ms;", Seconds(p.start - down),
                p.rc == 0   ? "OK"
                : p.rc == 1 ? "BUSY"
                            : "failed",
                Seconds(p.end - p.start) * 1000);
  }
  std::printf(" BUSY %d of %d\n", busy, kProbes);
}

// The load's calls by when they ended, before, during and after the outage,
// taken and not.
void PrintLoad(const std::vector<Placed> &calls, int callers, uint32_t waitMs, Clock::time_point down,
               Clock::time_point up) {
  long ended[3][2] = {}, busy = 0;
  Clock::time_point firstAfter = Clock::time_point::max();
  for (const Placed &c : calls) {
    int when = c.end < down ? 0 : c.end <= up ? 1 : 2;
    ++ended[when][c.rc != 0];
    busy += c.rc == 1;
    if (when == 2 && c.rc == 0) firstAfter = std::min(firstAfter, c.end);
  }
  std::printf(
      "load, %d callers (a wait of %u ms for an answer): %zu calls, %ld BUSY; cards taken (and calls ended"
      " untaken) before the outage %ld (%ld), during it %ld (%ld), after it %ld (%ld)\n",
      callers, waitMs, calls.size(), busy, ended[0][0], ended[0][1], ended[1][0], ended[1][1], ended[2][0],
      ended[2][1]);
  if (firstAfter != Clock::time_point::max())
    std::printf("the first card taken after the outage: %.0f ms after its end\n", Seconds(firstAfter - up) * 1000);
}

struct Options {
  std::string binary, conninfo, folder;
  double outage;
  int callers;
};

// One outage: a service into db, the load, the outage begun and ended, the
// load stopped, the service done and stopped, its calls checked.
void Phase(const Options &o, int phase, const char *what, const std::string &db, const std::function<void()> &begin,
           const std::function<void()> &end) {
  std::printf("== (%c) %s for %.0f s\n", 'a' + phase - 1, what, o.outage);
  const std::string work = bench::RunFolder(o.folder);
  if (work.empty()) return;
  bench::ServiceProcess service;
  if (!bench::StartService(o.binary, {"--listen", "127.0.0.1:0", "--db", db, "--metrics", "127.0.0.1:0", "--quiet"}, {},
                           work, &service)) {
    std::printf("the service did not start (its log is in %s)\n", work.c_str());
    return;
  }
  const uint32_t waitMs = std::max<uint32_t>(1000, static_cast<uint32_t>(o.outage * 500));
  Load load(service.port, phase, o.callers, waitMs);
  Scraper scraper(service.metricsPort);
  std::this_thread::sleep_for(Span(kBeforeSeconds));
  begin();
  const Clock::time_point down = Clock::now();
  std::vector<Placed> probes;
  std::thread prober([&] { probes = Probe(service.port, phase, down, o.outage, waitMs + 60000); });
  std::this_thread::sleep_until(down + Span(o.outage));
  end();
  const Clock::time_point up = Clock::now();
  std::this_thread::sleep_for(Span(kAfterSeconds));
  std::vector<Placed> calls = load.Stop();
  prober.join();
  const double settled = Settle(service.metricsPort);
  scraper.Stop();
  bench::StopService(&service);

  PrintScrapes(scraper.scrapes, down, up);
  PrintProbes(probes, down);
  PrintLoad(calls, o.callers, waitMs, down, up);
  std::printf("store writes waiting at most %.0f; korvel_busy_total +%.0f; settled %.1f s after the load\n",
              scraper.mostWaiting, scraper.busy, settled);
  // A new caller sent its login alone: its card was never taken.
  for (Placed p : probes) {
    p.rc = -1;
    calls.push_back(p);
  }
  Verdict v = Check(o.conninfo, phase, calls);
  if (!v.error.empty())
    std::printf("store not read: %s\n", v.error.c_str());
  else
    std::printf("store: %ld calls told taken, %ld others (%ld partial, %ld absent); violations: %ld%s\n", v.taken,
                v.others, v.partial, v.absent, v.violations, v.examples.empty() ? "" : ", customers");
  for (const std::string &customer : v.examples) std::printf("  %s\n", customer.c_str());
  std::filesystem::remove_all(work);
}

}   // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: store_outage_bench KORVEL_SERVICE [OUTAGE_SECONDS [CALLERS]]\n");
    return 2;
  }
  Options o;
  o.binary = argv[1];
  o.outage = argc > 2 ? std::atof(argv[2]) : 20;
  o.callers = argc > 3 ? std::atoi(argv[3]) : 8;
  if (!bench::PostgresFromEnvironment(&o.conninfo, &o.folder)) return 2;
  signal(SIGINT, ContinueAndEnd);
  signal(SIGTERM, ContinueAndEnd);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  Phase(
      o, 1, "the server stopped (SIGSTOP)", o.conninfo, [&] { StopServer(o.folder); }, ContinueStopped);
  bench::SocketRelay relay;
  std::string why;
  if (!relay.Start(o.folder + "/socket/.s.PGSQL.5432", &why)) {
    std::printf("%s\n", why.c_str());
    return 1;
  }
  Phase(
      o, 2, "the path to the server held (a relay of its own that forwards nothing)",
      "host=127.0.0.1 port=" + std::to_string(relay.port()) + " dbname=korvel user=korvel", [&] { relay.Hold(); },
      [&] { relay.Release(); });
  return 0;
}
