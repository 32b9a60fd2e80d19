#include "win32_ui_services.h"

#include <windows.h>

#include "main_window.h"
#include "resource_ids.h"

namespace kestan::win32 {
namespace {

// Yes and No, the question icon, and No as the default button.
constexpr UINT kQuestionBoxStyle = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
static_assert(kQuestionBoxStyle == 0x124);

}  // namespace

// Only marks the window: the paint runs later on the user-interface thread.
void Win32UiServices::RequestRepaint()
{
    if (HWND window = MainWindow()) InvalidateRect(window, nullptr, TRUE);
}

// Posted, never sent, so the worker does not wait for the window.
void Win32UiServices::RequestEnd()
{
    if (HWND window = MainWindow()) PostMessageA(window, WM_COMMAND, CMD_EXIT, 0);
}

// Modal to the main window; a box that cannot be shown answers 0, which is No.
bool Win32UiServices::AskYesNo(const char* text, const char* title)
{
    return MessageBoxA(MainWindow(), text, title, kQuestionBoxStyle) == IDYES;
}

}  // namespace kestan::win32
