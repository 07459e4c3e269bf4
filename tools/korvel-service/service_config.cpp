// The options of korvel-service in one table, read from its command line
// ("--name value", a switch alone) and from its config file ("name = value"
// lines, "yes" or "no" for a switch, "#" comment lines and blank lines). The
// file is read as plain text: no quoting, no expansion, nothing run. The
// fault options (service_options.h) are the command line's alone, and only
// after --test-faults: a service in use, which its config file sets up,
// never misbehaves on purpose.
#include "tools/korvel-service/service_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "service/service_options.h"
#include "service/settings_file.h"
#include "service/store/store.h"

namespace {

constexpr size_t kLargestFile = 1 << 20;   // a config file is a few lines; anything this big is a mistake
constexpr char kTestFaults[] = "test-faults";

using Settings = ServiceSettings;

struct Option {
  const char *name;    // without its dashes
  bool isSwitch;       // no value on the command line, "yes" or "no" in the file
  const char *takes;   // the values it takes, as a wrong one's message says
  bool (*set)(Settings *, const char *value);
  bool (*changed)(const Settings &was, const Settings &now);   // what it sets differs
};

constexpr char kAddress[] = "HOST:PORT with a port from 0 to 65535";
constexpr char kPath[] = "a path";
constexpr char kSwitch[] = "yes or no";

// The service's own settings; the fault options come from service_options.h.
const Option kOptions[] = {
    {"listen", false, kAddress,
     [](Settings *s, const char *v) { return s->listen = ParseAddress(v, &s->server.host, &s->server.port); },
     [](const Settings &a, const Settings &b) {
       return a.server.plain != b.server.plain || a.server.host != b.server.host || a.server.port != b.server.port;
     }},
    {"tls-listen", false, kAddress,
     [](Settings *s, const char *v) { return s->tlsListen = ParseAddress(v, &s->server.tlsHost, &s->server.tlsPort); },
     [](const Settings &a, const Settings &b) {
       return a.server.certFile.empty() != b.server.certFile.empty() || a.server.tlsHost != b.server.tlsHost ||
              a.server.tlsPort != b.server.tlsPort;
     }},
    {"cert", false, kPath, [](Settings *s, const char *v) { return SetText(v, &s->server.certFile); },
     [](const Settings &a, const Settings &b) { return a.server.certFile != b.server.certFile; }},
    {"key", false, kPath, [](Settings *s, const char *v) { return SetText(v, &s->server.keyFile); },
     [](const Settings &a, const Settings &b) { return a.server.keyFile != b.server.keyFile; }},
    {"db", false, "a path or a connection string", [](Settings *s, const char *v) { return SetText(v, &s->server.db); },
     [](const Settings &a, const Settings &b) { return a.server.db != b.server.db; }},
    {"metrics", false, kAddress,
     [](Settings *s, const char *v) {
       return s->server.metrics = ParseAddress(v, &s->server.metricsHost, &s->server.metricsPort);
     },
     [](const Settings &a, const Settings &b) {
       return a.server.metrics != b.server.metrics || a.server.metricsHost != b.server.metricsHost ||
              a.server.metricsPort != b.server.metricsPort;
     }},
    {"ready-file", false, kPath, [](Settings *s, const char *v) { return SetText(v, &s->readyFile); },
     [](const Settings &a, const Settings &b) { return a.readyFile != b.readyFile; }},
    {"max-calls", false, "a number of calls from 1 to 100000",
     [](Settings *s, const char *v) { return SetNumber(v, 1, 100000, &s->server.maxCalls); },
     [](const Settings &a, const Settings &b) { return a.server.maxCalls != b.server.maxCalls; }},
    {"idle", false, "a time in ms from 1 to 2147483647",
     [](Settings *s, const char *v) { return SetNumber(v, 1, INT_MAX, &s->server.idleMs); },
     [](const Settings &a, const Settings &b) { return a.server.idleMs != b.server.idleMs; }},
    {"max-call", false, "a time in ms from 1 to 9223372036854775807",
     [](Settings *s, const char *v) { return SetNumber(v, 1, LONG_MAX, &s->server.callMs); },
     [](const Settings &a, const Settings &b) { return a.server.callMs != b.server.callMs; }},
    {"grace", false, "a time in ms from 1 to 2147483647",
     [](Settings *s, const char *v) { return SetNumber(v, 1, INT_MAX, &s->server.graceMs); },
     [](const Settings &a, const Settings &b) { return a.server.graceMs != b.server.graceMs; }},
    {"max-card", false, "a size in bytes from 1 to 9223372036854775807",
     [](Settings *s, const char *v) { return SetNumber(v, 1, LONG_MAX, &s->server.maxCallBytes); },
     [](const Settings &a, const Settings &b) { return a.server.maxCallBytes != b.server.maxCallBytes; }},
    {"retain", false, "a number of days from 1 to 36500",
     [](Settings *s, const char *v) { return SetNumber(v, 1, 36500, &s->server.retainDays); },
     [](const Settings &a, const Settings &b) { return a.server.retainDays != b.server.retainDays; }},
    {"reuse-port", true, kSwitch, [](Settings *s, const char *v) { return SetSwitch(v, &s->server.reusePort); },
     [](const Settings &a, const Settings &b) { return a.server.reusePort != b.server.reusePort; }},
    {"quiet", true, kSwitch,
     [](Settings *s, const char *v) {
       bool quiet = false;
       if (!SetSwitch(v, &quiet)) return false;
       s->server.log = !quiet;
       return true;
     },
     [](const Settings &a, const Settings &b) { return a.server.log != b.server.log; }},
};

const Option *FindOption(const std::string &name) {
  for (const Option &option : kOptions)
    if (name == option.name) return &option;
  return nullptr;
}

bool Known(const std::string &name, bool *isSwitch) {
  if (const Option *own = FindOption(name))
    *isSwitch = own->isSwitch;
  else if (const FaultOption *fault = FindServiceFault(name))
    *isSwitch = fault->isSwitch;
  else
    return false;
  return true;
}

// Sets the setting called name: answers 1 when done, -1 when value is wrong
// for it, 0 when no setting has that name (a fault option has none).
int SetOption(ServiceSettings *settings, const std::string &name, const char *value) {
  if (const Option *own = FindOption(name)) return own->set(settings, value) ? 1 : -1;
  return 0;
}

// Why value is wrong for the option called name: "0 is not a number of
// calls from 1 to 100000". The value is shown only when it is short plain
// text of an option that holds no secret (db's string may hold a password).
std::string WrongValue(const std::string &name, const std::string &value) {
  const Option *own = FindOption(name);
  bool shown = name != "db" && value.size() <= 40 &&
               value.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.:-_/[]") ==
                   std::string::npos;
  return (value.empty() ? std::string("an empty value") : shown ? value : "the value") + " is not " + own->takes;
}

// A name fit to be shown in an error: an option's letters only, so that a
// line that is not an option (a key pasted in by mistake) stays unshown.
bool Showable(const std::string &name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// The bytes of the config file.
bool ReadFile(const std::string &path, std::string *text, std::string *error) {
  return service::ReadSettingsFile(path, kLargestFile, "a config file", text, nullptr, error);
}

// Every "name = value" line of the file onto settings; false at the first
// line that is wrong, *error naming the file, the line and the option.
bool ReadConfigFile(const std::string &path, ServiceSettings *settings, std::string *error) {
  std::string text;
  if (!ReadFile(path, &text, error)) return false;
  auto take = [&](const std::string &name, const std::string &value) -> std::string {
    if (!Showable(name)) return "not an option's name";
    if (name == kTestFaults || FindServiceFault(name))
      return name + ": a test fault, never taken from a config file (only on the command line, after --" + kTestFaults +
             ")";
    int set = SetOption(settings, name, value.c_str());
    if (set <= 0) return name + ": " + (set == 0 ? "unknown option" : WrongValue(name, value));
    return "";
  };
  return service::ReadSettingLines(path, text, take, &settings->fileLines, error);
}

// Whether the command line gives the option called name.
bool Given(const std::vector<std::pair<std::string, std::string>> &options, const std::string &name) {
  for (const auto &option : options)
    if (option.first == name) return true;
  return false;
}

// The packaged config when it is there, "" when not; one there that cannot
// be read is named all the same, so that reading it says why.
std::string PackagedConfigThere() {
  const std::string path = PackagedConfig();
  return access(path.c_str(), F_OK) == 0 || errno != ENOENT ? path : "";
}

}   // namespace

std::string PackagedConfig() {
  const char *given = std::getenv("KORVEL_SERVICE_CONFIG");
  return given && given[0] ? given : "/etc/korvel/korvel-service.conf";
}

int SubcommandStore(int *argc, char **argv, StoreChoice *store) {
  std::string config;
  bool db = false, help = false;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--config" && i + 1 < *argc) {
      config = argv[++i];
      continue;
    }
    if (arg == "--config") {
      std::fprintf(stderr, "korvel-service %s: --config: the file is missing\n", argv[0]);
      return 2;
    }
    db = db || arg == "--db";
    help = help || arg == "--help" || arg == "-h";
    argv[kept++] = argv[i];
  }
  *argc = kept;
  argv[kept] = nullptr;
  if (config.empty() && !db) config = PackagedConfigThere();
  ServiceSettings settings;
  std::string error;
  if (!config.empty() && !ReadConfigFile(config, &settings, &error)) {
    // The usage is shown all the same, with the default store.
    if (!help) {
      std::fprintf(stderr, "korvel-service %s: %s\n", argv[0], error.c_str());
      return 2;
    }
    config.clear();
  }
  const bool fromFile = !config.empty() && !settings.server.db.empty();
  *store = {fromFile ? settings.server.db : service::DefaultStorePath(), fromFile ? config : "",
            "  --config FILE           the store of FILE's db line; without --db or --config, that of\n"
            "                          " +
                PackagedConfig() + " when it is there\n"};
  return 0;
}

