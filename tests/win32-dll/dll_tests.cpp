// KORVELLIB.dll as a host sees it: loaded at run time, its exports found by
// ordinal and by name, its resources in place, and its exports working.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "korvel.h"

namespace {

// Checks a DLL from outside, through Windows loader and resource calls instead of linked symbols.
// The tests share one module handle, loaded on first use and kept until the process ends, so they
// can run in any order. Those that call library functions fetch them by name through Export, typed
// from the declarations in korvel.h.
HMODULE Dll() {
  static HMODULE dll = LoadLibraryA(KORVEL_DLL_FILE);
  return dll;
}

template <typename F>
F Export(const char *name) {
  // The cast checks nothing, so F has to match the export's signature and calling convention;
  // callers take it from the header with decltype.
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(Dll(), name)));
}

TEST(DllTest, Loads) { ASSERT_NE(Dll(), nullptr) << GetLastError(); }

TEST(DllTest, ExportsSitAtTheirOrdinalsWithUndecoratedNames) {
  const struct {
    int ordinal;
    const char *name;
  } exports[] = {
      {1, "Korvel_Transmit"},     {2, "Korvel_ReadStamp"},       {3, "Korvel_Stamp"},
      {4, "Korvel_Print"},        {5, "Korvel_Abort"},           {6, "Korvel_Speaker"},
      {7, "Korvel_Hardware"},     {8, "Korvel_CPUtype"},         {9, "Korvel_MemoryData"},
      {10, "Korvel_VideoType"},   {11, "Korvel_GetNextDrive"},   {12, "Korvel_DriveData"},
      {13, "Korvel_MouseType"},   {14, "Korvel_DefaultPrinter"}, {15, "Korvel_PrinterStatus"},
      {16, "Korvel_Ports"},       {17, "Korvel_OSversion"},      {18, "Korvel_MouseType32"},
      {19, "Korvel_VideoType32"}, {21, "Korvel_FindModem"},      {22, "Korvel_StringSub"},
      {23, "Korvel_InfoCodes"},   {24, "Korvel_CodeToString"},   {30, "Korvel_TamisClientCode"},
  };
  for (const auto &e : exports) {
    FARPROC byOrdinal = GetProcAddress(Dll(), MAKEINTRESOURCEA(e.ordinal));
    // Needed before the comparison: if both lookups failed, null would equal null and the next
    // check would pass.
    EXPECT_NE(byOrdinal, nullptr) << e.name;
    EXPECT_EQ(byOrdinal, GetProcAddress(Dll(), e.name)) << e.name << " at " << e.ordinal;
  }
  // With the table this covers 1 to 30 without a gap, so an export on an unassigned ordinal is
  // caught.
  for (int unassigned : {20, 25, 26, 27, 28, 29})
    EXPECT_EQ(GetProcAddress(Dll(), MAKEINTRESOURCEA(unassigned)), nullptr) << unassigned;
}

TEST(DllTest, TheStringTableHoldsTheMessages) {
  char text[81];
  // LoadStringA answers the length without the terminator: 12 + 1 + 10 = 23.
  EXPECT_EQ(LoadStringA(Dll(), 225, text, sizeof text), 23);
  EXPECT_STREQ(text, "Transmission successful");
  int count = 0;
  // The comparison binds tighter than +=, so an id with text adds 1, not its length, and a missing
  // one adds 0.
  for (int id = 100; id <= 509; ++id) count += LoadStringA(Dll(), id, text, sizeof text) > 0;
  EXPECT_EQ(count, 62);   // 48 of the modem and card, 14 of the network modem
  // The export reaches the table through the instance handle the entry kept.
  auto codeToString = Export<decltype(&Korvel_CodeToString)>("Korvel_CodeToString");
  EXPECT_EQ(codeToString(401, text), 24);
  EXPECT_STREQ(text, "Registration successful!");
  EXPECT_EQ(codeToString(315, text), 0);
}

TEST(DllTest, DialogTemplatesAndVersion) {
  EXPECT_NE(FindResourceA(Dll(), "STATUSDIALOG", MAKEINTRESOURCEA(5)), nullptr);   // RT_DIALOG
  EXPECT_NE(FindResourceA(Dll(), "PRINTDIALOG", MAKEINTRESOURCEA(5)), nullptr);
  EXPECT_NE(FindResourceA(Dll(), MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16)), nullptr);   // RT_VERSION
}

// FALSE leaves messages to the default dialog handling, so the next test sees what the template
// sets up.
INT_PTR CALLBACK Ignore(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST(DllTest, StatusDialogOpensWithItsCaptionAndTextControl) {
  HWND window = CreateDialogParamA(Dll(), "STATUSDIALOG", nullptr, Ignore, 0);
  ASSERT_NE(window, nullptr) << GetLastError();
  char caption[64];
  GetWindowTextA(window, caption, sizeof caption);
  EXPECT_STREQ(caption, "Transmission Information");
  LONG style = GetWindowLongA(window, GWL_STYLE);
  // Nothing here calls ShowWindow, so the visibility has to come from the template.
  EXPECT_TRUE(style & WS_VISIBLE);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_FALSE(style & WS_SYSMENU);
  HWND status = GetDlgItem(window, 4321);
  ASSERT_NE(status, nullptr);
  SetWindowTextA(status, "Dialing the modem.");
  char shown[64];
  GetWindowTextA(status, shown, sizeof shown);
  EXPECT_STREQ(shown, "Dialing the modem.");
  DestroyWindow(window);
}

TEST(DllTest, StampsAndClientCodeThroughTheExports) {
  auto stamp = Export<decltype(&Korvel_Stamp)>("Korvel_Stamp");
  auto readStamp = Export<decltype(&Korvel_ReadStamp)>("Korvel_ReadStamp");
  auto clientCode = Export<decltype(&Korvel_TamisClientCode)>("Korvel_TamisClientCode");
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  // GetTempPathA ends the folder with a backslash; the process id keeps parallel runs from sharing
  // a profile.
  std::string profile = std::string(folder) + "korvel-dll-" + std::to_string(GetCurrentProcessId()) + ".ini";
  EXPECT_EQ(stamp(profile.c_str(), "Key", std::string(81, 'v').c_str()), 111);
  // This answer goes unchecked because the read below shows whether the value arrived.
  stamp(profile.c_str(), "Key", "value");
  char out[80];
  EXPECT_EQ(readStamp(profile.c_str(), "Key", out), 0);
  EXPECT_STREQ(out, "value");
  DeleteFileA(profile.c_str());
  char code[4];
  // Compares pointers: the export has to return the caller's own buffer, which three digits and
  // the terminator fill exactly.
  EXPECT_EQ(clientCode(code), code);
  EXPECT_STREQ(code, "081");
}

}   // namespace
