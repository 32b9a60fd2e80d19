// The About dialog: the program's icon and version, and the list of every
// firmware image built into the program with its display version.
#pragma once

#include <windows.h>

namespace kestan::win32 {

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kestan::win32
