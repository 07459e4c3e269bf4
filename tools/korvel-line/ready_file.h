// The ready file: where each port is reached (a pty's slave, or the address
// a TCP port listens at), a line each in the order of the ports, written
// whole once every port listens and again when one moves, and removed when
// the run ends, so that a script can wait for it and read it.
#pragma once
#include <string>
#include <vector>

// Writes the places to path, replacing what was there in one step; false
// after telling why.
bool WriteReadyFile(const std::string &path, const std::vector<std::string> &places);
void RemoveReadyFile(const std::string &path);