int ReadCommandLine(int argc, char **argv, ServiceCommandLine *line) {
  std::string fault;   // the first fault option given
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string name = arg.compare(0, 2, "--") == 0 ? arg.substr(2) : "";
    bool isSwitch = false;
    if (name == "help" || name == "version" || name == "check" || name == kTestFaults) {
      bool &asked = name == "help"      ? line->help
                    : name == "version" ? line->version
                    : name == "check"   ? line->check
                                        : line->testFaults;
      asked = true;
      continue;
    }
    if (fault.empty() && FindServiceFault(name)) fault = arg;
    if (name != "config" && !Known(name, &isSwitch)) {
      std::fprintf(stderr, "korvel-service: %s: unknown option\n", arg.c_str());
      return 2;
    }
    if (!isSwitch && i + 1 >= argc) {
      std::fprintf(stderr, "korvel-service: %s: a wrong or missing value\n", arg.c_str());
      return 2;
    }
    std::string value = isSwitch ? "yes" : argv[++i];
    if (name == "db" && service::PasswordOnCommandLine(value)) {
      std::fprintf(stderr, "korvel-service: --db: %s\n", service::PasswordOnCommandLine(value));
      return 2;
    }
    if (name == "config")
      line->config = value;
    else
      line->options.emplace_back(name, value);
  }
  if (!fault.empty() && !line->testFaults) {
    std::fprintf(stderr, "korvel-service: %s: a test fault, taken only with --%s\n", fault.c_str(), kTestFaults);
    return 2;
  }
  if (line->config.empty() && !Given(line->options, "db")) line->config = PackagedConfigThere();
  return 0;
}

