// The station's child processes on Windows: CreateProcessW on our own
// executable, anonymous pipes for its standard input and output, and one
// reader thread per child that blocks in ReadFile.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "front/cli/station/child_process.h"

namespace kestan::cli {
namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr DWORD kFirstPathLength = MAX_PATH;
constexpr DWORD kLongestPath = 32768;  // the longest path Windows accepts
// The exit code a child killed by the supervisor ends with; the ended event
// calls it killed only when the supervisor did kill it.
constexpr UINT kKilledExitCode = 137;
// Exit codes from here on are NTSTATUS error values (an access violation is
// 0xC0000005): the process died of an exception it did not handle.
constexpr DWORD kFirstExceptionCode = 0xC0000000;

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& text)
{
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

// The system's own words for `code`, without the line end it appends.
std::string SystemReason(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = length ? std::wstring(text, length) : L"error " + std::to_wstring(code);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' '))
        reason.pop_back();
    return Utf8(reason);
}

// The full path of this program; empty when it cannot be had.
std::wstring OwnPath()
{
    for (DWORD size = kFirstPathLength; size <= kLongestPath; size *= 2) {
        std::wstring path(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) return {};
        // A path that filled the buffer may have been cut short.
        if (length < size) return path.substr(0, length);
    }
    return {};
}

// One argument quoted so that CommandLineToArgvW, and the C runtime's own
// parser, give it back unchanged: backslashes are literal except before a
// quote, where each one is doubled and the quote escaped.
std::wstring QuoteArgument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted.push_back(c);
        backslashes = 0;
    }
    // The closing quote follows: the backslashes before it are doubled.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

// The program's name is read up to the next quote with no escapes, and a
// Windows path holds no quote, so it is only put between quotes.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& args)
{
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& argument : args) line += L" " + QuoteArgument(Wide(argument));
    return line;
}

