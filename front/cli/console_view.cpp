#include "front/cli/console_view.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "protocol/detection.h"

namespace kestan::cli {
namespace {

constexpr char kCursorUpFormat[] = "\x1b[%dA";
constexpr char kClearLine[] = "\r\x1b[2K";
constexpr std::size_t kAnswerMax = 256;
// The search row ends in " (c)", c turning through the spinner's marks.
constexpr std::size_t kSpinnerSuffix = 4;

std::string Trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

bool CanRedrawInPlace(bool isTerminal, const char* term, int rows, int columns)
{
    if (!isTerminal) return false;
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return rows >= kMinTerminalRows && columns >= kMinTerminalColumns;
}

std::string Printable(const char* text)
{
    std::string line(text);
    std::replace_if(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    return line;
}

std::string WithoutSpinner(const std::string& status)
{
    const std::size_t n = status.size();
    if (n >= kSpinnerSuffix && status.compare(n - kSpinnerSuffix, 2, " (") == 0 && status[n - 1] == ')' &&
        std::strchr(kSpinnerChars, status[n - 2]) != nullptr && status[n - 2] != '\0')
        return status.substr(0, n - kSpinnerSuffix);
    return status;
}

bool IsYes(const std::string& answer)
{
    std::string a = Trimmed(answer);
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return a == "y" || a == "yes";
}

ConsoleView::ConsoleView(std::FILE* out, std::FILE* in, bool inPlace, int width)
    : out_(out), in_(in), inPlace_(inPlace), width_(width)
{
    TheStatusLog().SetListener([this](StatusLog::Change change, const char* text) { OnChange(change, text); });
}

ConsoleView::~ConsoleView() { TheStatusLog().SetListener(nullptr); }

void ConsoleView::RequestRepaint()
{
    if (inPlace_) Redraw();
}

void ConsoleView::SetFooter(std::string footer)
{
    footer_ = std::move(footer);
    if (inPlace_) Redraw();
}

void ConsoleView::OnChange(StatusLog::Change change, const char* text)
{
    // A cleared log begins a new attempt: a footer about the last one has
    // said its piece.
    if (change == StatusLog::Change::Cleared) footer_.clear();
    if (!inPlace_) PrintChange(change, text);
}

void ConsoleView::PrintChange(StatusLog::Change change, const char* text)
{
    switch (change) {
    case StatusLog::Change::Cleared: lastStatus_.clear(); return;
    case StatusLog::Change::Appended:
        // Every row, even one that repeats the one before: both ID rows of a
        // device are often alike, and each tells of its own read.
        lastStatus_.clear();
        std::fprintf(out_, "%s\n", Printable(text).c_str());
        break;
    case StatusLog::Change::StatusSet:
        // A turn of the spinner tells nothing that a line could keep.
        if (WithoutSpinner(text) == WithoutSpinner(lastStatus_)) return;
        lastStatus_ = text;
        std::fprintf(out_, "%s\n", Printable(text).c_str());
        break;
    }
    Flush();
}

void ConsoleView::Redraw()
{
    std::string frame;
    if (linesShown_ > 0) {
        char up[16];
        std::snprintf(up, sizeof up, kCursorUpFormat, linesShown_);
        frame += up;
    }
    const auto line = [&](const std::string& text) {
        frame += kClearLine;
        frame += width_ > 0 ? text.substr(0, static_cast<std::size_t>(width_)) : text;
        frame += '\n';
    };
    int lines = 0;
    TheStatusLog().ReadRows([&](int, const char* text) {
        line(Printable(text));
        ++lines;
    });
    // Once a footer has been shown its line stays part of the block, blank
    // when there is none, so that it is overwritten rather than left behind.
    if (!footer_.empty() || linesShown_ > lines) {
        line(footer_);
        ++lines;
    }
    std::fputs(frame.c_str(), out_);
    Flush();
    linesShown_ = lines;
}

void ConsoleView::Flush()
{
    if (std::fflush(out_) != 0 || std::ferror(out_)) outputFailed_ = true;
}

bool ConsoleView::AskYesNo(const char* text, const char* title)
{
    std::fprintf(out_, "%s %s [y/N] ", title, text);
    Flush();
    char answer[kAnswerMax];
    const bool yes = std::fgets(answer, sizeof answer, in_) != nullptr && IsYes(answer);
    if (!inPlace_ || std::feof(in_)) std::fputc('\n', out_);
    // The question and the answer now stand below the rows: start a new block.
    linesShown_ = 0;
    footer_.clear();
    if (onAnswer_) onAnswer_(yes);
    return yes;
}

}  // namespace kestan::cli
