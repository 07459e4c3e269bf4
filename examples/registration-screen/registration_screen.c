/*
 * registration_screen.c: a product's registration screen, built on
 * KORVELLIB.dll the way a host program uses it.
 *
 * The user fills in the form; the machine section comes from the library's
 * inventory. Register writes the card file and sends it with Korvel_Transmit
 * in message-code mode: the library hands our callback message numbers and
 * we turn each into its text with Korvel_CodeToString. The call is
 * synchronous, but the library keeps this thread's messages flowing while it
 * waits, so the screen repaints and its Abort button reaches Korvel_Abort.
 * After a successful registration a stamp in a profile file remembers it, and
 * the next start says so. Print and "Print to..." print the card, the latter
 * after the Print Setup dialog.
 */
#include <windows.h>

#include "korvel.h"
#include "resource.h"

/* Where the registration service answers, and how we reach it. */
#define SERVICE_PHONE "5551234"
#define FIRST_PORT 1
#define BAUD 2400
#define DIAL_TRIES 3
#define DIAL_WAIT_SECONDS 60
#define PROTOCOL 2
#define BLOCK_SIZE 1024
#define VERBOSITY KORVEL_DETAILS

/* The stamp, in a profile file of the Windows folder. */
#define STAMP_PROFILE "REGSCRN.INI"
#define STAMP_KEY "Registered"

static HWND screen;
static BOOL transmitting;
static BOOL closeWhenDone;
static char cardPath[MAX_PATH];
static char machine[1024];

/* Appends a formatted line to buf (size bytes), cut at its end. */
static void AppendLine(char *buf, int size, const char *format, ...) {
  char line[256];
  va_list args;
  int used = lstrlenA(buf);
  va_start(args, format);
  wvsprintfA(line, format, args);
  va_end(args);
  if (used + lstrlenA(line) + 3 > size) return;
  lstrcatA(buf, line);
  lstrcatA(buf, "\r\n");
}

static const char *ProcessorName(int32_t code) {
  if (code == 33) return "386";
  if (code == 65) return "486";
  return "Pentium or later";
}

static const char *DriveKindName(int32_t kind) {
  switch (kind) {
    case 5: return "CD-ROM";
    case 128: return "fixed";
    case 256: return "network";
    case 512: return "RAM disk";
    case 2: return "none";
    case 0: return "unknown";
    default: return "floppy";
  }
}

/* The machine as the card describes it, one line per question. */
static void DescribeMachine(void) {
  char text[128], drives[256] = "";
  int32_t drive;
  machine[0] = '\0';
  AppendLine(machine, sizeof machine, "Processor: %s", ProcessorName(Korvel_CPUtype()));
  AppendLine(machine, sizeof machine, "Memory: %lu thousand bytes", (unsigned long)Korvel_MemoryData(1));
  Korvel_OSversion(0, text);
  AppendLine(machine, sizeof machine, "Windows version: %s", text);
  if (!Korvel_VideoType32(text)) wsprintfA(text, "adapter code %d", (int)Korvel_VideoType());
  AppendLine(machine, sizeof machine, "Display: %s", text);
  if (!Korvel_MouseType32(text)) lstrcpyA(text, Korvel_MouseType() == 1 ? "none" : "present");
  AppendLine(machine, sizeof machine, "Pointing device: %s", text);
  AppendLine(machine, sizeof machine, "Ports: %d serial, %d parallel", (int)Korvel_Ports(1), (int)Korvel_Ports(2));
  /* The name comes as a field of the given size, without a terminator when
     it fills it: one byte more stays NUL. */
  text[sizeof text - 1] = '\0';
  if (Korvel_DefaultPrinter(text, sizeof text - 1) != 0) lstrcpyA(text, "none");
  AppendLine(machine, sizeof machine, "Printer: %s", text);
  for (drive = Korvel_GetNextDrive(-1); drive != -1; drive = Korvel_GetNextDrive(drive)) {
    int32_t kind = 0, size = 0;
    char one[32];
    Korvel_DriveData(drive, &kind, &size);
    wsprintfA(one, "%s%c: %s", drives[0] ? ", " : "", 'A' + (int)drive, DriveKindName(kind));
    if (lstrlenA(drives) + lstrlenA(one) < (int)sizeof drives) lstrcatA(drives, one);
  }
  AppendLine(machine, sizeof machine, "Drives: %s", drives[0] ? drives : "none");
  SetDlgItemTextA(screen, IDC_MACHINE, machine);
}

static void SetState(const char *text) { SetDlgItemTextA(screen, IDC_STATE, text); }

