// What the commands of korvel share: the usage text, the help, the refusal
// of bad input, the numbers and card files they read, and their interrupt.
#pragma once
#include <cstdint>
#include <string>

// The usage text: asked for, on stdout with 0; after a mistake, on stderr
// with 2.
int Usage(bool asked = false);
bool IsHelp(const char *arg);
// Says why the input is refused and answers 2.
int Refuse(const std::string &why);
// A decimal number that fits 32 bits, with nothing after it.
bool Number(const char *text, int32_t *value);
// Why a card cannot be read, for the summary of a 101.
std::string Unreadable(const char *card);
// Runs a command that takes no arguments, or shows the help.
int WithoutArguments(int argc, char **argv, int (*run)());
// What Ctrl-C and SIGTERM do while a command runs.
void OnInterrupt(void (*handler)(int));
