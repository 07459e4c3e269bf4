// The status window on Windows: the modeless dialog STATUSDIALOG from the
// library's resources. Its procedure handles nothing; the user has nothing
// to operate in it.
#include "platform/window.h"

#include <windows.h>

#include "entry/entry.h"

static INT_PTR CALLBACK StatusDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

static void *Win32CreateStatusWindow(void *parent) {
  return CreateDialogParamA(static_cast<HINSTANCE>(LibraryInstance()), "STATUSDIALOG", static_cast<HWND>(parent),
                            StatusDialogProc, 0);
}

static void *Win32StatusTextControl(void *window) { return GetDlgItem(static_cast<HWND>(window), 4321); }

static void Win32SetText(void *control, const char *text) { SetWindowTextA(static_cast<HWND>(control), text); }

static void Win32Destroy(void *window) { DestroyWindow(static_cast<HWND>(window)); }

const WindowSeam &SystemWindows() {
  static const WindowSeam seam = {Win32CreateStatusWindow, Win32StatusTextControl, Win32SetText, Win32Destroy};
  return seam;
}
