// Checks the station's child processes on Windows, run under Wine by
// scripts/wine-checks: this program starts itself as the child ("child
// MODE ...") through StartChildProcess and holds what comes back to the
// contract of front/cli/station/child_process.h: lines split on \n and \r\n, a last
// line without its newline, a line cut at kMaxChildLine, arguments with
// spaces, quotes and backslashes passed unchanged, how the process ended
// (exit code, unhandled exception, killed), a line sent to its input, and a
// child that has ended while another still runs.
//
// Exit status 0 when every case passed.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "front/cli/station/child_process.h"

namespace {

using kestan::cli::ChildEvent;
using kestan::cli::ChildEvents;
using kestan::cli::StartChildProcess;
using kestan::cli::ChildProcess;

constexpr uint32_t kEventWaitMs = 30000;  // a Wine process can take seconds to start
constexpr int kChildExitCode = 3;
constexpr std::size_t kOverlong = kestan::cli::kMaxChildLine + 100;

// ---- the child side ----------------------------------------------------

void WriteRaw(const std::string& bytes)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string Utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Its arguments after "child args", one a line, as the system's own parser
// of command lines reads them.
int EchoArguments()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 3; i < count; ++i) WriteRaw("[" + Utf8(arguments[i]) + "]\n");
    LocalFree(arguments);
    return 0;
}

int LinesOfEveryEnding()
{
    WriteRaw("one\ntwo\r\n\nlast");
    return 0;
}

int OverlongLine()
{
    WriteRaw(std::string(kOverlong, 'x') + "\nafter\n");
    return 0;
}

int ExitWithCode() { return kChildExitCode; }

// An unhandled access violation ends the process with its code, without
// the debugger that Wine would otherwise start.
LONG WINAPI EndWithException(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }
int Crash()
{
    SetUnhandledExceptionFilter(EndWithException);
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return 0;
}

// Answers the first line of its input.
int Answer()
{
    char line[256] = {};
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    line[std::strcspn(line, "\r\n")] = '\0';
    WriteRaw(std::string("got ") + line + "\n");
    return 0;
}

int WaitForever()
{
    WriteRaw("ready\n");
    Sleep(INFINITE);
    return 0;
}

struct ChildMode {
    const char* name;
    int (*run)();
};
constexpr ChildMode kChildModes[] = {
    {"args", EchoArguments}, {"lines", LinesOfEveryEnding}, {"long", OverlongLine}, {"exit", ExitWithCode},
    {"crash", Crash},        {"answer", Answer},            {"wait", WaitForever},
};

int RunChild(const char* mode)
{
    for (const auto& child : kChildModes)
        if (std::strcmp(child.name, mode) == 0) return child.run();
    std::fprintf(stderr, "child_process_check: unknown child mode %s\n", mode);
    return 2;
}

// ---- the supervisor side ------------------------------------------------

// What one child said, up to its ended event.
struct Heard {
    std::vector<std::string> lines;
    std::string ended;  // empty when it did not end in time
    bool cleanExit = false;
};

Heard Listen(ChildEvents& events, int child)
{
    Heard heard;
    while (const auto event = events.Wait(kEventWaitMs)) {
        if (event->child != child) continue;
        if (!event->ended) {
            heard.lines.push_back(event->text);
            continue;
        }
        heard.ended = event->text;
        heard.cleanExit = event->cleanExit;
        break;
    }
    return heard;
}

std::unique_ptr<ChildProcess> Start(int child, std::vector<std::string> args, ChildEvents& events,
                                     std::string* why)
{
    args.insert(args.begin(), "child");
    auto process = StartChildProcess(child, args, events, why);
    if (!process) *why = "not started: " + *why;
    return process;
}

std::string Describe(const Heard& heard)
{
    std::string text = std::to_string(heard.lines.size()) + " line(s)";
    constexpr std::size_t kShown = 40;
    for (const auto& line : heard.lines) {
        const bool cut = line.size() > kShown;
        text += " [" + (cut ? line.substr(0, kShown) + "...(" + std::to_string(line.size()) + ")" : line) + "]";
    }
    return text + ", ended: " + (heard.ended.empty() ? "no" : heard.ended);
}

