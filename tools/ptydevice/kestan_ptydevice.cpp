// kestan-ptydevice: a simulated device on a pseudo-terminal, in real time.
//
// The boot-loader simulator (the same one behind kestan-cli --simulate)
// sits at the far end of a simulated FT232R whose USB side is the master of
// a pty: whatever a program writes to the pty's tty side crosses the
// simulated line at 38400 baud, 10 bits a byte, comes back as the echo and
// reaches the device; its answers come back the same way. kestan-cli
// --port on the tty side then updates it as it would a device on a real
// adapter, and so does a virtual machine whose emulated USB-serial chip has
// the tty as its far end.
//
// A pty carries no break; SIGUSR1 delivers one to the line instead.
// Closing the tty side (every program lets go of it) pulls the adapter out:
// the device loses power with it. When the tty is opened again the same
// device comes back, its flash kept, or, once it was updated and unplugged
// as a person would, the next device.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "os/linux/monotonic_clock.h"
#include "sim/scenarios.h"
#include "sim/simulated_bench.h"

namespace kestan::tools {
namespace {

constexpr char kUsage[] =
    "Usage: kestan-ptydevice [OPTION]...\n"
    "Serves a simulated KESTAN device on a pseudo-terminal in real time (38400 baud,\n"
    "echo, the boot loader's own timing), so that kestan-cli --port can update it\n"
    "without hardware. Prints the tty to open and serves until interrupted.\n"
    "\n"
    "  --device KIND     the devices of kestan-cli --simulate=KIND (see its --help):\n"
    "                    update (the default), bridge, current, unknown, noisy,\n"
    "                    broken\n"
    "  --link PATH       also make PATH a symbolic link to the tty\n"
    "  --status FILE     keep FILE up to date with what each device holds\n"
    "                    (written anew after every commit and at exit)\n"
    "  --seconds N       stop after N seconds (default: serve until interrupted)\n"
    "  --help            print this help and exit\n"
    "\n"
    "A pty carries no break: send the program SIGUSR1 to put one on the line.\n"
    "Closing the tty unplugs the adapter, and the device loses power; opening it\n"
    "again brings the same device back, or the next one after an update.\n"
    "\n"
    "Example:\n"
    "  kestan-ptydevice --link /tmp/kestan-tty &\n"
    "  kestan-cli --port /tmp/kestan-tty --once\n";

// The simulated chip hands bytes on at once; the pty and whatever reads it
// add their own delay.
constexpr uint8_t kChipLatencyMs = 1;
constexpr int kPollMs = 1;
// While nobody holds the tty, how often to look whether someone opened it.
constexpr int kIdlePollMs = 10;
constexpr std::size_t kChunk = 512;
constexpr uint32_t kLineBaud = 38400;
constexpr int kUsageError = 2;

struct Settings {
    std::string device = "update";
    std::string link;
    std::string status;
    std::optional<uint32_t> seconds;
};

bool ParseArgs(int argc, char** argv, Settings* settings)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--device" && hasValue) {
            settings->device = argv[++i];
            if (sim::FindScenario(settings->device) == nullptr) {
                std::fprintf(stderr, "kestan-ptydevice: unknown device kind '%s' (see --help)\n", argv[i]);
                return false;
            }
        } else if (arg == "--link" && hasValue) {
            settings->link = argv[++i];
        } else if (arg == "--status" && hasValue) {
            settings->status = argv[++i];
        } else if (arg == "--seconds" && hasValue) {
            settings->seconds = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "kestan-ptydevice: bad argument '%s' (see --help)\n", arg.c_str());
            return false;
        }
    }
    return true;
}

// The `serial`-th device of the scenario called `kind`, on a line at the
// updater's speed.
sim::BenchConfig ConfigFor(const std::string& kind, uint16_t serial)
{
    sim::BenchConfig config = sim::FindScenario(kind)->configFor(BuiltInDataSet(), serial);
    config.line.baud = kLineBaud;
    return config;
}

