// korvel-service's settings, from its command line and its config file: one
// table of options for both (in the file each is named as on the command
// line without its dashes), so that the two cannot drift apart. The file is
// read again at a reload; what it holds is never shown, only the names of
// the options that are wrong in it. The registration service's faults are
// no settings: they come from the command line alone, after --test-faults.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "service/cards.h"
#include "service/net/service_server.h"

struct ServiceSettings {
  service::ServerOptions server;
  std::string readyFile;
  bool listen = false, tlsListen = false;    // given, by the file or the command line
  bool testFaults = false;                   // --test-faults: server.faults as the command line gives them
  std::string faults;                        // those fault options, as the log shows them: "--delay 100"
  std::map<std::string, size_t> fileLines;   // the options the config file sets, and their lines
};

// The command line taken apart, kept to be read again over the file at
// every reload.
struct ServiceCommandLine {
  std::vector<std::pair<std::string, std::string>> options;   // name without dashes, value ("yes": a switch)
  std::string config;                                         // --config FILE
  bool help = false, version = false, check = false;
  bool testFaults = false;   // --test-faults: the fault options taken
};

// Reads argv from argv[1] on: answers 0, or 2 after telling on stderr what
// is wrong (a fault option without --test-faults among them). Values are
// only looked at by LoadSettings.
int ReadCommandLine(int argc, char **argv, ServiceCommandLine *line);

// The defaults, the config file's settings over them and the command line's
// over those, and the command line's faults; answers false with what is
// wrong in *error (the file's errors as "FILE:LINE: NAME: ...", a fault
// option in the file among them).
bool LoadSettings(const ServiceCommandLine &line, ServiceSettings *settings, std::string *error);
// The names of the settings whose values differ between was and now, in
// the table's order ("max-calls, idle"); "" when none does. Only names:
// a value may be a secret (the db string's password).
std::string ChangedSettings(const ServiceSettings &was, const ServiceSettings &now);
// For --check: a line for each setting in the table's order, with where
// its value comes from ("  max-calls     line 7", "the command line", "the
// default"); never a value.
std::string SettingSources(const ServiceCommandLine &line, const ServiceSettings &settings);

// The config file that the package installs: $KORVEL_SERVICE_CONFIG where
// set (a test's own), else /etc/korvel/korvel-service.conf. Every command
// of korvel-service reads it when its command line names neither a config
// file nor a store.
std::string PackagedConfig();
// The store of a command of korvel-service other than serving (argv[0] its
// name, "cards"): --config FILE taken out of argv, *argc made to match, and
// *store the db of FILE, else of the packaged config when the command line
// has no --db and the file is there, else the default store. Answers 0, or
// 2 after telling on stderr what is wrong (the file's errors as serving
// tells them).
int SubcommandStore(int *argc, char **argv, StoreChoice *store);
