// screen_driver: drives the registration screen as a user would, from a
// process of its own: it starts the screen, types into its edit controls
// (WM_SETTEXT), presses its buttons (posted WM_COMMAND) and reads back its
// state line and report list. The screen answers these messages from the
// message pumping inside Korvel_Transmit while a registration runs.
//
//   screen_driver SCREEN.exe register   register, then a second start says "already registered"
//   screen_driver SCREEN.exe abort      Abort pressed during the dialing
//   screen_driver SCREEN.exe print      Print, then "Print to..." with OK and with Cancel
//                                       in the Print Setup dialog (a default printer needed)
//   screen_driver SCREEN.exe pose FILE  register, write FILE and leave the screen up
//                                       (for scripts/screenshots)
//
// Prints one "ok:" or "FAILED:" line per check and the screen's reports;
// exits 1 when a check failed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "resource.h"

namespace {

const char *screenPath;
bool failed = false;

void Check(const char *what, bool good, const std::string &got = "") {
  std::printf("%s: %s%s%s\n", good ? "ok" : "FAILED", what, got.empty() ? "" : ": ", got.c_str());
  std::fflush(stdout);
  if (!good) failed = true;
}

// Without a window manager each new window costs seconds unless winex11
// leaves windows unmanaged; the screen reads the setting when it starts.
void UnmanagedWindows() {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE *>("N"), 2);
  RegCloseKey(key);
}

struct Screen {
  PROCESS_INFORMATION process{};
  HWND window = nullptr;
};

// Generous limits: they only keep a broken run from hanging.
constexpr int kStartMs = 60000;
constexpr int kRegistrationMs = 180000;

bool Start(Screen &screen) {
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  std::string command = std::string("\"") + screenPath + "\"";
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &screen.process))
    return false;
  WaitForInputIdle(screen.process.hProcess, kStartMs);
  for (int waited = 0; waited < kStartMs; waited += 50) {
    HWND window = FindWindowA("#32770", "Product Registration");
    DWORD owner = 0;
    if (window) GetWindowThreadProcessId(window, &owner);
    if (window && owner == screen.process.dwProcessId) {
      screen.window = window;
      return true;
    }
    Sleep(50);
  }
  return false;
}

