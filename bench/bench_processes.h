// The processes a benchmark starts or watches: a child that the system ends
// should the benchmark die before it, a program's output, and what the
// system tells of a process (its parent, its CPU time). Linux only.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// Starts argv[0] (a path) with argv and env before the benchmark's own
// environment, its stderr into log (appended); its stdout is the
// benchmark's. The child gets SIGKILL if the thread that started it ends
// first: start children from the main thread. Answers its pid, or -1.
pid_t StartChild(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log);
// What argv (found on PATH) writes to stdout, run to its end; rc its exit
// code, -1 when it could not run or was killed.
std::string Output(const std::vector<std::string> &argv, int *rc);

// The processes whose parent is pid.
std::vector<pid_t> Children(pid_t pid);
// The user and system time of pid so far in seconds, 0 once it is gone.
double CpuSeconds(pid_t pid);

}   // namespace bench
