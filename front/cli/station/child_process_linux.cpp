// The station's child processes on Linux: fork and exec of /proc/self/exe,
// pipes for standard input and output, a reader thread per child.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "front/cli/station/child_process.h"

namespace kestan::cli {
namespace {

constexpr char kOwnExecutable[] = "/proc/self/exe";
constexpr std::size_t kReadChunk = 4096;

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// How the process ended, in words.
std::string EndOf(int status)
{
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        return "killed by signal " + std::to_string(WTERMSIG(status)) + (name ? std::string(" (") + name + ")" : "");
    }
    return "ended, status " + std::to_string(status);
}

class LinuxChild final : public ChildProcess {
public:
    LinuxChild(int child, pid_t pid, int input, int output, ChildEvents& events)
        : child_(child), pid_(pid), input_(input)
    {
        reader_ = std::thread([this, output, &events] { Read(output, events); });
    }
    ~LinuxChild() override
    {
        Kill();
        if (reader_.joinable()) reader_.join();
        close(input_);
    }

    bool Send(const std::string& line) override
    {
        const std::string text = line + "\n";
        return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    void Kill() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!reaped_) kill(pid_, SIGKILL);
    }

private:
    void Read(int output, ChildEvents& events)
    {
        std::string line;
        char chunk[kReadChunk];
        for (;;) {
            const ssize_t got = read(output, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t i = 0; i < got; ++i) {
                if (chunk[i] == '\n') {
                    events.Push({child_, false, std::move(line), false});
                    line.clear();
                } else if (line.size() < kMaxChildLine) {
                    line.push_back(chunk[i]);  // beyond that, the rest of an overlong line is dropped
                }
            }
        }
        close(output);
        if (!line.empty()) events.Push({child_, false, std::move(line), false});
        // Wait for the end without reaping, then reap under the lock, so that
        // Kill never signals a process id that has been given to another.
        siginfo_t info {};
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        int status = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        events.Push({child_, true, EndOf(status), clean});
    }

    int child_;
    pid_t pid_;
    int input_;
    std::thread reader_;
    std::mutex lock_;
    bool reaped_ = false;  // after this, the pid may belong to another process
};

}  // namespace

std::unique_ptr<ChildProcess> StartChildProcess(int child, const std::vector<std::string>& args,
                                                  ChildEvents& events, std::string* error)
{
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        *error = Reason("pipe");
        return nullptr;
    }
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        *error = Reason("pipe");
        close(toChild[0]);
        close(toChild[1]);
        return nullptr;
    }
    std::vector<std::string> argv{"kestan-cli"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec.
        setpgid(0, 0);  // Ctrl-C on the terminal is the supervisor's alone
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        execv(kOwnExecutable, pointers.data());
        _exit(127);
    }
    const int forkErrno = errno;
    close(toChild[0]);
    close(fromChild[1]);
    if (pid < 0) {
        errno = forkErrno;
        *error = Reason("fork");
        close(toChild[1]);
        close(fromChild[0]);
        return nullptr;
    }
    return std::make_unique<LinuxChild>(child, pid, toChild[1], fromChild[0], events);
}

}  // namespace kestan::cli
