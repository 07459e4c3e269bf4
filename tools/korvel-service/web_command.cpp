// korvel-service web and web-user. The console's settings come from its own
// config file (the packaged /etc/korvel/korvel-web.conf), lines "name =
// value" named as the long options without their dashes, as the service's
// own file is; the command line wins over the file.
#include "tools/korvel-service/web_command.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "service/ready_file.h"
#include "service/service_options.h"
#include "service/settings_file.h"
#include "service/store/store.h"
#include "service/wall_clock.h"
#include "service/web/users_file.h"
#include "service/web/web_server.h"
#include "tools/korvel-service/notify.h"

namespace {

// Runs the operator's web console and sets the passwords of its users. WebCommand first takes the
// command line apart into pairs of option and value, then applies the config file to a WebSettings
// and those pairs after it, both through the one table kWebOptions, so that an option has the same
// name and range in either place. With the settings complete it opens the server, announces it and
// sleeps until Stop records a signal. WebUserCommand shares only the usage text with this: it
// takes a password from ReadPassword and hands it to the users file.
constexpr size_t kLargestConfig = 1 << 20;

struct WebSettings {
  service::WebOptions web;
  std::string readyFile;
};

// A row of the option table. set parses value into the settings and answers false when it is
// wrong. A switch takes no argument on the command line, where WebCommand supplies "yes" for it,
// but in the config file it is a line with a value like the others.
struct WebOption {
  const char *name;
  bool isSwitch;
  bool (*set)(WebSettings *, const char *value);
};

// The lambdas capture nothing, so they convert to the plain function pointers that set holds.
// --config, --check and --help have no row here: WebCommand handles them itself, and in the config
// file their names are refused as unknown.
const WebOption kWebOptions[] = {
    {"listen", false, [](WebSettings *s, const char *v) { return ParseAddress(v, &s->web.host, &s->web.port); }},
    {"db", false, [](WebSettings *s, const char *v) { return SetText(v, &s->web.db); }},
    {"users", false, [](WebSettings *s, const char *v) { return SetText(v, &s->web.usersFile); }},
    {"cert", false, [](WebSettings *s, const char *v) { return SetText(v, &s->web.certFile); }},
    {"key", false, [](WebSettings *s, const char *v) { return SetText(v, &s->web.keyFile); }},
    {"ready-file", false, [](WebSettings *s, const char *v) { return SetText(v, &s->readyFile); }},
    {"max-connections", false,
     [](WebSettings *s, const char *v) { return SetNumber(v, 1, 10000, &s->web.maxConnections); }},
    {"max-per-client", false, [](WebSettings *s, const char *v) { return SetNumber(v, 1, 10000, &s->web.perClient); }},
    {"timeout", false, [](WebSettings *s, const char *v) { return SetNumber(v, 1, 3600, &s->web.timeoutSeconds); }},
    {"max-request", false,
     [](WebSettings *s, const char *v) { return SetNumber(v, 4096, 1 << 20, &s->web.connectionBytes); }},
    {"quiet", true,
     [](WebSettings *s, const char *v) {
       // The option is named for silence and the field for logging, so the value is turned round:
       // "yes" leaves log false. It is parsed into a local first, so that a refused value leaves
       // log as it was.
       bool quiet = false;
       if (!SetSwitch(v, &quiet)) return false;
       s->web.log = !quiet;
       return true;
     }},
};

// Takes the name without its dashes and answers null for an unknown one. The pointer is into the
// static table, so WebCommand may keep it in its list of given options.
const WebOption *FindWebOption(const std::string &name) {
  for (const WebOption &option : kWebOptions)
    if (name == option.name) return &option;
  return nullptr;
}

// A percent sign added to this text must be doubled, since it is a printf format whose one
// argument is the default store's path.
int WebUsage(bool help) {
  std::fprintf(help ? stdout : stderr,
               "usage: korvel-service web [--config FILE] [--listen HOST:PORT] [--db PATH] [--users FILE]\n"
               "                          [--cert FILE --key FILE] [options]\n"
               "  serves the operator's web console: the stored calls, each call with its card, a day's\n"
               "  registrations and refusals, a CSV of the calls; read-only, behind a login\n"
               "  --config FILE           the options from FILE, a line \"name = value\" each, named as the\n"
               "                          long options without their dashes; the command line's win\n"
               "  --listen HOST:PORT      where it answers (127.0.0.1:8551; port 0: any free one); plain\n"
               "                          HTTP only on the loopback, anywhere else --cert and --key\n"
               "  --db PATH               the store (%s), or a PostgreSQL connection\n"
               "                          string, read through a role that may only SELECT\n"
               "  --users FILE            the users who may log in, as web-user writes them; neither its\n"
               "                          group nor others may write it, others may not read it\n"
               "  --cert FILE, --key FILE HTTPS with this certificate (PEM, its chain after it) and key\n"
               "  --max-connections N     connections at once (64); --max-per-client N from one address (16)\n"
               "  --timeout S             close a connection silent this long (30)\n"
               "  --max-request BYTES     the memory of a connection; a longer request head is refused (32768)\n"
               "  --ready-file PATH       once listening, write there \"web HOST:PORT\"\n"
               "  --quiet                 no line per wrong login on stderr\n"
               "  --check                 check the options and the config file, and end\n"
               "usage: korvel-service web-user FILE NAME\n"
               "  sets NAME's password, read from stdin, in the users file FILE (made, mode 0600, if not there)\n",
               service::DefaultStorePath().c_str());
  return help ? 0 : 2;
}

// On false the settings may hold some of the file's lines already, so the caller must give up
// rather than go on with them.
bool ReadWebConfig(const std::string &path, WebSettings *settings, std::string *error) {
  std::string text;
  if (!service::ReadSettingsFile(path, kLargestConfig, "a config file", &text, nullptr, error)) return false;
  // An empty answer means the line was taken; anything else is the reason it was not.
  auto take = [&](const std::string &name, const std::string &value) -> std::string {
    const WebOption *option = FindWebOption(name);
    if (!option) return "not an option of web";
    return option->set(settings, value.c_str()) ? "" : name + ": a wrong value";
  };
  return service::ReadSettingLines(path, text, take, nullptr, error);
}

// Zero until a signal comes, then its number, so that one variable both ends the wait and names
// the signal in the last log line.
std::atomic<int> stopped{0};

void Stop(int signal) { stopped = signal; }

// A line of the password from stdin, without echo when it is a terminal.
bool ReadPassword(std::string *password) {
  termios was{};
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &was) == 0;
  // Echo goes off on a copy of the terminal's settings, so that was can be put back unchanged
  // after the read, whether or not a line came. TCSAFLUSH also drops input typed before the
  // change. With stdin a pipe or a file there is no prompt.
  if (terminal) {
    termios quiet = was;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fprintf(stderr, "password: ");
  }
  bool ok = static_cast<bool>(std::getline(std::cin, *password));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &was);
    std::fprintf(stderr, "\n");
  }
  // A line piped in with CRLF endings would otherwise carry the '\r' into the password.
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return ok;
}

}   // namespace

