// Real printing through KORVELLIB.dll, loaded as a host loads it, on the
// system's default printer: answers and windows are checked here; the
// pages each card should give are written to WORK\expect.txt for the
// wrapper script, which reads the printed PDFs back. The expected pages come
// from the page rule run over this printer's own measurements.
//
//   print_tests WORK-FOLDER   (a Windows path that ends in a backslash)
//
// The print window and the Print Setup dialog are operated by a hook on the
// thread's window procedures, when they get WM_INITDIALOG.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korvel.h"
#include "tests/page_rule.h"   // before <windows.h>, whose DrawText is a macro

namespace {

std::string work;
FILE *expect = nullptr;
int failures = 0;

void Check(bool ok, const std::string &what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  std::fflush(stdout);
  failures += !ok;
}

// What the hook does with each dialog, and how many print windows it saw.
bool pressAbort = false;
WPARAM setupButton = IDCANCEL;
int printWindows = 0;

LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
  const CWPSTRUCT *call = reinterpret_cast<const CWPSTRUCT *>(lParam);
  if (code == HC_ACTION && call->message == WM_INITDIALOG) {
    char caption[64] = "";
    GetWindowTextA(call->hwnd, caption, sizeof caption);
    if (std::strcmp(caption, "Printing...") == 0) {
      ++printWindows;
      if (pressAbort) PostMessageA(call->hwnd, WM_COMMAND, 100, 0);
    } else {
      PostMessageA(call->hwnd, WM_COMMAND, setupButton, 0);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Each dialog costs seconds without a window manager unless winex11 leaves
// its windows unmanaged; the setting is read when a process starts, so the
// program sets it and runs again.
bool UnmanagedWindows() {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return true;
  char value[8] = "";
  DWORD size = sizeof value;
  bool set =
      RegQueryValueExA(key, "Managed", nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size) == ERROR_SUCCESS &&
      std::strcmp(value, "N") == 0;
  if (!set) RegSetValueExA(key, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE *>("N"), 2);
  RegCloseKey(key);
  return set;
}

int RunAgain() {
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, GetCommandLineA(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process))
    return 1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}

std::string Card(const std::string &name, const std::string &text) {
  std::string path = work + name;
  FILE *file = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return path;
}

// The default printer's device context, made from its "device" entry.
HDC DefaultPrinter() {
  char entry[80];
  GetProfileStringA("windows", "device", ",,,", entry, sizeof entry);
  char *driver = std::strchr(entry, ',');
  if (!driver) return nullptr;
  *driver++ = '\0';
  char *port = std::strchr(driver, ',');
  if (!port) return nullptr;
  *port++ = '\0';
  return CreateDCA(driver, entry, port, nullptr);
}

// The pages the rule gives text on dc: for each, the empty rows above its
// first text and that text's first line.
struct Page {
  int emptyRows;
  std::string firstLine;
};

std::vector<Page> ExpectedPages(HDC dc, const std::string &text) {
  TEXTMETRICA metrics;
  GetTextMetricsA(dc, &metrics);
  int right = GetDeviceCaps(dc, HORZRES) - 4 * metrics.tmMaxCharWidth;
  std::vector<Page> pages;
  auto draw = [&](const char *piece, int length, TextRect *rect, uint32_t format) {
    RECT r = {rect->left, rect->top, rect->right, rect->bottom};
    if (format == kDrawFlags) {
      Page page = {0, ""};
      int i = 0;
      for (; i < length && layout::IsBreak(piece[i]); ++i)
        if (!(piece[i] == '\r' && i + 1 < length && piece[i + 1] == '\n')) ++page.emptyRows;
      for (; i < length && !layout::IsBreak(piece[i]); ++i) page.firstLine += piece[i];
      pages.push_back(page);
      return 0;
    }
    int height = DrawTextA(dc, piece, length, &r, format);
    *rect = {r.left, r.top, r.right, r.bottom};
    return height;
  };
  layout::RulePages(
      draw, [] {}, text.c_str(), GetDeviceCaps(dc, VERTRES), right);
  return pages;
}

double RowPoints(HDC dc) {
  RECT r = {0, 0, 1000, 0};
  int row = DrawTextA(dc, "x", 1, &r, kMeasureFlags);
  return row * 72.0 / GetDeviceCaps(dc, LOGPIXELSY);
}

int32_t (*print)(const char *, int32_t) = nullptr;

int32_t Print(const std::string &file, int32_t ask, const std::string &what) {
  printWindows = 0;
  int32_t answer = print(file.c_str(), ask);
  std::printf("  %s: answer %d\n", what.c_str(), answer);
  return answer;
}

}   // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: print_tests WORK-FOLDER\\\n");
    return 2;
  }
  if (!UnmanagedWindows()) return RunAgain();
  work = argv[1];
  HMODULE dll = LoadLibraryA(KORVEL_DLL_FILE);
  if (!dll) {
    std::printf("FAILED: %s does not load\n", KORVEL_DLL_FILE);
    return 1;
  }
  print = reinterpret_cast<decltype(print)>(reinterpret_cast<void *>(GetProcAddress(dll, MAKEINTRESOURCEA(4))));
  SetWindowsHookExA(WH_CALLWNDPROC, Hook, nullptr, GetCurrentThreadId());
  expect = std::fopen((work + "expect.txt").c_str(), "wb");

  HDC dc = DefaultPrinter();
  Check(dc != nullptr, "the default printer has a device context");
  if (!dc) return 1;

  std::string lines;
  for (int i = 1; i <= 150; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "Line %03d\r\n", i);
    lines += line;
  }
  std::string file = Card("lines150.txt", lines);
  std::vector<Page> pages = ExpectedPages(dc, lines);
  Check(Print(file, 0, "150 lines") == 0 && printWindows == 1, "150 lines print, in a print window");
  std::fprintf(expect, "CARD %s|%zu|%.2f\n", file.c_str(), pages.size(), RowPoints(dc));
  for (size_t i = 0; i < pages.size(); ++i)
    std::fprintf(expect, "PAGE %zu|%d|%s\n", i + 1, pages[i].emptyRows, pages[i].firstLine.c_str());
  Check(pages.size() > 1, "the 150 lines take " + std::to_string(pages.size()) + " pages");

  file = Card("tabs.txt", "Name:\tA. User\r\nTools & Dies\t&Co\r\n");
  Check(Print(file, 0, "tabs and ampersands") == 0, "tabs and ampersands print");
  std::fprintf(expect, "CARD %s|1|0\nHAS Name:  +A\\. User\nHAS Tools & Dies  +&Co\n", file.c_str());

  file = Card("cut.txt", std::string("Before the cut\r\n\0After the cut\r\n", 32));
  Check(Print(file, 0, "a NUL byte") == 0, "a card with a NUL byte prints");
  std::fprintf(expect, "CARD %s|1|0\nHAS Before the cut\nLACKS After\n", file.c_str());

  file = Card("empty.txt", "");
  Check(Print(file, 0, "empty") == 0, "an empty card answers 0");
  std::fprintf(expect, "CARD %s|1|0\nLACKS [^[:space:]]\n", file.c_str());

  file = work + "missing.txt";
  Check(Print(file, 0, "missing") == 101, "a missing card answers 101");
  std::fprintf(expect, "CARD %s|1|0\nLACKS [^[:space:]]\n", file.c_str());

  setupButton = IDOK;
  file = Card("setup.txt", "Chosen in Print Setup\r\n");
  Check(Print(file, 1, "Print Setup, OK") == 0, "a printer chosen in Print Setup prints");
  std::fprintf(expect, "CARD %s|1|0\nHAS Chosen in Print Setup\n", file.c_str());

  setupButton = IDCANCEL;
  file = Card("cancel.txt", "Never printed\r\n");
  Check(Print(file, 1, "Print Setup, Cancel") == 112 && printWindows == 0, "Print Setup cancelled: 112, no window");
  std::fprintf(expect, "NOPDF %s\n", file.c_str());

  pressAbort = true;
  file = Card("abort.txt", lines);
  Check(Print(file, 0, "Abort") == 110 && printWindows == 1, "Abort pressed in the print window: 110");
  std::fprintf(expect, "NOPDF %s\n", file.c_str());
  pressAbort = false;

  DeleteDC(dc);
  WriteProfileStringA("windows", "device", nullptr);
  file = Card("noprinter.txt", "No printer\r\n");
  Check(Print(file, 0, "no printer") == 112 && printWindows == 0, "no default printer: 112, no window");
  std::fprintf(expect, "NOPDF %s\n", file.c_str());

  std::fclose(expect);
  return failures ? 1 : 0;
}
