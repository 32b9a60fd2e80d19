// The main window: the logo, the ten rows of the status log, the menu, and
// the arrow keys that move the window by one pixel.
//
// The window is created once by the entry; after that, its handle never
// changes and any thread may read it (the worker owns its question box by it
// and posts the end request to it).
#pragma once

#include <windows.h>

namespace kestan::win32 {

// Outer size of the main window, in pixels.
inline constexpr int kMainWindowWidth = 500;
inline constexpr int kMainWindowHeight = 250;

// Client-area layout: the logo's top-left corner, and the rows of the log.
inline constexpr int kLogoLeft = 300;
inline constexpr int kLogoTop = 5;
inline constexpr int kRowLeft = 5;
inline constexpr int kFirstRowTop = 10;
inline constexpr int kRowPitch = 18;

// Registers the main window's class under `className`; the result is not
// examined, since a failed registration makes the creation fail next.
void RegisterMainClass(HINSTANCE instance, const char* className);

// Creates the main window and keeps its handle and `instance` (for the logo
// and the About dialog). Null when creation failed.
HWND CreateMainWindow(HINSTANCE instance, const char* className, const char* title);

// The main window, or null until CreateMainWindow has made it.
HWND MainWindow();

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PaintMainWindow(HWND window);
void MoveWindowBy(HWND window, int dx, int dy);

}  // namespace kestan::win32
