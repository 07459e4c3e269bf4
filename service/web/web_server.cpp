// The console's HTTP side. Every request is held to GET or HEAD without a
// body, then its login checked: a client that gave wrong ones waits its
// back-off first, suspended (the server's threads serve others meanwhile),
// and a wrong login's refusal is itself held until then. Only then is the
// store read and a page built.
#include "service/web/web_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "service/cards.h"
#include "service/net/listener.h"
#include "service/service_options.h"
#include "service/store/store.h"
#include "service/wall_clock.h"
#include "service/web/call_filter.h"
#include "service/web/login_backoff.h"
#include "service/web/users_file.h"
#include "service/web/web_pages.h"

namespace service {

namespace {

constexpr char kRealm[] = "korvel-service";
// Everything is forbidden but what the pages use: the stylesheet and the filter's form, both at
// the console's own address. A page that gains a script or a picture will not show it until this
// changes.
constexpr char kPolicy[] =
    "default-src 'none'; style-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// A clock that never jumps, so that setting the system's time neither cuts a wait short nor
// stretches it. The back-off and the Waker compare their times with each other and must both use
// this one.
int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Resumes suspended connections at their times, from a thread of its own.
// Once released it resumes every one at once, those held and those held
// later, so that the daemon can end them all.
class Waker {
 public:
  Waker() : thread_([this] { Run(); }) {}
  ~Waker() {
    // Release must come first: Run leaves its loop only once released_ is set, and join would
    // otherwise wait forever.
    Release();
    thread_.join();
  }
  void At(int64_t when, MHD_Connection *connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Run may have ended by now and would never look at due_ again, so the connection is resumed
    // here.
    if (released_) {
      MHD_resume_connection(connection);
      return;
    }
    // A multimap, since several connections may be due in the same millisecond; it also keeps the
    // earliest at the front for Run.
    due_.emplace(when, connection);
    // The new connection may be due before the one Run sleeps for, so it has to look again.
    wake_.notify_all();
  }
  // May be called more than once: CloseWebServer does so and the destructor again, when the second
  // call finds nothing left to resume.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    for (const auto &[when, connection] : due_) MHD_resume_connection(connection);
    // Emptied under the same lock, so that Run cannot resume any of them a second time.
    due_.clear();
    wake_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Each wake-up starts the round afresh, so an early or needless one does no harm. The lock is
    // given up only while waiting, and each round resumes at most one connection, the earliest
    // due.
    while (!released_) {
      const int64_t now = SteadyMs();
      if (due_.empty()) {
        wake_.wait(lock);
      } else if (due_.begin()->first > now) {
        wake_.wait_for(lock, std::chrono::milliseconds(due_.begin()->first - now));
      } else {
        MHD_resume_connection(due_.begin()->second);
        due_.erase(due_.begin());
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<int64_t, MHD_Connection *> due_;
  bool released_ = false;
  // Must stay the last member: the thread starts while the object is being built, and Run uses all
  // the members above at once.
  std::thread thread_;
};

// What the handler keeps of a request between its calls.
struct Request {
  // Set once for a request, so that it waits a single time even if other wrong logins of the same
  // client move its back-off on meanwhile.
  bool held = false;          // waited for its client's back-off
  bool refuseLogin = false;   // a wrong login, its refusal due once resumed
};

}   // namespace

// Everything one running console owns, shared by all the daemon's threads. options, address, cert
// and key are set before the daemon starts and only read afterwards; the store is used under
// storeMutex, and backoff and waker lock for themselves.
struct WebServer {
  WebOptions options;
  std::string address;
  int listener = -1;
  MHD_Daemon *daemon = nullptr;
  std::string cert, key;   // PEM, kept while the daemon runs
  std::mutex storeMutex;   // one connection to the store, for one request at a time
  Store *store = nullptr;
  LoginBackoff backoff;
  Waker *waker = nullptr;
};

namespace {

MHD_Result Send(MHD_Connection *connection, unsigned status, const std::string &body, const char *type,
                bool loginNeeded = false, const char *disposition = nullptr) {
  // The body must be copied: it is the caller's string, often a temporary, and is gone before the
  // daemon has sent it.
  MHD_Response *response =
      MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
  // MHD_NO makes the daemon close the connection, all that is left to do without a response.
  if (!response) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", type);
  MHD_add_response_header(response, "Content-Security-Policy", kPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  if (disposition) MHD_add_response_header(response, "Content-Disposition", disposition);
  // The first call makes the answer a 401 that names kRealm, whatever status says; the browser
  // asks for a login because of it.
  MHD_Result rc = loginNeeded ? MHD_queue_basic_auth_fail_response(connection, kRealm, response)
                              : MHD_queue_response(connection, status, response);
  // Gives up only this function's hold on the response; the queued one lives until it is sent.
  MHD_destroy_response(response);
  return rc;
}

MHD_Result SendError(MHD_Connection *connection, unsigned status, const char *statusText, const std::string &why,
                     bool loginNeeded = false) {
  return Send(connection, status, ErrorPage(statusText, why), "text/html; charset=utf-8", loginNeeded);
}

// The client's address as the back-off and the log know it.
std::string ClientAddress(MHD_Connection *connection) {
  const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  // Stays "?" when the address is of neither family, and all such clients then share one back-off.
  char text[INET6_ADDRSTRLEN] = "?";
  if (info && info->client_addr) {
    const sockaddr *a = info->client_addr;
    if (a->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr, text, sizeof text);
  }
  return text;
}

MHD_Result CollectArgument(void *cls, MHD_ValueKind, const char *key, const char *value) {
  auto *query = static_cast<std::map<std::string, std::string> *>(cls);
  // The first value of a repeated name counts: "page=2&page=3" gives 2. A name without a value is
  // kept as an empty one, which the filter takes as no bound.
  if (key && !query->count(key)) (*query)[key] = value ? value : "";
  return MHD_YES;
}

std::map<std::string, std::string> Query(MHD_Connection *connection) {
  std::map<std::string, std::string> query;
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectArgument, &query);
  return query;
}

// Whether the login the request carries is a user's.
bool LoggedIn(WebServer *server, MHD_Connection *connection, bool *gaveOne) {
  // Both strings are allocated by the library and must go back through MHD_free, whichever way the
  // check ends; either may be null.
  char *password = nullptr;
  char *name = MHD_basic_auth_get_username_password(connection, &password);
  *gaveOne = name != nullptr;
  // Stays false when the users file cannot be read, so nobody gets in then. As gaveOne is already
  // set, Handle treats that like a wrong login.
  bool ok = false;
  std::vector<WebUser> users;
  std::string error;
  if (name && password) {
    // Read at each login, so that web-user's changes hold at once.
    if (ReadUsersFile(server->options.usersFile, &users, &error))
      ok = CheckLogin(users, name, password);
    else
      std::fprintf(stderr, "%skorvel-service web: %s\n", LogTime().c_str(), error.c_str());
  }
  if (password) MHD_free(password);
  if (name) MHD_free(name);
  return ok;
}

// The stored calls, whole, or those that started from `from` and before
// `until` when either is not 0 (the store finds them by their start); false
// with *error.
bool LoadAll(WebServer *server, std::vector<StoredCall> *calls, std::string *error, int64_t from = 0,
             int64_t until = 0) {
  // Held until the error text is fetched too, so that it belongs to this load and not to another
  // thread's use of the same connection.
  std::lock_guard<std::mutex> lock(server->storeMutex);
  // One bound is enough for a range; the missing one is filled in below with the widest value.
  const bool ranged = from || until;
  // From 1: a start of 0 is one not known, in no range.
  if ((ranged ? LoadCallsStarted(server->store, from ? from : 1, until ? until : INT64_MAX, calls)
              : LoadCalls(server->store, calls)) == 0)
    return true;
  *error = StoreError(server->store);
  return false;
}

// The store's own message goes to the log alone; the browser gets a general sentence.
MHD_Result StoreFailed(MHD_Connection *connection, const std::string &error) {
  std::fprintf(stderr, "%skorvel-service web: the store: %s\n", LogTime().c_str(), error.c_str());
  return SendError(connection, 503, "503 Service Unavailable", "The store could not be read; the log says why.");
}

MHD_Result ServeCalls(WebServer *server, MHD_Connection *connection, bool csv) {
  CallFilter filter;
  std::string error;
  if (!ReadCallFilter(Query(connection), &filter, &error)) return SendError(connection, 400, "400 Bad Request", error);
  std::vector<StoredCall> calls;
  // The store narrows only by start; FilteredCalls then applies the rest of the filter, such as
  // customer and outcome.
  if (!LoadAll(server, &calls, &error, filter.from, filter.until)) return StoreFailed(connection, error);
  std::vector<StoredCall> kept = FilteredCalls(calls, filter);
  // Taken before the sort and without PageOf: the CSV has every call kept, in the store's order.
  if (csv)
    return Send(connection, 200, CallsCsv(kept), "text/csv; charset=utf-8", false,
                "attachment; filename=\"calls.csv\"");
  SortNewestFirst(&kept);
  // The count passed is that of all calls kept, not of the page, as the link to older calls
  // depends on it.
  return Send(connection, 200, CallsPage(filter, PageOf(kept, filter), kept.size()), "text/html; charset=utf-8");
}

MHD_Result ServeCall(WebServer *server, MHD_Connection *connection) {
  const char *idText = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "id");
  long id;
  if (!idText || !Number(idText, 1, INT64_MAX, &id))
    return SendError(connection, 400, "400 Bad Request", "id: a call's number");
  std::vector<StoredCall> calls;
  std::string error;
  if (!LoadAll(server, &calls, &error)) return StoreFailed(connection, error);
  for (const StoredCall &call : calls) {
    if (call.id != id) continue;
    std::string card;
    // 0 means a card was loaded, below 0 that the store failed. The starting 1 stands for no card
    // and remains when the call is not complete, so the store is not asked at all.
    int got = 1;
    if (call.record.outcome == Outcome::kComplete) {
      // LoadAll has let go of this mutex by now; taking it while still held would block the thread
      // for good.
      std::lock_guard<std::mutex> lock(server->storeMutex);
      got = LoadCard(server->store, id, &card);
      if (got < 0) error = StoreError(server->store);
    }
    if (got < 0) return StoreFailed(connection, error);
    return Send(connection, 200, CallPage(call, got == 0 ? &card : nullptr), "text/html; charset=utf-8");
  }
  return SendError(connection, 404, "404 Not Found", "No call " + std::to_string(id) + " is stored.");
}

MHD_Result ServeDay(WebServer *server, MHD_Connection *connection) {
  const char *dateText = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "date");
  // Today in UTC, kept when the query gives no date or an empty one.
  int64_t day = DayOf(WallClockMs());
  // The length admits a date alone. A text with a time of day would give a start that is no
  // midnight, and the 24 hours loaded and counted from it would not be one day.
  if (dateText && *dateText && (std::string(dateText).size() != 10 || !ParseUtcTime(dateText, &day)))
    return SendError(connection, 400, "400 Bad Request", "date: a day in UTC as 2026-12-26");
  std::vector<StoredCall> calls;
  std::string error;
  // The upper bound is excluded, so a call that starts exactly at the next midnight belongs to the
  // next day.
  if (!LoadAll(server, &calls, &error, day, day + 24 * 3600 * 1000LL)) return StoreFailed(connection, error);
  return Send(connection, 200, DayPage(CountDay(calls, day)), "text/html; charset=utf-8");
}

// Reached only after a right login, which covers the stylesheet too: the page of a 401 shows
// unstyled.
MHD_Result Route(WebServer *server, MHD_Connection *connection, const std::string &url) {
  if (url == "/") return ServeCalls(server, connection, false);
  if (url == "/calls.csv") return ServeCalls(server, connection, true);
  if (url == "/call") return ServeCall(server, connection);
  if (url == "/day") return ServeDay(server, connection);
  if (url == "/style.css") return Send(connection, 200, kStyleSheet, "text/css; charset=utf-8");
  return SendError(connection, 404, "404 Not Found", "The console has no such page.");
}

// The library calls this several times for one request: first with the headers, when *state is
// still null, then to have it answered, and again from the top after each resume. The Request in
// *state carries what earlier calls decided, and it is stored before any early answer so that
// Completed frees it in every case.
MHD_Result Handle(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *, size_t *uploadSize, void **state) {
  auto *server = static_cast<WebServer *>(cls);
  auto *request = static_cast<Request *>(*state);
  if (!request) {
    *state = request = new Request;
    const std::string m = method;
    if (m != "GET" && m != "HEAD")
      return SendError(connection, 405, "405 Method Not Allowed", "The console only shows: GET or HEAD.");
    // A request with a body is refused before any of it is read.
    if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length") ||
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding"))
      return SendError(connection, 413, "413 Content Too Large", "A request to the console has no body.");
    // Going on without an answer makes the library call again, and the login is checked in that
    // call.
    return MHD_YES;
  }
  if (*uploadSize != 0) return MHD_NO;   // a body after all: the connection ends
  const std::string client = ClientAddress(connection);
  const int64_t now = SteadyMs();
  // The second half of a wrong login, now that its wait is over. It must come before the check
  // below, which would hash the password again and count the same login twice.
  if (request->refuseLogin) return SendError(connection, 401, "401 Unauthorized", "The login was wrong.", true);
  // For example, a first wrong login at 0 ms sets the next try to 1000: another request at 400 is
  // held for 600 ms, one at 1000 goes straight on.
  const int64_t next = server->backoff.NextTry(client, now);
  if (!request->held && next > now) {
    request->held = true;
    // Suspended before the Waker learns of it, since At may resume at once; a resume that came
    // before the suspension would be lost and the connection would hang.
    MHD_suspend_connection(connection);
    server->waker->At(next, connection);
    return MHD_YES;
  }
  bool gaveOne = false;
  if (!LoggedIn(server, connection, &gaveOne)) {
    // A request without a login is no wrong one and costs no wait: browsers send the first that
    // way and ask the user only after this answer.
    if (!gaveOne) return SendError(connection, 401, "401 Unauthorized", "Log in to see the calls.", true);
    const int64_t until = server->backoff.Failed(client, now);
    if (server->options.log)
      std::fprintf(stderr, "%skorvel-service web: a wrong login from %s\n", LogTime().c_str(), client.c_str());
    // Nothing is answered yet; the flag makes the call after the resume send the refusal, so the
    // client learns of it only when its wait ends.
    request->refuseLogin = true;
    MHD_suspend_connection(connection);
    server->waker->At(until, connection);
    return MHD_YES;
  }
  // Forgets the client's failures, so its next wrong login waits from the shortest time again.
  server->backoff.Succeeded(client);
  return Route(server, connection, url);
}

// Called by the library when a request ends, answered or broken off. The pointer is cleared
// because a kept-open connection may bring another request, which Handle knows as new by its null
// state.
void Completed(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode) {
  delete static_cast<Request *>(*state);
  *state = nullptr;
}

bool ReadPem(const std::string &path, std::string *text, std::string *error) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  *text = all.str();
  // An empty file opens without an error, so the text is checked as well as the stream.
  if (in && !text->empty()) return true;
  *error = path + ": cannot be read";
  return false;
}

}   // namespace

