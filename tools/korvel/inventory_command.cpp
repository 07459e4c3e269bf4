// korvel inventory: every inventory answer of the library, with what it
// means on this machine.
#include <cstdio>
#include <string>

#include "korvel.h"
#include "tools/korvel/command_line.h"
#include "tools/korvel/commands.h"

// What a drive kind of Korvel_DriveData means, with the unit of its size.
static const char *DriveKind(int32_t kind, const char **unit) {
  // A kind is matched whole, not bit by bit: 5 is a CD-ROM, not 4 joined with 1. An empty unit
  // means the caller prints no size.
  struct Kind {
    int32_t kind;
    const char *text, *unit;
  } static const kinds[] = {
      {0, "not identified", ""},
      {2, "no drive", ""},
      {4, "5.25-inch 360 KB floppy", " KB"},
      {8, "5.25-inch 1.2 MB floppy", " KB"},
      {16, "3.5-inch 720 KB floppy", " KB"},
      {32, "3.5-inch 1.44 MB floppy", " KB"},
      {64, "3.5-inch 2.88 MB floppy", " KB"},
      {128, "fixed disk", " MB"},
      {256, "network drive", ""},
      {5, "CD-ROM", ""},
      {512, "RAM disk", " MB"},
  };
  for (const Kind &k : kinds) {
    if (k.kind == kind) {
      *unit = k.unit;
      return k.text;
    }
  }
  *unit = "";
  // An unlisted kind still gets an empty unit, because the caller reads the unit after each
  // lookup.
  return "?";
}

static void Row(const char *call, int32_t answer, const std::string &meaning) {
  std::printf("%-24s %-9d %s\n", call, answer, meaning.c_str());
}

static int Inventory() {
  // Several calls below share text, so each answer is copied into a string for its row before the
  // next call overwrites it.
  char text[96], printer[81];
  Row("Korvel_Hardware(0)", Korvel_Hardware(0), "always 1");
  int32_t cpu = Korvel_CPUtype();
  Row("Korvel_CPUtype()", cpu,
      cpu == 33   ? "a 386"
      : cpu == 65 ? "a 486"
                  : "a Pentium-class x86 or later, or not an x86");
  Row("Korvel_MemoryData(1)", Korvel_MemoryData(1), "thousands of bytes of memory");
  int32_t version = Korvel_OSversion(0, text);
  Row("Korvel_OSversion(0)", version, std::string("\"") + text + "\", the kernel's release");
  Row("Korvel_VideoType()", Korvel_VideoType(), "always 1");
  int32_t found = Korvel_VideoType32(text);
  Row("Korvel_VideoType32()", found, found ? std::string("\"") + text + "\"" : "no connected monitor");
  int32_t mouse = Korvel_MouseType();
  Row("Korvel_MouseType()", mouse, mouse == 1 ? "no pointing device" : "a pointing device");
  found = Korvel_MouseType32(text);
  Row("Korvel_MouseType32()", found, found ? std::string("\"") + text + "\"" : "no pointing device");
  Row("Korvel_Ports(1)", Korvel_Ports(1), "serial ports");
  Row("Korvel_Ports(2)", Korvel_Ports(2), "parallel ports");
  // The library is offered 80 of the 81 bytes, which keeps the last one free for the terminator
  // set below.
  int32_t rc = Korvel_DefaultPrinter(printer, sizeof printer - 1);
  printer[sizeof printer - 1] = '\0';   // a name that fills the field has no terminator
  Row("Korvel_DefaultPrinter()", rc, rc == 0 ? std::string("\"") + printer + "\"" : "no default printer");
  Row("Korvel_PrinterStatus()", Korvel_PrinterStatus(), "always -1");
  // Each drive number is passed back to get the next one. The walk starts and ends at -1, since 0
  // is a real drive, A:.
  for (int32_t d = Korvel_GetNextDrive(-1); d != -1; d = Korvel_GetNextDrive(d)) {
    int32_t kind = 0, size = 0;
    const char *unit;
    // Both start at 0, so a call that fills in neither gives a "not identified" row without a
    // size.
    Korvel_DriveData(d, &kind, &size);
    // DriveKind sets unit here, so this must come before unit is read. Drive 2 with kind 128 and
    // size 500 becomes "C: fixed disk, 500 MB".
    std::string meaning = std::string(1, static_cast<char>('A' + d)) + ": " + DriveKind(kind, &unit);
    if (*unit) meaning += ", " + std::to_string(size) + unit;
    Row(("Korvel_DriveData(" + std::to_string(d) + ")").c_str(), kind, meaning);
  }
  return 0;
}

int InventoryCommand(int argc, char **argv) { return WithoutArguments(argc, argv, Inventory); }