/* Writes the form and the machine section to the card file. */
static BOOL WriteCard(void) {
  static const struct { int id; const char *label; } fields[] = {
    {IDC_NAME, "Name"}, {IDC_COMPANY, "Company"}, {IDC_ADDRESS, "Address"},
    {IDC_PRODUCT, "Product"}, {IDC_SERIAL, "Serial number"},
  };
  char card[4096] = "", value[512];
  HANDLE file;
  DWORD written;
  int i;
  for (i = 0; i < (int)(sizeof fields / sizeof fields[0]); i++) {
    GetDlgItemTextA(screen, fields[i].id, value, sizeof value);
    AppendLine(card, sizeof card, "%s: %s", fields[i].label, value);
  }
  lstrcatA(card, machine);
  file = CreateFileA(cardPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  WriteFile(file, card, lstrlenA(card), &written, NULL);
  CloseHandle(file);
  return written == (DWORD)lstrlenA(card);
}

static void ShowStamp(void) {
  char when[80], text[128];
  if (Korvel_ReadStamp(STAMP_PROFILE, STAMP_KEY, when) == KORVEL_OK) {
    wsprintfA(text, "This product is already registered (%s).", when);
    SetState(text);
  } else {
    SetState("Not registered yet: fill in the form and press Register.");
  }
}

static void AddReport(const char *text) {
  LRESULT last = SendDlgItemMessageA(screen, IDC_REPORTS, LB_ADDSTRING, 0, (LPARAM)text);
  SendDlgItemMessageA(screen, IDC_REPORTS, LB_SETTOPINDEX, (WPARAM)last, 0);
}

/* The library calls this with each report's message number. 0 is its
   once-a-second heartbeat and its debugging texts; a number without a text
   in the library's table is left out too. */
static void KORVEL_STDCALL OnReport(intptr_t report) {
  char text[81];
  if (report != 0 && Korvel_CodeToString((int32_t)report, text) > 0) AddReport(text);
}

static const char *AnswerText(int32_t answer) {
  switch (answer) {
    case KORVEL_OK: return "Thank you: the product is registered";
    case KORVEL_NO_FILE: return "The card file could not be read";
    case KORVEL_BUSY: return "A registration is already running";
    case KORVEL_NO_MODEM: return "No modem was found";
    case KORVEL_NO_MEMORY: return "Out of memory";
    case KORVEL_DIAL_FAILED: return "The service could not be reached";
    case KORVEL_LOGIN_FAILED: return "The service did not accept the login";
    case KORVEL_SEND_FAILED: return "The card could not be sent";
    case KORVEL_NOT_HUNG_UP: return "The card was sent but the phone did not hang up";
    case KORVEL_ABORTED: return "The registration was aborted";
    case KORVEL_NO_PRINTER: return "No printer";
    case KORVEL_PRINTER_ERROR: return "The printer reported an error";
    default: return "The registration failed";
  }
}

static void ShowAnswer(int32_t answer) {
  char text[160];
  wsprintfA(text, "%s (answer %d).", AnswerText(answer), (int)answer);
  SetState(text);
}

static void EnableButtons(BOOL idle) {
  EnableWindow(GetDlgItem(screen, IDC_REGISTER), idle);
  EnableWindow(GetDlgItem(screen, IDC_PRINT), idle);
  EnableWindow(GetDlgItem(screen, IDC_PRINT_SETUP), idle);
  EnableWindow(GetDlgItem(screen, IDC_ABORT), !idle);
}

static void Register(void) {
  char serial[64], today[32];
  SYSTEMTIME now;
  int32_t answer;
  if (!WriteCard()) {
    ShowAnswer(KORVEL_NO_FILE);
    return;
  }
  GetDlgItemTextA(screen, IDC_SERIAL, serial, sizeof serial);
  SendDlgItemMessageA(screen, IDC_REPORTS, LB_RESETCONTENT, 0, 0);
  SetState("Registering...");
  EnableButtons(FALSE);
  transmitting = TRUE;
  /* The library keeps the mode between calls, but a transmission without a
     callback switches it off; ask for it every time. */
  Korvel_InfoCodes(1);
  answer = Korvel_Transmit(0, screen, OnReport, VERBOSITY, cardPath, SERVICE_PHONE, serial, DIAL_TRIES,
                           DIAL_WAIT_SECONDS, FIRST_PORT, BAUD, PROTOCOL, BLOCK_SIZE, 0);
  transmitting = FALSE;
  if (closeWhenDone) {
    DestroyWindow(screen);
    return;
  }
  EnableButtons(TRUE);
  ShowAnswer(answer);
  if (answer == KORVEL_OK) {
    GetLocalTime(&now);
    wsprintfA(today, "%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    Korvel_Stamp(STAMP_PROFILE, STAMP_KEY, today);
  }
}

static void Print(int32_t ask) {
  int32_t answer;
  if (!WriteCard()) {
    ShowAnswer(KORVEL_NO_FILE);
    return;
  }
  answer = Korvel_Print(cardPath, ask);
  if (answer == KORVEL_OK)
    SetState("The card was printed.");
  else
    ShowAnswer(answer);
}

static INT_PTR CALLBACK ScreenProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (message) {
    case WM_INITDIALOG:
      screen = dialog;
      DescribeMachine();
      ShowStamp();
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_REGISTER:
          if (!transmitting) Register();
          return TRUE;
        case IDC_ABORT:
          /* Only sets the library's flags: its wait ends, it hangs up and
             Korvel_Transmit answers 110. */
          if (transmitting) Korvel_Abort();
          return TRUE;
        case IDC_PRINT:
        case IDC_PRINT_SETUP:
          if (!transmitting) Print(LOWORD(wParam) == IDC_PRINT_SETUP);
          return TRUE;
        case IDCANCEL:
          /* This window is on the stack under Korvel_Transmit while it runs:
             abort, and close once it has answered. */
          if (transmitting) {
            closeWhenDone = TRUE;
            Korvel_Abort();
          } else {
            DestroyWindow(dialog);
          }
          return TRUE;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return TRUE;
  }
  return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  MSG message;
  (void)previous;
  (void)commandLine;
  GetTempPathA(sizeof cardPath - 16, cardPath);
  lstrcatA(cardPath, "REGCARD.TXT");
  if (!CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_REGISTRATION), NULL, ScreenProc, 0)) return 1;
  ShowWindow(screen, show);
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    if (!IsDialogMessageA(screen, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  return 0;
}
