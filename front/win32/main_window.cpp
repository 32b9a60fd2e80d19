#include "main_window.h"

#include <cstring>

#include "about_dialog.h"
#include "resource_ids.h"
#include "shell/status_log.h"

namespace kestan::win32 {
namespace {

HINSTANCE appInstance = nullptr;
HWND mainWindow = nullptr;

// Draws the logo bitmap, loaded afresh and released again at every paint.
// Only the bitmap's own pixels are copied; the rest of the client area keeps
// the background that the paint's erase laid down.
void DrawLogo(HDC dc)
{
    HBITMAP logo = LoadBitmapA(appInstance, MAKEINTRESOURCEA(IDB_LOGO));
    if (!logo) return;
    BITMAP size{};
    GetObjectA(logo, sizeof size, &size);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, logo);
    BitBlt(dc, kLogoLeft, kLogoTop, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(logo);
}

// Draws the log's non-empty rows in the drawing context's defaults (system
// font, black on white). The rows are read under the log's lock, so a row is
// never drawn half-written or in the middle of a scroll.
void DrawLogRows(HDC dc)
{
    TheStatusLog().ReadRows([dc](int slot, const char* text) {
        const std::size_t length = std::strlen(text);
        if (length > 0) TextOutA(dc, kRowLeft, kFirstRowTop + kRowPitch * slot, text, static_cast<int>(length));
    });
}

}  // namespace

void RegisterMainClass(HINSTANCE instance, const char* className)
{
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_KESTAN));
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszMenuName = MAKEINTRESOURCEA(IDM_MAIN_MENU);
    windowClass.lpszClassName = className;
    RegisterClassExA(&windowClass);
}

HWND CreateMainWindow(HINSTANCE instance, const char* className, const char* title)
{
    appInstance = instance;
    mainWindow = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, kMainWindowWidth,
                                 kMainWindowHeight, nullptr, nullptr, instance, nullptr);
    return mainWindow;
}

HWND MainWindow() { return mainWindow; }

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        PaintMainWindow(window);
        return 0;
    case WM_KEYDOWN:
        // Every key is taken here; only the arrows do something.
        switch (wParam) {
        case VK_LEFT: MoveWindowBy(window, -1, 0); break;
        case VK_UP: MoveWindowBy(window, 0, -1); break;
        case VK_RIGHT: MoveWindowBy(window, +1, 0); break;
        case VK_DOWN: MoveWindowBy(window, 0, +1); break;
        default: break;
        }
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case CMD_ABOUT:
            DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_ABOUTBOX), window, AboutDlgProc, 0);
            return 0;
        case CMD_EXIT:
            DestroyWindow(window);
            return 0;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void PaintMainWindow(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    DrawLogo(dc);
    DrawLogRows(dc);
    EndPaint(window, &paint);
}

void MoveWindowBy(HWND window, int dx, int dy)
{
    RECT outer;
    if (!GetWindowRect(window, &outer)) return;
    MoveWindow(window, outer.left + dx, outer.top + dy, outer.right - outer.left, outer.bottom - outer.top, TRUE);
}

}  // namespace kestan::win32
