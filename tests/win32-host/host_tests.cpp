// The DLL as a host meets it during a transmission, against a modem on COM1
// (korvel-line on a pty): the status window that the library opens when the
// host gives no callback, read back from the host's own code while the
// transmission runs, and a Korvel_Transmit called from inside the callback.
// Each suite needs a line of its own; wine_host.sh runs them one by one.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "korvel.h"

namespace {

constexpr int kStatusText = 4321;
const char *const kCaption = "Transmission Information";

std::string Card() {
  char path[MAX_PATH];
  GetTempPathA(sizeof path - 16, path);
  std::string card = std::string(path) + "hostcard.txt";
  FILE *file = std::fopen(card.c_str(), "wb");
  std::fputs("Name: Mary Sample\r\nSerial: ET-0001\r\n", file);
  std::fclose(file);
  return card;
}

int32_t Transmit(const std::string &card, HWND parent, StatusCallback callback, int32_t verbosity) {
  return Korvel_Transmit(0, parent, callback, verbosity, card.c_str(), "5551234", "A12", 3, 60, 1, 2400, 2, 1024, 0);
}

// What the host saw of the status window while the transmission ran.
struct Seen {
  std::vector<std::string> texts;   // the status text after each change, in order
  std::set<std::string> captions;
  std::set<HWND> owners;
  bool alwaysVisible = true;
  std::vector<std::string> timerTexts;   // the status text when the host's timer fired
};
Seen seen;

BOOL CALLBACK MatchCaption(HWND window, LPARAM result) {
  char caption[64] = "";
  GetWindowTextA(window, caption, sizeof caption);
  if (std::string(caption) != kCaption) return TRUE;
  *reinterpret_cast<HWND *>(result) = window;
  return FALSE;
}

HWND StatusWindow() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), MatchCaption, reinterpret_cast<LPARAM>(&found));
  return found;
}

// After the library set the status text, read the window back.
LRESULT CALLBACK AfterWindowCall(int code, WPARAM wParam, LPARAM lParam) {
  const CWPRETSTRUCT *call = reinterpret_cast<const CWPRETSTRUCT *>(lParam);
  if (code == HC_ACTION && call->message == WM_SETTEXT && GetDlgCtrlID(call->hwnd) == kStatusText) {
    HWND dialog = GetParent(call->hwnd);
    char caption[64] = "", text[256] = "";
    GetWindowTextA(dialog, caption, sizeof caption);
    GetDlgItemTextA(dialog, kStatusText, text, sizeof text);
    seen.captions.insert(caption);
    seen.texts.push_back(text);
    seen.owners.insert(GetWindow(dialog, GW_OWNER));
    if (!IsWindowVisible(dialog)) seen.alwaysVisible = false;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The host's timer, run by the library's message pumping.
void CALLBACK HostTimer(HWND, UINT, UINT_PTR, DWORD) {
  HWND window = StatusWindow();
  if (!window) return;
  char text[256] = "";
  GetDlgItemTextA(window, kStatusText, text, sizeof text);
  seen.timerTexts.push_back(text);
}

bool Has(const std::vector<std::string> &texts, const std::string &text) {
  for (const std::string &t : texts)
    if (t == text) return true;
  return false;
}

TEST(StatusWindow, ShowsEachReportUnderItsCaptionWhileTheTransmissionRuns) {
  std::string card = Card();
  HWND host = CreateWindowA("STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROCRET, AfterWindowCall, nullptr, GetCurrentThreadId());
  UINT_PTR timer = SetTimer(nullptr, 0, 100, HostTimer);

  EXPECT_EQ(Transmit(card, host, nullptr, 1), KORVEL_OK);

  KillTimer(nullptr, timer);
  UnhookWindowsHookEx(hook);
  EXPECT_EQ(seen.captions, std::set<std::string>{kCaption});
  EXPECT_EQ(seen.owners, std::set<HWND>{host}) << "the host's window owns the status window";
  EXPECT_TRUE(seen.alwaysVisible);
  // Level 1 only: the stages and the outcome, each replacing the last.
  EXPECT_TRUE(Has(seen.texts, "Dialing the modem."));
  EXPECT_TRUE(Has(seen.texts, "Logging in."));
  EXPECT_TRUE(Has(seen.texts, "Transmitting the registration."));
  ASSERT_FALSE(seen.texts.empty());
  EXPECT_EQ(seen.texts.back(), "Registration successful!");
  // The modem takes seconds to answer the dial: the host's timer finds the
  // window showing that report. Before the first report it is empty.
  EXPECT_TRUE(Has(seen.timerTexts, "Dialing the modem."));
  for (const std::string &text : seen.timerTexts) EXPECT_TRUE(text.empty() || Has(seen.texts, text)) << text;
  EXPECT_EQ(StatusWindow(), nullptr) << "the status window is gone after the transmission";
  DestroyWindow(host);
}

// The callback runs inside the transmission; the library refuses a second
// one there and the first goes on to the end.
std::vector<int32_t> nestedAnswers;
std::string nestedCard;
std::vector<std::string> reports;

void KORVEL_STDCALL TransmitAgain(intptr_t report) {
  reports.push_back(reinterpret_cast<const char *>(report));
  if (nestedAnswers.empty()) nestedAnswers.push_back(Transmit(nestedCard, nullptr, TransmitAgain, 4));
}

TEST(Nested, TransmitFromInsideTheCallbackAnswers102) {
  nestedCard = Card();
  EXPECT_EQ(Transmit(nestedCard, nullptr, TransmitAgain, 4), KORVEL_OK);
  EXPECT_EQ(nestedAnswers, std::vector<int32_t>{KORVEL_BUSY});
  EXPECT_TRUE(Has(reports, "Registration successful!"));
}

}   // namespace
