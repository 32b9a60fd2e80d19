// The three services that the update logic takes from the window: the
// repaint request, the end request and the question box, all addressed to
// the main window. Each may be called from the worker thread; none waits for
// the user-interface thread except the question, which is meant to.
#pragma once

#include "shell/ui_services.h"

namespace kestan::win32 {

class Win32UiServices final : public UiServices {
public:
    void RequestRepaint() override;
    void RequestEnd() override;
    bool AskYesNo(const char* text, const char* title) override;
};

}  // namespace kestan::win32
