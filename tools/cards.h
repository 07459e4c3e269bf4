// What the registration service stored, for an operator: the calls and the
// cards of the complete ones, as text for a terminal or as JSON for other
// systems. The cards command of korvel-line and korvel-service alike.
// Native build only.
#pragma once

// `PROGRAM cards [--db PATH] [--list] [--json] [ID]`, argv[0] being "cards".
// Answers the exit status: 0, 1 on a missing store, a store error or an
// unknown ID, 2 after the command's usage on a wrong argument.
int CardsCommand(const char *program, int argc, char **argv);
