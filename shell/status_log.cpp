/*
 * Keeps the ten rows of the status log in a fixed array behind one mutex, and asks the front end
 * to repaint after every change. Each writer copies its text in under the lock, then calls Changed
 * with the lock released, so a listener that reads the rows back through ReadRows does not block
 * on the same mutex.
 */
#include "shell/status_log.h"

#include <cstring>

#include "shell/ui_services.h"

namespace kestan {
namespace {

// A text of this length or more is refused whole: it would not fit a slot.
bool TooLong(const char* text) { return strnlen(text, kLogRowBytes) >= kLogRowBytes; }

}  // namespace

StatusLog::StatusLog() { EmptyRows(); }

void StatusLog::EmptyRows()
{
    for (auto& row : logLines_) row[0] = '\0';
    logCount_ = 0;
    logFull_ = 0;
}

void StatusLog::Clear()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        EmptyRows();
    }
    Changed(Change::Cleared, "");
}

void StatusLog::Append(const char* text)
{
    // A text that is too long is dropped with no change, no listener call and no repaint.
    if (TooLong(text)) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Once full, rows 1 to 9 move up one (9 × 260 bytes), the top row is lost, and the new
        // text goes into row 9.
        if (logFull_) std::memmove(logLines_[0], logLines_[1], sizeof logLines_ - sizeof logLines_[0]);
        std::strcpy(logLines_[logCount_], text);
        // logCount_ stops at 9, the last row's index, so every later append writes there.
        if (logCount_ < kLogRows - 1)
            ++logCount_;
        else
            logFull_ = 1;
    }
    Changed(Change::Appended, text);
}

void StatusLog::SetStatus(const char* text)
{
    if (TooLong(text)) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::strcpy(logLines_[logCount_], text);
    }
    Changed(Change::StatusSet, text);
}

void StatusLog::SetListener(Listener listener) { listener_ = std::move(listener); }

void StatusLog::Changed(Change change, const char* text)
{
    if (listener_) listener_(change, text);
    RequestRepaint();
}

void StatusLog::ReadRows(const std::function<void(int slot, const char* text)>& visit) const
{
    std::lock_guard<std::mutex> guard(lock_);
    for (int slot = 0; slot < kLogRows; ++slot) visit(slot, logLines_[slot]);
}

int StatusLog::Count() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return logCount_;
}

bool StatusLog::Full() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return logFull_ != 0;
}

StatusLog& TheStatusLog()
{
    // Built on first use, which the front ends make before any other thread
    // exists; it lives until the process ends.
    static StatusLog log;
    return log;
}

void ClearLog() { TheStatusLog().Clear(); }
void AppendLogLine(const char* text) { TheStatusLog().Append(text); }
void SetStatusLine(const char* text) { TheStatusLog().SetStatus(text); }

}  // namespace kestan
