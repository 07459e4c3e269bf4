// The real status window: a transmission without a callback shows its
// reports in STATUSDIALOG's status text, and the window goes with the end.
#include <windows.h>
#include <gtest/gtest.h>

#include "entry/entry.h"
#include "status/status.h"

namespace {

TEST(StatusWindowTest, ShowsTheReportsAndCloses) {
  LibraryEntry(GetModuleHandleA(nullptr), 1, nullptr);   // the resources are in this program
  StatusBegin(nullptr, 1, nullptr);
  HWND window = FindWindowA(nullptr, "Transmission Information");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  StatusReport(1, 107);
  StatusReport(2, 108);   // above the verbosity
  char text[81] = "";
  GetDlgItemTextA(window, 4321, text, sizeof text);
  EXPECT_STREQ(text, "Dialing the modem.");
  char note[81] = "";
  HWND child = GetWindow(window, GW_CHILD);
  for (; child; child = GetWindow(child, GW_HWNDNEXT)) {
    GetWindowTextA(child, note, sizeof note);
    if (note[0] == 'T') break;
  }
  EXPECT_STREQ(note, "This transmission may take just over 1 minute.");
  StatusEnd();
  EXPECT_FALSE(IsWindow(window));
}

}   // namespace
