// korvel-host: a Windows host program that loads KORVELLIB.dll at run time,
// as a product's set-up program does, and calls its exports by ordinal.
//
//   korvel-host transmit CARD PHONE CUSTOMER [VERBOSITY [ABORT-AFTER-MS]]
//   korvel-host transmit-window CARD PHONE CUSTOMER     reports in the library's window
//   korvel-host find-modem
//   korvel-host message ID
//   korvel-host stamp get PROFILE KEY
//   korvel-host stamp set PROFILE KEY VALUE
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
  int verbosity = argc > 5 ? std::atoi(argv[5]) : 4;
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

int main(int argc, char **argv) {
  dll = LoadLibraryA("KORVELLIB.dll");
  if (!dll) {
    std::fprintf(stderr, "korvel-host: cannot load KORVELLIB.dll\n");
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
  if (argc == 6 && std::strcmp(argv[1], "stamp") == 0 && std::strcmp(argv[2], "set") == 0) {
    return stamp(argv[3], argv[4], argv[5]) == KORVEL_TOO_LONG ? KORVEL_TOO_LONG : 0;
  }
  std::fprintf(stderr,
               "usage: korvel-host transmit CARD PHONE CUSTOMER [VERBOSITY [ABORT-AFTER-MS]]\n"
               "       korvel-host transmit-window CARD PHONE CUSTOMER\n"
               "       korvel-host find-modem | message ID | stamp get PROFILE KEY | stamp set PROFILE KEY VALUE\n");
  return 2;
}
