// The station's child processes, as the supervisor sees them: each one is
// this same program started again with other arguments (an adapter's
// process). Its standard output is read line by line on a thread of its own
// and handed to one queue that the supervisor waits on; its standard input
// takes the supervisor's commands; its standard error is the supervisor's.
// One file per system provides StartChildProcess, chosen at link time.
//
// A child runs in a process group of its own (CREATE_NEW_PROCESS_GROUP on
// Windows), so the terminal's Ctrl-C reaches the supervisor only, which then
// decides what each child is to do.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestan::cli {

// What a child process said or did.
struct ChildEvent {
    int child = 0;       // the number the supervisor gave it at start
    bool ended = false;  // false: `text` is one line of its output, without the newline
    // When ended: how it ended, in words: "exit 0", "exit 3",
    // "killed by signal 9", "exception 0xC0000005".
    std::string text;
    bool cleanExit = false;  // when ended: it exited with status 0
};

// The queue between the readers' threads and the supervisor; any thread may
// push, one thread waits.
class ChildEvents {
public:
    void Push(ChildEvent event);
    // The oldest event, waiting for one at most `ms` milliseconds of real
    // time; nullopt when none came.
    std::optional<ChildEvent> Wait(uint32_t ms);

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<ChildEvent> events_;
};

// A running child.
//
// Contract for each system's implementation:
// - Every line the child writes to its standard output becomes one event
//   with ended == false, in order; a last line without its newline counts.
//   A line longer than kMaxChildLine bytes is cut at that length and the
//   rest of it dropped (the supervisor then sees a line it cannot parse).
// - Once its output has reached its end and the process has ended, exactly
//   one event with ended == true follows, with how it ended.
// - Send writes one line (a newline is added) to its standard input; false
//   when that fails (the child has gone). It never blocks for long: the
//   child reads its input on a thread of its own.
// - Kill ends the process at once (SIGKILL, TerminateProcess); the ended
//   event still follows. Killing an ended process does nothing.
// - The destructor kills the process if it still runs, waits for the
//   reader thread and reaps the process; it never leaves a zombie.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual bool Send(const std::string& line) = 0;
    virtual void Kill() = 0;
};

inline constexpr std::size_t kMaxChildLine = 64 * 1024;

// Starts this program (its own executable: /proc/self/exe,
// GetModuleFileNameW) with `args` (without the program name). Null, with a
// one-line reason in `error`, when it cannot be started.
std::unique_ptr<ChildProcess> StartChildProcess(int child, const std::vector<std::string>& args, ChildEvents& events,
                                                std::string* error);

}  // namespace kestan::cli
