// The commands of korvel, one file each. Each takes the whole command line
// (argv[1] is the command's name) and answers the exit status.
#pragma once

int TransmitCommand(int argc, char **argv);
int FindModemCommand(int argc, char **argv);
int LineCommand(int argc, char **argv);
int MessageCommand(int argc, char **argv);
int MessagesCommand(int argc, char **argv);
int StampCommand(int argc, char **argv);
int InventoryCommand(int argc, char **argv);
int PrintCommand(int argc, char **argv);
