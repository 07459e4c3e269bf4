// korvel print: a card printed by the library over CUPS. --printer answers
// the library's question for a printer with NAME; --ask alone leaves the
// choice to the library, which takes the default printer. Ctrl-C presses
// the print's Abort from the message pump.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "korvel.h"
#include "tools/korvel/command_line.h"
#include "tools/korvel/commands.h"

static const char *chosenPrinter = nullptr;
static volatile sig_atomic_t abortPrint = 0;

static int32_t ChoosePrinter(char *name, int32_t size) {
  std::snprintf(name, static_cast<size_t>(size), "%s", chosenPrinter);
  return 1;
}

static void AbortPrintOnInterrupt(int) { abortPrint = 1; }

static void PrintPump() {
  if (abortPrint) Korvel_AbortPrint();
}

static const char *PrintOutcome(int32_t rc) {
  switch (rc) {
    case KORVEL_OK: return "printed";
    case KORVEL_NO_MEMORY: return "out of memory";
    case KORVEL_ABORTED: return "aborted";
    case KORVEL_NO_PRINTER: return "no printer";
    case KORVEL_PRINTER_ERROR: return "the printer reported an error";
    default: return "the print job could not be started";
  }
}

int PrintCommand(int argc, char **argv) {
  const char *card = nullptr;
  int32_t ask = 0;
  for (int i = 2; i < argc; ++i) {
    if (IsHelp(argv[i])) return Usage(true);
    if (std::strcmp(argv[i], "--ask") == 0) {
      ask = 1;
    } else if (std::strcmp(argv[i], "--printer") == 0) {
      if (i + 1 == argc || !*argv[i + 1]) return Refuse("--printer needs a printer's name");
      chosenPrinter = argv[++i];
      ask = 1;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return Refuse(std::string("unknown option ") + argv[i]);
    } else if (card) {
      return Refuse(std::string("unexpected argument ") + argv[i]);
    } else {
      card = argv[i];
    }
  }
  if (!card) {
    std::fprintf(stderr, "korvel: print needs a CARD\n");
    return Usage();
  }
  OnInterrupt(AbortPrintOnInterrupt);
  Korvel_SetMessagePump(PrintPump);
  Korvel_SetPrinterChooser(chosenPrinter ? ChoosePrinter : nullptr);
  int32_t rc = Korvel_Print(card, ask);
  if (rc == KORVEL_NO_FILE) {
    std::printf("korvel: %s (%d)\n", Unreadable(card).c_str(), rc);
  } else {
    std::printf("korvel: %s (%d)\n", PrintOutcome(rc), rc);
  }
  return rc;
}
