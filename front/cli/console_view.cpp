#include "front/cli/console_view.h"

#include <algorithm>
#include <cctype>

namespace kestan::cli {
namespace {

constexpr char kCursorUpRows[] = "\x1b[10A";
constexpr char kClearLine[] = "\r\x1b[2K";
constexpr std::size_t kAnswerMax = 256;

std::string Trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::string Printable(const char* text)
{
    std::string line(text);
    std::replace_if(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    return line;
}

bool IsYes(const std::string& answer)
{
    std::string a = Trimmed(answer);
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return a == "y" || a == "yes";
}

ConsoleView::ConsoleView(std::FILE* out, std::FILE* in, bool terminal) : out_(out), in_(in), terminal_(terminal)
{
    if (!terminal_)
        TheStatusLog().SetListener([this](StatusLog::Change change, const char* text) { PrintChange(change, text); });
}

ConsoleView::~ConsoleView()
{
    if (!terminal_) TheStatusLog().SetListener(nullptr);
}

void ConsoleView::RequestRepaint()
{
    if (terminal_) Redraw();
}

void ConsoleView::PrintChange(StatusLog::Change change, const char* text)
{
    switch (change) {
    case StatusLog::Change::Cleared: lastStatus_.clear(); return;
    case StatusLog::Change::Appended:
        lastStatus_.clear();
        std::fprintf(out_, "%s\n", Printable(text).c_str());
        break;
    case StatusLog::Change::StatusSet:
        if (text == lastStatus_) return;  // nothing new to tell
        lastStatus_ = text;
        std::fprintf(out_, "%s\n", Printable(text).c_str());
        break;
    }
    std::fflush(out_);
}

void ConsoleView::Redraw()
{
    std::string frame;
    if (blockShown_) frame += kCursorUpRows;
    TheStatusLog().ReadRows([&](int, const char* text) { frame += kClearLine + Printable(text) + "\n"; });
    std::fputs(frame.c_str(), out_);
    std::fflush(out_);
    blockShown_ = true;
}

bool ConsoleView::AskYesNo(const char* text, const char* title)
{
    std::fprintf(out_, "%s %s [y/N] ", title, text);
    std::fflush(out_);
    char answer[kAnswerMax];
    const bool yes = std::fgets(answer, sizeof answer, in_) != nullptr && IsYes(answer);
    if (!terminal_ || std::feof(in_)) std::fputc('\n', out_);
    // The question and the answer now stand below the rows: start a new block.
    blockShown_ = false;
    if (onAnswer_) onAnswer_(yes);
    return yes;
}

}  // namespace kestan::cli
