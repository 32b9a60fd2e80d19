// The user-interface seam: the three services the update logic takes from
// whatever face the program has (the Win32 window, the console, a test).
//
// Until a front end installs its services, a repaint request does nothing,
// an end request does nothing and every question is answered No: the logic
// runs the same with no face at all.
#pragma once

namespace kestan {

class UiServices {
public:
    virtual ~UiServices() = default;
    // Marks the log view for redrawing; may be called from any thread and
    // must never wait for the user-interface thread.
    virtual void RequestRepaint() = 0;
    // Asks the front end to end the program (posted, never waited for).
    virtual void RequestEnd() = 0;
    // Shows a Yes/No question owned by the main view and waits for the
    // answer; true means Yes. Failing to show it counts as No.
    virtual bool AskYesNo(const char* text, const char* title) = 0;
};

// Installs `services` for every later call; nullptr removes them.
void InstallUiServices(UiServices* services);

void RequestRepaint();
void RequestEnd();
bool AskYesNo(const char* text, const char* title);

}  // namespace kestan