int WebCommand(int argc, char **argv) {
  WebSettings settings;
  settings.web.db = service::DefaultStorePath();
  std::string config;
  bool check = false;   // the settings read, and no more
  // Held back until the config file has been read, wherever --config stands among the arguments.
  std::vector<std::pair<const WebOption *, std::string>> given;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return WebUsage(true);
    if (arg == "--check") {
      check = true;
      continue;
    }
    const WebOption *option = arg.compare(0, 2, "--") == 0 ? FindWebOption(arg.substr(2)) : nullptr;
    const bool isConfig = arg == "--config";
    if ((!option && !isConfig) || (!(option && option->isSwitch) && i + 1 >= argc)) {
      std::fprintf(stderr, "korvel-service web: %s: %s\n", arg.c_str(),
                   option || isConfig ? "the value is missing" : "unknown option");
      return WebUsage(false);
    }
    // The next argument is the value whatever it looks like: "--db --quiet" makes "--quiet" the
    // path.
    const std::string value = option && option->isSwitch ? "yes" : argv[++i];
    if (arg == "--db" && service::PasswordOnCommandLine(value)) {
      std::fprintf(stderr, "korvel-service web: --db: %s\n", service::PasswordOnCommandLine(value));
      return 2;
    }
    if (isConfig)
      config = value;
    else
      given.emplace_back(option, value);
  }
  std::string error;
  if (!config.empty() && !ReadWebConfig(config, &settings, &error)) {
    std::fprintf(stderr, "korvel-service web: %s\n", error.c_str());
    return 2;
  }
  // Applied after the file and in the order given, so the command line wins over the file and a
  // later option over an earlier one of the same name.
  for (const auto &[option, value] : given)
    if (!option->set(&settings, value.c_str())) {
      std::fprintf(stderr, "korvel-service web: --%s: a wrong value\n", option->name);
      return 2;
    }
  // The check ends before the server is opened, so what only OpenWebServer can find is not
  // reported by it.
  if (check) return 0;

  // Installed before the server opens: a signal during the opening is recorded, and the wait below
  // is then not entered.
  struct sigaction stop = {};
  stop.sa_handler = Stop;
  for (int s : {SIGINT, SIGTERM}) sigaction(s, &stop, nullptr);
  // Writing to a connection the browser has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  service::WebServer *server = service::OpenWebServer(settings.web, &error);
  if (!server) {
    std::fprintf(stderr, "korvel-service web: %s\n", error.c_str());
    return 1;
  }
  // Asked of the open server rather than taken from the settings, because port 0 there means any
  // free one.
  const std::string address = service::WebServerAddress(server);
  if (!settings.readyFile.empty() && !service::WriteReadyFile(settings.readyFile, {"web " + address}, &error)) {
    std::fprintf(stderr, "korvel-service web: the ready file %s: %s\n", settings.readyFile.c_str(), error.c_str());
    service::CloseWebServer(server);
    return 1;
  }
  std::fprintf(stderr, "%skorvel-service web: listening on %s (%s); store %s\n", service::LogTime().c_str(),
               address.c_str(), settings.web.certFile.empty() ? "HTTP" : "HTTPS",
               service::StoreName(settings.web.db).c_str());
  // Told only once the ready file is written, so a failure there is never preceded by a report of
  // readiness.
  Notify("READY=1");
  while (!stopped) pause();
  Notify("STOPPING=1");
  service::CloseWebServer(server);
  std::fprintf(stderr, "%skorvel-service web: stopped (%s)\n", service::LogTime().c_str(),
               stopped == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}

int WebUserCommand(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return WebUsage(true);
  if (argc != 3) return WebUsage(false);
  std::string password, error;
  // An empty line is refused just as the end of input is.
  if (!ReadPassword(&password) || password.empty()) {
    std::fprintf(stderr, "korvel-service web-user: no password on stdin\n");
    return 2;
  }
  if (!service::SetUser(argv[1], argv[2], password, &error)) {
    std::fprintf(stderr, "korvel-service web-user: %s\n", error.c_str());
    // A name that is not valid is a wrong argument and gives 2; any other failure to set the user
    // gives 1.
    return service::ValidUserName(argv[2]) ? 1 : 2;
  }
  std::printf("korvel-service web-user: %s set in %s\n", argv[2], argv[1]);
  return 0;
}
