#include "bench/bench_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char **environ;

namespace bench {

namespace {

// Pointers into strings, ended by nullptr, as exec takes them.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (std::string &s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The fields of /proc/PID/stat after the command's name (the state is [0]),
// empty once the process is gone.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> fields;
  size_t named = line.rfind(')');
  if (named == std::string::npos) return fields;
  std::istringstream rest(line.substr(named + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

}   // namespace

pid_t StartChild(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log) {
  std::vector<std::string> args = argv, vars = env;
  for (char **e = environ; *e; ++e) vars.push_back(*e);
  std::vector<char *> argp = Pointers(args), envp = Pointers(vars);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  pid_t parent = getpid(), pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(out, 2);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(out);
  return pid;
}

std::string Output(const std::vector<std::string> &argv, int *rc) {
  std::vector<std::string> args = argv;
  std::vector<char *> argp = Pointers(args);
  int pipeFds[2];
  *rc = -1;
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  pid_t pid = 0;
  bool started = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; started && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  if (started && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) *rc = WEXITSTATUS(status);
  return text;
}

std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  DIR *proc = opendir("/proc");
  if (!proc) return children;
  while (dirent *entry = readdir(proc)) {
    pid_t each = static_cast<pid_t>(std::atoi(entry->d_name));
    if (each <= 0) continue;
    std::vector<std::string> fields = StatFields(each);
    if (fields.size() > 1 && std::atoi(fields[1].c_str()) == pid) children.push_back(each);
  }
  closedir(proc);
  return children;
}

double CpuSeconds(pid_t pid) {
  std::vector<std::string> fields = StatFields(pid);
  // utime and stime, the 14th and 15th fields of the whole line.
  if (fields.size() < 13) return 0;
  return static_cast<double>(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

}   // namespace bench