// The image whose hardware and boot codes are the device's, if any.
const CatalogueEntry* ImageFor(const sim::Identity& identity)
{
    for (const auto& entry : BuiltInDataSet().catalogue->slots) {
        if (!entry.Filled()) continue;
        const ImageHeader header = ReadImageHeader(entry.image);
        if (header.hwCode == identity.hwCode && header.bootCode == identity.bootCode) return &entry;
    }
    return nullptr;
}

// What the device has heard: connect frames and whole requests.
uint32_t Heard(const sim::BootLoader& device)
{
    uint32_t heard = device.ConnectFrames();
    for (unsigned command = 0; command <= UINT8_MAX; ++command) heard += device.Requests(static_cast<uint8_t>(command));
    return heard;
}

// "device0 ID=01000:00000 H=0611 B=0203 S=033E commits=1 heard=712 image=KX40_EN flash=matches"
std::string DescribeDevice(sim::BootLoader& device, int index)
{
    const sim::Identity& id = device.CurrentIdentity();
    char line[160];
    std::snprintf(line, sizeof line, "device%d ID=%05u:%05u H=%04X B=%04X S=%04X commits=%u heard=%u", index,
                  id.idFirst, id.idSecond, id.hwCode, id.bootCode, id.swCode, device.Commits(), Heard(device));
    std::string text = line;
    if (const CatalogueEntry* image = ImageFor(id)) {
        text += std::string(" image=") + image->name;
        text += device.FlashMatches(image->image, image->imageSize) ? " flash=matches" : " flash=differs";
    } else {
        text += " image=none";
    }
    return text;
}

class Server {
public:
    Server(const Settings& settings, int master)
        : settings_(settings), master_(master), bench_(clock_, ConfigFor(settings.device, 0))
    {
        auto& adapter = bench_.Adapter();
        adapter.OpenEx(sim::kSimAdapterDescription, kFtOpenByDescription, &handle_);
        adapter.SetBaudRate(handle_, kLineBaud);
        adapter.SetLatencyTimer(handle_, kChipLatencyMs);
    }

    void Break()
    {
        bench_.Adapter().SetBreakOn(handle_);
        bench_.Adapter().SetBreakOff(handle_);
    }

    // One round: tty side to line, line to tty side. False once the tty
    // side is closed.
    bool Serve(int signals)
    {
        std::array<pollfd, 2> fds{{{master_, POLLIN, 0}, {signals, POLLIN, 0}}};
        poll(fds.data(), fds.size(), kPollMs);
        if (fds[0].revents & POLLHUP) return false;
        std::array<uint8_t, kChunk> buffer{};
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(master_, buffer.data(), buffer.size());
            if (n > 0) {
                uint32_t written = 0;
                bench_.Adapter().Write(handle_, buffer.data(), static_cast<uint32_t>(n), &written);
            }
        }
        uint32_t waiting = 0, pending = 0, events = 0;
        bench_.Adapter().GetStatus(handle_, &waiting, &pending, &events);
        while (waiting > 0) {
            uint32_t got = 0;
            bench_.Adapter().Read(handle_, buffer.data(), std::min<uint32_t>(waiting, kChunk), &got);
            if (got == 0) break;
            WriteAll(buffer.data(), got);
            waiting -= got;
        }
        NoteCommits();
        return true;
    }

    // The tty side is closed: the adapter is out, and the device with it.
    void Unplugged()
    {
        if (!present_) return;
        present_ = false;
        updatedWhenUnplugged_ = bench_.Device(0).Committed() && !bench_.DevicePresent(0);
        bench_.Unplug();
    }

    // Someone opened the tty side again.
    void PluggedIn()
    {
        if (present_) return;
        present_ = true;
        if (updatedWhenUnplugged_) {
            const sim::BenchConfig next = ConfigFor(settings_.device, ++serial_);
            bench_.PlugNewDevices(next.device, next.behind);
            std::printf("kestan-ptydevice: the next device is plugged in\n");
        } else {
            bench_.Replug();
        }
        std::fflush(stdout);
    }

    void WriteStatus()
    {
        if (settings_.status.empty()) return;
        const std::string temporary = settings_.status + ".new";
        std::FILE* out = std::fopen(temporary.c_str(), "w");
        if (!out) return;
        for (int i = 0; i < bench_.DeviceCount(); ++i) std::fprintf(out, "%s\n", DescribeDevice(bench_.Device(i), i).c_str());
        std::fclose(out);
        std::rename(temporary.c_str(), settings_.status.c_str());
    }

