// Runs one of the tools as its tests do, as a program of its own: stdin
// from a file, stdout and stderr caught in files of the test's folder and
// read back.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

// program with args, stdin from input, stdout and stderr into *out and *err
// (by way of the files out and err in dir); answers its exit status, 128 and
// the signal when one ended it. The alarm only guards against a hang.
inline int RunTool(const std::vector<std::string> &args, const std::filesystem::path &dir, std::string *out,
                   std::string *err, const std::filesystem::path &input = "/dev/null") {
  pid_t child = fork();
  if (child == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int o = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
    alarm(60);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  *out = ReadFileText((dir / "out").string());
  *err = ReadFileText((dir / "err").string());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
