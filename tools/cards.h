// What the registration service stored, for an operator: the calls and the
// cards of the complete ones. Native build only.
#pragma once
#include <cstdint>
#include <string>

// A caller's bytes fit for a terminal: printable ASCII, tabs, CR and LF as
// they are, a backslash doubled, every other byte as \xNN.
std::string Printable(const std::string &text);

// Prints the stored calls and the cards of the complete ones, with every
// byte that is not printable text escaped; id > 0 prints only that call. 0,
// or 1 on a store error or an unknown id.
int ShowCards(const std::string &db, int64_t id);