// A handle that is closed when it goes out of scope.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { Reset(); }

    HANDLE Get() const { return handle_; }
    HANDLE* Out() { return &handle_; }
    void Reset()
    {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// The pipes of one child: the child's ends are inheritable, ours are not,
// so no other program we start holds them open.
struct ChildPipes {
    OwnedHandle childInput, ourInput;    // its standard input, read / write end
    OwnedHandle ourOutput, childOutput;  // its standard output, read / write end
    OwnedHandle childError;              // an inheritable copy of our standard error, if we have one
};

bool MakeChildPipes(ChildPipes& pipes)
{
    if (!CreatePipe(pipes.childInput.Out(), pipes.ourInput.Out(), nullptr, 0) ||
        !CreatePipe(pipes.ourOutput.Out(), pipes.childOutput.Out(), nullptr, 0))
        return false;
    if (!SetHandleInformation(pipes.childInput.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        !SetHandleInformation(pipes.childOutput.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return false;
    // Our standard error is shared with the child as it is; a copy of it is
    // made inheritable rather than changing our own handle.
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE) {
        HANDLE self = GetCurrentProcess();
        if (!DuplicateHandle(self, error, self, pipes.childError.Out(), 0, TRUE, DUPLICATE_SAME_ACCESS))
            pipes.childError.Reset();  // started without a standard error rather than not at all
    }
    return true;
}

// Only the handles in the list are inherited, even while another thread
// makes inheritable handles of its own.
class InheritedHandles {
public:
    explicit InheritedHandles(const ChildPipes& pipes)
    {
        handles_.push_back(pipes.childInput.Get());
        handles_.push_back(pipes.childOutput.Get());
        if (pipes.childError.Get()) handles_.push_back(pipes.childError.Get());
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            list_ = list;
        else
            DeleteProcThreadAttributeList(list);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles()
    {
        if (list_) DeleteProcThreadAttributeList(list_);
    }
    // Null when the list could not be made.
    LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Splits a byte stream into lines: "\n" or "\r\n" ends one, a line is cut at
// kMaxChildLine bytes and the rest of it dropped.
class LineSplitter {
public:
    template <typename Emit>
    void Feed(const char* data, std::size_t size, Emit emit)
    {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                emit(Take());
            } else if (line_.size() < kMaxChildLine) {
                line_.push_back(data[i]);
            }
        }
    }
    // The end of the stream: a last line without its newline still counts.
    template <typename Emit>
    void Finish(Emit emit)
    {
        if (!line_.empty()) emit(Take());
    }

private:
    std::string Take()
    {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        std::string line = std::move(line_);
        line_.clear();
        return line;
    }

    std::string line_;
};

// How a process that ended with `code` ended, in words.
ChildEvent EndedEvent(int child, DWORD code, bool killedByUs)
{
    char text[64];
    if (killedByUs && code == kKilledExitCode) {
        std::snprintf(text, sizeof text, "killed by TerminateProcess");
    } else if (code >= kFirstExceptionCode) {
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
    } else {
        std::snprintf(text, sizeof text, "exit %lu", static_cast<unsigned long>(code));
    }
    return ChildEvent {child, true, text, code == 0};
}

class WindowsChild final : public ChildProcess {
public:
    WindowsChild(int child, ChildEvents& events, PROCESS_INFORMATION started, ChildPipes& pipes)
        : child_(child), events_(events), process_(started.hProcess)
    {
        CloseHandle(started.hThread);  // never needed: the child is never suspended
        std::swap(*input_.Out(), *pipes.ourInput.Out());
        std::swap(*output_.Out(), *pipes.ourOutput.Out());
        reader_ = std::thread([this] { ReadUntilEnd(); });
    }

    ~WindowsChild() override
    {
        input_.Reset();
        Kill();
        reader_.join();
    }

    bool Send(const std::string& line) override
    {
        const std::string text = line + "\n";
        std::lock_guard<std::mutex> hold(sending_);
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(text.size());
        return input_.Get() && WriteFile(input_.Get(), text.data(), size, &written, nullptr) && written == size;
    }

    void Kill() override
    {
        if (WaitForSingleObject(process_.Get(), 0) != WAIT_TIMEOUT) return;
        // Set first: the reader may see the process end before
        // TerminateProcess has even returned.
        killed_ = true;
        if (!TerminateProcess(process_.Get(), kKilledExitCode)) killed_ = false;
    }

private:
    // The reader thread: every line of the child's output, then how it ended.
    void ReadUntilEnd()
    {
        const auto emit = [this](std::string line) {
            events_.Push(ChildEvent {child_, false, std::move(line), false});
        };
        LineSplitter splitter;
        char chunk[kReadChunk];
        DWORD got = 0;
        // The read fails with a broken pipe once every writer has gone.
        while (ReadFile(output_.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0) splitter.Feed(chunk, got, emit);
        splitter.Finish(emit);
        WaitForSingleObject(process_.Get(), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_.Get(), &code);
        events_.Push(EndedEvent(child_, code, killed_));
    }

    const int child_;
    ChildEvents& events_;
    OwnedHandle process_;
    OwnedHandle input_, output_;
    std::mutex sending_;
    std::atomic<bool> killed_ {false};
    std::thread reader_;
};

// Inheritable handles exist only while this lock is held, so a child
// started by one thread never inherits another child's pipe ends (which
// would keep that pipe from ever reaching its end), even where the
// inheritance list is not honoured.
std::mutex starting;

}  // namespace

std::unique_ptr<ChildProcess> StartChildProcess(int child, const std::vector<std::string>& args,
                                                  ChildEvents& events, std::string* error)
{
    const std::wstring program = OwnPath();
    if (program.empty()) {
        *error = "cannot start a child: the program's own path is unknown: " + SystemReason(GetLastError());
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(starting);
    ChildPipes pipes;
    if (!MakeChildPipes(pipes)) {
        *error = "cannot make the pipes for a child: " + SystemReason(GetLastError());
        return nullptr;
    }
    InheritedHandles inherited(pipes);
    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = inherited.List() ? sizeof startup : sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = pipes.childInput.Get();
    startup.StartupInfo.hStdOutput = pipes.childOutput.Get();
    startup.StartupInfo.hStdError = pipes.childError.Get();
    startup.lpAttributeList = inherited.List();
    DWORD flags = CREATE_NEW_PROCESS_GROUP;
    if (inherited.List()) flags |= EXTENDED_STARTUPINFO_PRESENT;

    std::wstring commandLine = CommandLine(program, args);
    PROCESS_INFORMATION started {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
        *error = "cannot start " + Utf8(program) + ": " + SystemReason(GetLastError());
        return nullptr;
    }
    // The child's ends are closed here, with `pipes`: left open in this
    // process, they would keep its output from ever reaching its end.
    return std::make_unique<WindowsChild>(child, events, started, pipes);
}

}  // namespace kestan::cli