// A child run to its end: what it said and how it ended.
bool Expect(const std::vector<std::string>& args, const std::vector<std::string>& lines, const std::string& ended,
            bool clean, std::string* why)
{
    ChildEvents events;
    auto process = Start(1, args, events, why);
    if (!process) return false;
    const Heard heard = Listen(events, 1);
    if (heard.lines == lines && heard.ended == ended && heard.cleanExit == clean) return true;
    *why = "heard " + Describe(heard);
    return false;
}

bool LinesSplit(std::string* why) { return Expect({"lines"}, {"one", "two", "", "last"}, "exit 0", true, why); }

bool LongLineCut(std::string* why)
{
    return Expect({"long"}, {std::string(kestan::cli::kMaxChildLine, 'x'), "after"}, "exit 0", true, why);
}

bool ArgumentsUnchanged(std::string* why)
{
    const std::vector<std::string> args = {"plain", "two words", "\"quoted\"", "back\\slash", "ends\\",
                                           "ends with space\\", "", "a\\\"b", "tab\there"};
    std::vector<std::string> echoed;
    for (const auto& argument : args) echoed.push_back("[" + argument + "]");
    std::vector<std::string> all = {"args"};
    all.insert(all.end(), args.begin(), args.end());
    return Expect(all, echoed, "exit 0", true, why);
}

bool ExitCode(std::string* why) { return Expect({"exit"}, {}, "exit " + std::to_string(kChildExitCode), false, why); }

bool Exception(std::string* why) { return Expect({"crash"}, {}, "exception 0xC0000005", false, why); }

bool InputAnswered(std::string* why)
{
    ChildEvents events;
    auto process = Start(1, {"answer"}, events, why);
    if (!process) return false;
    if (!process->Send("hello there")) {
        *why = "Send failed";
        return false;
    }
    const Heard heard = Listen(events, 1);
    if (heard.lines == std::vector<std::string> {"got hello there"} && heard.ended == "exit 0") return true;
    *why = "heard " + Describe(heard);
    return false;
}

bool Killed(std::string* why)
{
    ChildEvents events;
    auto process = Start(1, {"wait"}, events, why);
    if (!process) return false;
    const auto ready = events.Wait(kEventWaitMs);
    if (!ready || ready->text != "ready") {
        *why = "no ready line";
        return false;
    }
    process->Kill();
    const Heard heard = Listen(events, 1);
    if (heard.ended != "killed by TerminateProcess" || heard.cleanExit) {
        *why = "heard " + Describe(heard);
        return false;
    }
    if (process->Send("stop")) {
        *why = "Send to a killed child succeeded";
        return false;
    }
    process->Kill();  // does nothing now
    return true;
}

// A child that ends is heard to end while another, started after it, still
// runs: the second did not inherit the first one's pipe.
bool OneEndsWhileAnotherRuns(std::string* why)
{
    ChildEvents events;
    auto first = Start(1, {"answer"}, events, why);
    auto second = first ? Start(2, {"wait"}, events, why) : nullptr;
    if (!second) return false;
    first->Send("one");
    const Heard heard = Listen(events, 1);
    if (heard.ended != "exit 0") {
        *why = "the first child was not heard to end: " + Describe(heard);
        return false;
    }
    // Destroying the second kills it and still reports its end.
    second.reset();
    const Heard secondHeard = Listen(events, 2);
    if (secondHeard.ended == "killed by TerminateProcess") return true;
    *why = "the second child, destroyed: " + Describe(secondHeard);
    return false;
}

struct Case {
    const char* name;
    bool (*check)(std::string* why);
};
constexpr Case kCases[] = {
    {"lines split on \\n and \\r\\n, last line without newline", LinesSplit},
    {"a line longer than the limit is cut", LongLineCut},
    {"arguments with spaces, quotes and backslashes", ArgumentsUnchanged},
    {"exit code", ExitCode},
    {"unhandled exception", Exception},
    {"a line sent to its input", InputAnswered},
    {"killed", Killed},
    {"one ends while another runs; the destructor kills", OneEndsWhileAnotherRuns},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "child") == 0) return RunChild(argv[2]);
    int failed = 0;
    for (const auto& check : kCases) {
        std::string why;
        const bool passed = check.check(&why);
        std::printf("%s %s%s%s\n", passed ? "ok  " : "FAIL", check.name, passed ? "" : ": ", why.c_str());
        std::fflush(stdout);
        if (!passed) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