private:
    void WriteAll(const uint8_t* bytes, uint32_t count)
    {
        while (count > 0) {
            const ssize_t n = write(master_, bytes, count);
            if (n > 0) {
                bytes += n;
                count -= static_cast<uint32_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;  // the tty side went away; what was on the line is lost
            } else {
                pollfd out{master_, POLLOUT, 0};
                if (poll(&out, 1, kIdlePollMs) <= 0) return;
            }
        }
    }

    void NoteCommits()
    {
        uint32_t commits = 0;
        for (int i = 0; i < bench_.DeviceCount(); ++i) commits += bench_.Device(i).Commits();
        if (commits == lastCommits_) return;
        lastCommits_ = commits;
        WriteStatus();
    }

    const Settings& settings_;
    int master_;
    os::MonotonicClock clock_;
    sim::SimulatedBench bench_;
    FtHandle handle_ = nullptr;
    bool present_ = true;
    bool updatedWhenUnplugged_ = false;
    uint16_t serial_ = 0;
    uint32_t lastCommits_ = 0;
};

// The master side of a new pty, with the tty side's path.
int OpenPty(std::string* path)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        std::fprintf(stderr, "kestan-ptydevice: cannot make a pseudo-terminal: %s\n", std::strerror(errno));
        return -1;
    }
    *path = name;
    return master;
}

// Whether a program holds the tty side open. The master reports a hang-up
// while nobody does.
bool TtyHeld(int master)
{
    pollfd fd{master, POLLIN, 0};
    return poll(&fd, 1, 0) >= 0 && !(fd.revents & POLLHUP);
}

int Run(const Settings& settings)
{
    std::string tty;
    const int master = OpenPty(&tty);
    if (master < 0) return 1;
    if (!settings.link.empty()) {
        unlink(settings.link.c_str());
        if (symlink(tty.c_str(), settings.link.c_str()) != 0) {
            std::fprintf(stderr, "kestan-ptydevice: %s: %s\n", settings.link.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // SIGUSR1 puts a break on the line; SIGINT and SIGTERM end the program.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGUSR1);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);

    UseDataSet(&BuiltInDataSet());
    Server server(settings, master);
    server.WriteStatus();
    std::printf("kestan-ptydevice: serving a device (%s) on %s\n", settings.device.c_str(), tty.c_str());
    std::fflush(stdout);

    os::MonotonicClock clock;
    const uint32_t start = clock.Ticks();
    bool held = false;
    for (;;) {
        signalfd_siginfo info{};
        bool stop = false;
        while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGUSR1) server.Break();
            else stop = true;
        }
        if (stop || (settings.seconds && clock.Ticks() - start >= *settings.seconds * 1000u)) break;
        if (!held) {
            held = TtyHeld(master);
            if (!held) {
                poll(nullptr, 0, kIdlePollMs);
                continue;
            }
            server.PluggedIn();
        }
        if (!server.Serve(signals)) {
            held = false;
            server.Unplugged();
        }
    }
    server.WriteStatus();
    if (!settings.link.empty()) unlink(settings.link.c_str());
    close(master);
    return 0;
}

}  // namespace
}  // namespace kestan::tools

int main(int argc, char** argv)
{
    kestan::tools::Settings settings;
    if (!kestan::tools::ParseArgs(argc, argv, &settings)) return kestan::tools::kUsageError;
    return kestan::tools::Run(settings);
}