WebServer *OpenWebServer(const WebOptions &options, std::string *error) {
  // From here each step runs only while ok holds, so *error keeps the first reason. Every failure
  // ends at the bottom in CloseWebServer, which takes a server that is only partly built.
  auto *server = new WebServer;
  server->options = options;
  const bool tls = !options.certFile.empty();
  std::vector<WebUser> users;
  bool ok = true;
  if (options.usersFile.empty()) {
    *error = "no users file: give --users (korvel-service web-user writes one)";
    ok = false;
  }
  // Read here only to refuse a start that would let nobody in; LoggedIn reads the file anew and
  // does not use this list.
  ok = ok && ReadUsersFile(options.usersFile, &users, error);
  if (ok && users.empty()) {
    *error = options.usersFile + ": no users in it, so nobody could log in";
    ok = false;
  }
  // True when just one of the two is given: a certificate without a key, or a key without a
  // certificate.
  if (ok && tls != !options.keyFile.empty()) {
    *error = "--cert and --key go together";
    ok = false;
  }
  if (ok && tls && !MHD_is_feature_supported(MHD_FEATURE_TLS)) {
    *error = "this libmicrohttpd has no TLS";
    ok = false;
  }
  ok = ok &&
       (!tls || (ReadPem(options.certFile, &server->cert, error) && ReadPem(options.keyFile, &server->key, error)));
  // Plain HTTP is refused before anything is bound unless every address of
  // the host is the machine's own.
  ListenRules rules;
  if (!tls) rules.onlyLoopback = "plain HTTP only on the loopback; anywhere else give --cert and --key";
  uint16_t bound = 0;
  if (ok) server->listener = ListenTcp(options.host, options.port, rules, &bound, &server->address, error);
  ok = ok && server->listener >= 0;
  if (ok) server->store = OpenStoreReadOnly(options.db, error);
  if (ok && !server->store) {
    *error = "the store " + StoreName(options.db) + ": " + *error;
    ok = false;
  }
  if (ok) {
    // Made before the daemon, whose threads may handle a request, and need the Waker, before
    // MHD_start_daemon has even returned.
    server->waker = new Waker;
    unsigned flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (tls ? MHD_USE_TLS : 0);
    // The port is 0 because the daemon takes the socket bound above. Without TLS the list ends at
    // the first MHD_OPTION_END, and the certificate and key after it are never read. The values
    // pass as variable arguments, so each must have exactly the type its option expects, hence 4u.
    server->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, Handle, server, MHD_OPTION_LISTEN_SOCKET, server->listener,
        MHD_OPTION_CONNECTION_LIMIT, options.maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.perClient,
        MHD_OPTION_CONNECTION_TIMEOUT, options.timeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        options.connectionBytes, MHD_OPTION_THREAD_POOL_SIZE, 4u, MHD_OPTION_NOTIFY_COMPLETED, Completed, nullptr,
        tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, server->cert.c_str(), MHD_OPTION_HTTPS_MEM_KEY,
        server->key.c_str(), MHD_OPTION_END);
    if (!server->daemon) {
      *error = "the web server did not start (libmicrohttpd refused its options)";
      ok = false;
    }
  }
  if (ok) return server;
  CloseWebServer(server);
  return nullptr;
}

std::string WebServerAddress(const WebServer *server) { return server->address; }

void CloseWebServer(WebServer *server) {
  if (!server) return;
  // New connections refused, those held resumed, then the daemon's threads
  // ended: only then is no handler left to hold one.
  if (server->daemon) MHD_quiesce_daemon(server->daemon);
  if (server->waker) server->waker->Release();
  if (server->daemon) MHD_stop_daemon(server->daemon);
  // Only after the daemon has stopped: until then a handler may still call At, which after Release
  // resumes the connection at once.
  delete server->waker;
  // A quiesced daemon has handed the listening socket back and does not close it when stopped, so
  // that is done here.
  if (server->listener >= 0) close(server->listener);
  CloseStore(server->store);
  delete server;
}

}   // namespace service
