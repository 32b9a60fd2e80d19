// The console's face for the update worker: the ten log rows and the
// question, on a terminal or as plain lines.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "shell/status_log.h"
#include "shell/ui_services.h"

namespace kestan::cli {

// The smallest terminal on which the rows are redrawn in place: the ten rows
// themselves, and room for the rows' longest fixed texts.
inline constexpr int kMinTerminalRows = kLogRows;
inline constexpr int kMinTerminalColumns = 40;

// Whether the rows can be redrawn in place: a terminal that understands the
// cursor movements (not TERM=dumb) and is large enough. `rows` and
// `columns` are 0 when unknown, which counts as too small.
bool CanRedrawInPlace(bool isTerminal, const char* term, int rows, int columns);

class ConsoleView final : public UiServices {
public:
    // `inPlace`: redraw the rows in place, each cut to `width` columns (0: not
    // cut); otherwise print each appended row and each new status row as a
    // line of its own.
    ConsoleView(std::FILE* out, std::FILE* in, bool inPlace, int width = 0);
    ~ConsoleView() override;
    ConsoleView(const ConsoleView&) = delete;
    ConsoleView& operator=(const ConsoleView&) = delete;

    void RequestRepaint() override;
    void RequestEnd() override { endRequested_ = true; }
    bool AskYesNo(const char* text, const char* title) override;

    bool EndRequested() const { return endRequested_; }
    bool InPlace() const { return inPlace_; }
    // Whether a write to `out` has failed: the program cannot report any more
    // and must end.
    bool OutputFailed() const { return outputFailed_; }
    // Called with the answer after every question (the simulator plugs in a
    // fresh device when the user says Yes).
    void OnAnswer(std::function<void(bool yes)> onAnswer) { onAnswer_ = std::move(onAnswer); }
    // A line under the ten rows while the program waits for the user, redrawn
    // with them, until the log is cleared; empty for none. Only in place: off
    // a terminal the caller tells the user on standard error.
    void SetFooter(std::string footer);

private:
    void OnChange(StatusLog::Change change, const char* text);
    void PrintChange(StatusLog::Change change, const char* text);
    void Redraw();
    void Flush();

    std::FILE* out_;
    std::FILE* in_;
    bool inPlace_;
    int width_;
    int linesShown_ = 0;  // lines of the block just above the cursor, 0 for none
    bool endRequested_ = false;
    bool outputFailed_ = false;
    std::string lastStatus_;
    std::string footer_;
    std::function<void(bool)> onAnswer_;
};

// A log row made fit for one line of a console: control characters (some rows
// begin with a carriage return and line feed) are shown as blanks.
std::string Printable(const char* text);

// A status row without the search spinner that turns at its end, so that two
// rows which differ only in the spinner compare equal.
std::string WithoutSpinner(const std::string& status);

// "y" or "yes" in any case, with blanks around it, is Yes; everything else No.
bool IsYes(const std::string& answer);

}  // namespace kestan::cli
