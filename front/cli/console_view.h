// The console's face for the update worker: the ten log rows and the
// question, on a terminal or as plain lines.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "shell/status_log.h"
#include "shell/ui_services.h"

namespace kestan::cli {

class ConsoleView final : public UiServices {
public:
    // `terminal`: redraw the rows in place; otherwise print each appended row
    // and each new status row as a line of its own.
    ConsoleView(std::FILE* out, std::FILE* in, bool terminal);
    ~ConsoleView() override;
    ConsoleView(const ConsoleView&) = delete;
    ConsoleView& operator=(const ConsoleView&) = delete;

    void RequestRepaint() override;
    void RequestEnd() override { endRequested_ = true; }
    bool AskYesNo(const char* text, const char* title) override;

    bool EndRequested() const { return endRequested_; }
    // Called with the answer after every question (the simulator plugs in a
    // fresh device when the user says Yes).
    void OnAnswer(std::function<void(bool yes)> onAnswer) { onAnswer_ = std::move(onAnswer); }

private:
    void PrintChange(StatusLog::Change change, const char* text);
    void Redraw();

    std::FILE* out_;
    std::FILE* in_;
    bool terminal_;
    bool blockShown_ = false;  // the ten rows are on screen just above the cursor
    bool endRequested_ = false;
    std::string lastStatus_;
    std::function<void(bool)> onAnswer_;
};

// A log row made fit for one line of a console: control characters (some rows
// begin with a carriage return and line feed) are shown as blanks.
std::string Printable(const char* text);

// "y" or "yes" in any case, with blanks around it, is Yes; everything else No.
bool IsYes(const std::string& answer);

}  // namespace kestan::cli
