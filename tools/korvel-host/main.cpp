// korvel-host: a Windows host program that loads KORVELLIB.dll (KORVELLIB64.dll
// when built for x64) at run time, as a product's set-up program does, and
// calls its exports by ordinal.
//
//   korvel-host transmit CARD PHONE CUSTOMER [VERBOSITY [ABORT-AFTER-MS]]
//   korvel-host transmit-window CARD PHONE CUSTOMER     reports in the library's window
//   korvel-host find-modem
//   korvel-host message ID
//   korvel-host stamp get PROFILE KEY
//   korvel-host stamp set PROFILE KEY VALUE
//   korvel-host inventory                              every inventory answer with its meaning
//   korvel-host print CARD [ASK]                       ASK non-zero: the Print Setup dialog first
//
// A transmission's reports are printed as they come. With ABORT-AFTER-MS a
// window of the host presses Abort from its timer, the way a host's Abort
// button reaches the library: through the messages the library's waits
// dispatch.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvel.h"

static HMODULE dll;

template <typename F>
static F Export(int ordinal) {
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))));
}

static void KORVEL_STDCALL ShowReport(intptr_t report) {
  std::printf("  %s\n", reinterpret_cast<const char *>(report));
  std::fflush(stdout);
}

static LRESULT CALLBACK AbortWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_TIMER) {
    KillTimer(window, 1);
    std::printf("  (the host presses Abort)\n");
    Export<decltype(&Korvel_Abort)>(5)();
    return 0;
  }
  return DefWindowProcA(window, message, w, l);
}