bool LoadSettings(const ServiceCommandLine &line, ServiceSettings *settings, std::string *error) {
  *settings = ServiceSettings{};
  settings->server.port = 5551;
  settings->server.db = service::DefaultStorePath();
  if (!line.config.empty() && !ReadConfigFile(line.config, settings, error)) return false;
  settings->testFaults = line.testFaults;
  for (const auto &[name, value] : line.options) {
    const FaultOption *fault = FindServiceFault(name);
    bool set = fault ? line.testFaults && fault->set(&settings->server.faults, value.c_str())
                     : SetOption(settings, name, value.c_str()) > 0;
    if (!set) {
      *error = "--" + name + ": " + (fault ? "a wrong or missing value" : WrongValue(name, value));
      return false;
    }
    if (fault)
      settings->faults += (settings->faults.empty() ? "--" : " --") + name + (fault->isSwitch ? "" : " " + value);
  }
  const service::ServerOptions &o = settings->server;
  if (settings->tlsListen != !o.certFile.empty() || settings->tlsListen != !o.keyFile.empty()) {
    *error = "--tls-listen, --cert and --key go together";
    return false;
  }
  settings->server.plain = settings->listen || !settings->tlsListen;
  return true;
}

std::string ChangedSettings(const ServiceSettings &was, const ServiceSettings &now) {
  std::string names;
  for (const Option &option : kOptions)
    if (option.changed(was, now)) names += (names.empty() ? "" : ", ") + std::string(option.name);
  return names;
}

std::string SettingSources(const ServiceCommandLine &line, const ServiceSettings &settings) {
  std::string text;
  for (const Option &option : kOptions) {
    auto inFile = settings.fileLines.find(option.name);
    const std::string from = Given(line.options, option.name)     ? "the command line"
                             : inFile != settings.fileLines.end() ? "line " + std::to_string(inFile->second)
                                                                  : "the default";
    char row[96];
    std::snprintf(row, sizeof row, "  %-12s %s\n", option.name, from.c_str());
    text += row;
  }
  return text;
}
