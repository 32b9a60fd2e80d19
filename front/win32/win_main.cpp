// The entry of the Windows program: the window, the worker thread that runs
// every update, and the message loop.
#include <windows.h>

#include "control/core_seams.h"
#include "control/update_worker.h"
#include "data/catalogue.h"
#include "link/adapter.h"
#include "main_window.h"
#include "os/windows/d2xx_library.h"
#include "os/windows/timer_resolution.h"
#include "os/windows/windows_clock.h"
#include "resource_ids.h"
#include "shell/status_log.h"
#include "win32_ui_services.h"

namespace kestan::win32 {
namespace {

constexpr int kTextBufferChars = 100;  // title and class name, with the terminating zero
constexpr int kExitNormal = 0;
constexpr int kExitNoWorker = 1;
constexpr char kNoWorkerText[] = "CreateThread Error !";
constexpr char kNoWorkerTitle[] = "Error";

DWORD WINAPI WorkerThread(LPVOID)
{
    return static_cast<DWORD>(UpdateWorker());
}

// Takes each message of this thread, for whatever window; a key that makes
// an accelerator is not translated further.
int RunMessageLoop(HACCEL accelerators)
{
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (TranslateAcceleratorA(message.hwnd, accelerators, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}

int RunProgram(HINSTANCE instance, int showCommand)
{
    char title[kTextBufferChars];
    char className[kTextBufferChars];
    LoadStringA(instance, IDS_APP_TITLE, title, kTextBufferChars);
    LoadStringA(instance, IDS_CLASS_NAME, className, kTextBufferChars);
    RegisterMainClass(instance, className);
    ClearLog();  // no window yet, so no repaint

    HWND window = CreateMainWindow(instance, className, title);
    if (!window) return kExitNormal;
    ShowWindow(window, showCommand);
    UpdateWindow(window);  // one paint before the worker starts

    HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDA_MAIN_KEYS));
    // The thread's handle is never used again: it is not waited for,
    // signalled or closed; the end of the process ends the worker.
    if (!CreateThread(nullptr, 0, WorkerThread, nullptr, 0, nullptr)) {
        MessageBoxA(window, kNoWorkerText, kNoWorkerTitle, MB_ICONERROR);
        return kExitNoWorker;
    }
    return RunMessageLoop(accelerators);
}

}  // namespace
}  // namespace kestan::win32

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    using namespace kestan;
    os::RequestFineTimerResolution();
    os::WindowsClock clock;
    os::D2xxLibrary adapter;
    win32::Win32UiServices ui;
    InstalledSeams seams({&adapter, &clock, &ui, nullptr});
    UseDataSet(&BuiltInDataSet());

    const int exitCode = win32::RunProgram(instance, showCommand);
    // The worker is never told to stop and may be anywhere in an update.
    // Ending the process here takes it down first, before any object that it
    // uses (those above, the status log) could be destroyed under it.
    ExitProcess(static_cast<UINT>(exitCode));
}
