// The status log: ten rows of text, the program's only report.
//
// AppendLogLine adds a row and scrolls once all ten are in use;
// SetStatusLine overwrites the row that the next append will take (the
// progress percentage and the search spinner live there). Every change asks
// the front end to repaint. The worker thread writes, the view reads, and one
// lock serialises both.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>

namespace kestan {

inline constexpr int kLogRows = 10;
inline constexpr std::size_t kLogRowBytes = 260;  // 259 characters and the NUL

class StatusLog {
public:
    // Building the log empties it, without a repaint request.
    StatusLog();

    void Clear();
    void Append(const char* text);
    void SetStatus(const char* text);

    // Calls `visit(slot, text)` for all ten slots, top row first, while
    // holding the lock, so that a view never sees a half-written scroll.
    void ReadRows(const std::function<void(int slot, const char* text)>& visit) const;

    // A listener hears of every change after it is made: the console prints
    // rows as they come, and tests keep the whole history with it.
    enum class Change { Cleared, Appended, StatusSet };
    using Listener = std::function<void(Change change, const char* text)>;
    void SetListener(Listener listener);

    // Read under the lock; for tests and diagnostics.
    int Count() const;
    bool Full() const;

private:
    void EmptyRows();
    void Changed(Change change, const char* text);

    mutable std::mutex lock_;
    int logCount_;
    int logFull_;
    char logLines_[kLogRows][kLogRowBytes];
    Listener listener_;
};

// The one program-wide log.
StatusLog& TheStatusLog();

void ClearLog();
void AppendLogLine(const char* text);
void SetStatusLine(const char* text);

}  // namespace kestan