std::string Text(const Screen &screen, int id) {
  char text[2048] = "";
  SendMessageA(GetDlgItem(screen.window, id), WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

void Type(const Screen &screen, int id, const char *text) {
  SendMessageA(GetDlgItem(screen.window, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void Press(const Screen &screen, int id) {
  PostMessageA(screen.window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(screen.window, id)));
}

std::vector<std::string> Reports(const Screen &screen) {
  HWND list = GetDlgItem(screen.window, IDC_REPORTS);
  std::vector<std::string> reports;
  LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  // Wide: Wine hands another process's list box texts over as UTF-16.
  for (LRESULT i = 0; i < count; i++) {
    wchar_t wide[256] = L"";
    char text[256] = "";
    if (SendMessageW(list, LB_GETTEXTLEN, i, 0) < static_cast<LRESULT>(sizeof wide / sizeof wide[0]))
      SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(wide));
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    reports.push_back(text);
  }
  return reports;
}

bool Reported(const Screen &screen, const char *text) {
  for (const std::string &report : Reports(screen))
    if (report == text) return true;
  return false;
}

// Polls until the screen's report list holds text, or the state line
// contains it.
bool WaitFor(const Screen &screen, const char *text, bool inState) {
  for (int waited = 0; waited < kRegistrationMs; waited += 50) {
    if (inState ? Text(screen, IDC_STATE).find(text) != std::string::npos : Reported(screen, text)) return true;
    Sleep(50);
  }
  return false;
}

void FillForm(const Screen &screen) {
  Type(screen, IDC_NAME, "Mary Sample");
  Type(screen, IDC_COMPANY, "Sample & Daughters");
  Type(screen, IDC_ADDRESS, "1 Long Road\r\nSpringfield");
  Type(screen, IDC_PRODUCT, "Korvel Writer 2");
  Type(screen, IDC_SERIAL, "ET-0001");
}

void ShowReports(const Screen &screen) {
  for (const std::string &report : Reports(screen)) std::printf("  report: %s\n", report.c_str());
}

// Close pressed; the screen's process must end by itself.
void Close(Screen &screen) {
  Press(screen, IDCANCEL);
  bool ended = WaitForSingleObject(screen.process.hProcess, kStartMs) == WAIT_OBJECT_0;
  Check("the screen ends when Close is pressed", ended);
  if (!ended) TerminateProcess(screen.process.hProcess, 1);
  CloseHandle(screen.process.hThread);
  CloseHandle(screen.process.hProcess);
}

bool Enabled(const Screen &screen, int id) { return IsWindowEnabled(GetDlgItem(screen.window, id)) != 0; }

// A new start of the screen: its state line begins with state, read from
// the stamp it found.
int StartAgainSays(const char *what, const char *state) {
  Screen again;
  Check("the screen starts again", Start(again));
  if (failed) return 1;
  std::string got = Text(again, IDC_STATE);
  Check(what, got.find(state) == 0, got);
  Close(again);
  return failed ? 1 : 0;
}

int Register() {
  Screen screen;
  Check("the screen starts", Start(screen));
  if (failed) return 1;
  std::string state = Text(screen, IDC_STATE);
  Check("a first start is not registered", state.find("Not registered yet") == 0, state);
  std::string machine = Text(screen, IDC_MACHINE);
  Check("the machine section is filled from the inventory",
        machine.find("Processor: ") != std::string::npos && machine.find("Drives: ") != std::string::npos, machine);
  FillForm(screen);
  Press(screen, IDC_REGISTER);
  Check("the registration ends", WaitFor(screen, "(answer ", true));
  state = Text(screen, IDC_STATE);
  Check("the screen shows answer 0", state.find("(answer 0)") != std::string::npos, state);
  Check("the reports came as texts of message codes", Reported(screen, "Registration successful!"));
  Check("Register is enabled again and Abort disabled", Enabled(screen, IDC_REGISTER) && !Enabled(screen, IDC_ABORT));
  ShowReports(screen);
  Close(screen);

  return StartAgainSays("the next start says already registered", "This product is already registered");
}

int Abort() {
  Screen screen;
  Check("the screen starts", Start(screen));
  if (failed) return 1;
  FillForm(screen);
  Press(screen, IDC_REGISTER);
  Check("the screen reports the dialing", WaitFor(screen, "Dialing the modem.", false));
  Check("during the transmission Abort is enabled and Register disabled",
        Enabled(screen, IDC_ABORT) && !Enabled(screen, IDC_REGISTER));
  Press(screen, IDC_ABORT);
  Check("the registration ends", WaitFor(screen, "(answer ", true));
  std::string state = Text(screen, IDC_STATE);
  Check("the screen shows answer 110", state.find("(answer 110)") != std::string::npos, state);
  Check("the library reported the abort", Reported(screen, "Aborting registration."));
  ShowReports(screen);
  Close(screen);

  return StartAgainSays("an aborted registration leaves no stamp", "Not registered yet");
}

struct SetupSearch {
  DWORD process;
  HWND found;
};

// A dialog of the screen's process other than the screen and the library's
// print window: the system's Print Setup dialog.
BOOL CALLBACK MatchSetup(HWND window, LPARAM param) {
  SetupSearch *search = reinterpret_cast<SetupSearch *>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char type[16] = "", caption[64] = "";
  GetClassNameA(window, type, sizeof type);
  GetWindowTextA(window, caption, sizeof caption);
  if (owner != search->process || std::strcmp(type, "#32770") != 0 || !IsWindowVisible(window) ||
      std::strcmp(caption, "Product Registration") == 0 || std::strcmp(caption, "Printing...") == 0)
    return TRUE;
  search->found = window;
  return FALSE;
}

// Presses "Print to..." and answers the Print Setup dialog with button.
bool PrintThroughSetup(const Screen &screen, int button) {
  Press(screen, IDC_PRINT_SETUP);
  for (int waited = 0; waited < kStartMs; waited += 50) {
    SetupSearch search = {screen.process.dwProcessId, nullptr};
    EnumWindows(MatchSetup, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      PostMessageA(search.found, WM_COMMAND, button, 0);
      return true;
    }
    Sleep(50);
  }
  return false;
}

// Waits for the state line of a print and compares it.
void PrintEnds(const Screen &screen, const char *what, const char *expected) {
  bool ended = false;
  for (int waited = 0; waited < kRegistrationMs && !ended; waited += 50) {
    std::string state = Text(screen, IDC_STATE);
    ended = state.find("printed") != std::string::npos || state.find("(answer ") != std::string::npos;
    if (!ended) Sleep(50);
  }
  std::string state = Text(screen, IDC_STATE);
  Check(what, state == expected, state);
  // Ready for the next print.
  Type(screen, IDC_STATE, "");
}

int Print() {
  Screen screen;
  Check("the screen starts", Start(screen));
  if (failed) return 1;
  FillForm(screen);
  Type(screen, IDC_NAME, "Mary Default");
  Press(screen, IDC_PRINT);
  PrintEnds(screen, "Print prints on the default printer", "The card was printed.");
  Type(screen, IDC_NAME, "Mary Chosen");
  Check("Print to... shows the Print Setup dialog", PrintThroughSetup(screen, IDOK));
  PrintEnds(screen, "OK in Print Setup prints", "The card was printed.");
  Check("Print to... shows the Print Setup dialog again", PrintThroughSetup(screen, IDCANCEL));
  PrintEnds(screen, "Cancel in Print Setup prints nothing", "No printer (answer 112).");
  Close(screen);
  return failed ? 1 : 0;
}

// The screen after a registration, for a picture: FILE tells the script
// that takes it that the screen is ready; the script ends the screen.
int Pose(const char *ready) {
  Screen screen;
  if (!Start(screen)) return 1;
  FillForm(screen);
  Press(screen, IDC_REGISTER);
  if (!WaitFor(screen, "(answer ", true)) return 1;
  FILE *file = std::fopen(ready, "w");
  if (!file) return 1;
  std::fclose(file);
  WaitForSingleObject(screen.process.hProcess, INFINITE);
  return 0;
}

}   // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[2], "pose") == 0) {
    screenPath = argv[1];
    return Pose(argv[3]);
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: screen_driver SCREEN.exe register|abort|print|pose FILE\n");
    return 2;
  }
  screenPath = argv[1];
  UnmanagedWindows();
  if (std::strcmp(argv[2], "register") == 0) return Register();
  if (std::strcmp(argv[2], "abort") == 0) return Abort();
  if (std::strcmp(argv[2], "print") == 0) return Print();
  std::fprintf(stderr, "screen_driver: no scenario %s\n", argv[2]);
  return 2;
}