// Without a callback the library shows its reports in its own status window.
static int Transmit(int argc, char **argv, StatusCallback callback) {
  int verbosity = argc > 5 ? std::atoi(argv[5]) : KORVEL_DEBUG;
  if (argc > 6) {
    WNDCLASSA type = {};
    type.lpfnWndProc = AbortWindow;
    type.hInstance = GetModuleHandleA(nullptr);
    type.lpszClassName = "KorvelHostAbort";
    RegisterClassA(&type);
    HWND window = CreateWindowA("KorvelHostAbort", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
    SetTimer(window, 1, std::atoi(argv[6]), nullptr);
  }
  auto transmit = Export<decltype(&Korvel_Transmit)>(1);
  int32_t rc = transmit(0, nullptr, callback, verbosity, argv[2], argv[3], argv[4], 3, 60, 1, 2400, 2, 1024, 0);
  std::printf("korvel-host: answer %d\n", rc);
  return rc;
}

static const char *DriveKind(int32_t kind) {
  switch (kind) {
    case 2: return "no drive";
    case 4: return "5.25-inch 360 KB floppy drive";
    case 8: return "5.25-inch 1.2 MB floppy drive";
    case 16: return "3.5-inch 720 KB floppy drive";
    case 32: return "3.5-inch 1.44 MB floppy drive";
    case 64: return "3.5-inch 2.88 MB floppy drive";
    case 128: return "fixed disk";
    case 256: return "network drive";
    case 5: return "CD-ROM drive";
    case 512: return "RAM disk";
    default: return "not identified";
  }
}

// The machine as the library describes it for a registration card.
static int Inventory() {
  char text[128];
  int32_t cpu = Export<decltype(&Korvel_CPUtype)>(8)();
  std::printf("processor        %d  %s\n", cpu, cpu == 33 ? "386" : cpu == 65 ? "486" : "Pentium or other");
  std::printf("memory           %d  thousands of bytes\n", Export<decltype(&Korvel_MemoryData)>(9)(1));
  Export<decltype(&Korvel_OSversion)>(17)(0, text);
  std::printf("version          %s\n", text);
  std::printf("display          %d  adapter code\n", Export<decltype(&Korvel_VideoType)>(10)());
  int32_t found = Export<decltype(&Korvel_VideoType32)>(19)(text);
  std::printf("display text     %d  %s\n", found, found ? text : "(no registry key)");
  int32_t mouse = Export<decltype(&Korvel_MouseType)>(13)();
  std::printf("pointing device  %d  %s\n", mouse, mouse == 1 ? "none" : mouse == 2 ? "of no identified type" : "typed");
  found = Export<decltype(&Korvel_MouseType32)>(18)(text);
  std::printf("pointer text     %d  %s\n", found, found ? text : "(no registry key)");
  auto ports = Export<decltype(&Korvel_Ports)>(16);
  std::printf("serial ports     %d\nparallel ports   %d\n", ports(1), ports(2));
  char printer[81] = "";
  int32_t rc = Export<decltype(&Korvel_DefaultPrinter)>(14)(printer, sizeof printer - 1);
  std::printf("default printer  %d  %s\n", rc, rc == 0 ? printer : "(none)");
  std::printf("printer status   %d\n", Export<decltype(&Korvel_PrinterStatus)>(15)());
  auto next = Export<decltype(&Korvel_GetNextDrive)>(11);
  auto data = Export<decltype(&Korvel_DriveData)>(12);
  for (int32_t d = next(-1); d != -1; d = next(d)) {
    int32_t kind = 0, size = 0;
    data(d, &kind, &size);
    const char *unit = kind == 128 || kind == 512 ? " MB" : size ? " KB" : "";
    std::printf("drive %c:         %d  %s", 'A' + d, kind, DriveKind(kind));
    if (size) std::printf(", %d%s", size, unit);
    std::printf("\n");
  }
  return 0;
}

int main(int argc, char **argv) {
  dll = LoadLibraryA(KORVEL_DLL_FILE);
  if (!dll) {
    std::fprintf(stderr, "korvel-host: cannot load %s\n", KORVEL_DLL_FILE);
    return 1;
  }
  auto readStamp = Export<decltype(&Korvel_ReadStamp)>(2);
  auto stamp = Export<decltype(&Korvel_Stamp)>(3);
  auto findModem = Export<decltype(&Korvel_FindModem)>(21);
  auto codeToString = Export<decltype(&Korvel_CodeToString)>(24);

  if (argc >= 5 && std::strcmp(argv[1], "transmit") == 0) return Transmit(argc, argv, ShowReport);
  if (argc == 5 && std::strcmp(argv[1], "transmit-window") == 0) return Transmit(argc, argv, nullptr);
  if (argc == 2 && std::strcmp(argv[1], "find-modem") == 0) {
    int32_t port = 1, baud = 38400;
    if (!findModem(&port, &baud, 0)) {
      std::printf("no modem found\n");
      return KORVEL_NO_MODEM;
    }
    std::printf("COM%d %d\n", port, baud);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "message") == 0) {
    char text[81];
    if (codeToString(std::atoi(argv[2]), text) == 0) return 1;
    std::printf("%s\n", text);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "stamp") == 0 && std::strcmp(argv[2], "get") == 0) {
    char value[80];
    int32_t rc = readStamp(argv[3], argv[4], value);
    if (rc == KORVEL_OK) std::printf("%s\n", value);
    return rc;
  }
  if (argc == 2 && std::strcmp(argv[1], "inventory") == 0) return Inventory();
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "print") == 0) {
    int32_t rc = Export<decltype(&Korvel_Print)>(4)(argv[2], argc == 4 ? std::atoi(argv[3]) : 0);
    std::printf("korvel-host: answer %d\n", rc);
    return rc;
  }
  if (argc == 6 && std::strcmp(argv[1], "stamp") == 0 && std::strcmp(argv[2], "set") == 0) {
    return stamp(argv[3], argv[4], argv[5]) == KORVEL_TOO_LONG ? KORVEL_TOO_LONG : 0;
  }
  std::fprintf(stderr,
               "usage: korvel-host transmit CARD PHONE CUSTOMER [VERBOSITY [ABORT-AFTER-MS]]\n"
               "       korvel-host transmit-window CARD PHONE CUSTOMER\n"
               "       korvel-host find-modem | message ID | stamp get PROFILE KEY | stamp set PROFILE KEY VALUE\n"
               "       korvel-host inventory | print CARD [ASK]\n");
  return 2;
}
