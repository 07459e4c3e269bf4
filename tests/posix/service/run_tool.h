// Runs one of the tools as its tests do, as a program of its own: stdin
// from a file, stdout and stderr caught in files of the test's folder and
// read back; or starts one to run beside the test, as a service does.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.h"

// program with args started on its own, stdin from input, stdout and
// stderr into the files out and err, env's "NAME=VALUE" added to its
// environment; answers its pid. The alarm only guards against a hang.
inline pid_t StartTool(const std::vector<std::string> &args, const std::filesystem::path &out,
                       const std::filesystem::path &err, const std::vector<std::string> &env = {},
                       const std::filesystem::path &input = "/dev/null") {
  pid_t child = fork();
  if (child == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
    for (const std::string &pair : env) putenv(const_cast<char *>(pair.c_str()));
    alarm(60);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// The exit status of a tool started, 128 and the signal when one ended it.
inline int WaitTool(pid_t child) {
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// program with args, stdin from input, stdout and stderr into *out and *err
// (by way of the files out and err in dir); answers its exit status.
inline int RunTool(const std::vector<std::string> &args, const std::filesystem::path &dir, std::string *out,
                   std::string *err, const std::filesystem::path &input = "/dev/null") {
  int status = WaitTool(StartTool(args, dir / "out", dir / "err", {}, input));
  *out = ReadFileText((dir / "out").string());
  *err = ReadFileText((dir / "err").string());
  return status;
}
