// A stand-in for FTDI's ftd2xx.dll, for the checks and the demo under Wine:
// the same functions as the adapter seam lists with the same binary interface, answered by
// the simulated adapter and boot loader in real time. It never ships.
//
// The scenario is that of `kestan-cli --simulate=SCENARIO`, taken from the
// environment variable KESTAN_STANDIN_SCENARIO (default "update"); only this
// DLL reads it. An unknown scenario makes the device list fail, so the
// program shows that its driver is unusable.
//
// Whenever the program opens the adapter again after closing it, a fresh
// device has been plugged in, as a technician does between two devices.
//
// When KESTAN_STANDIN_TRACE names a file, every call that opens, sets up,
// breaks or closes the adapter is appended to it as one line with its
// arguments as they arrived, so that the checks can see what the program
// passed through the driver's interface.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "data/catalogue.h"
#include "link/adapter.h"
#include "os/windows/windows_clock.h"
#include "sim/scenarios.h"

namespace {

using kestan::AdapterOp;
using kestan::FtHandle;
using kestan::FtStatus;

constexpr char kScenarioVariable[] = "KESTAN_STANDIN_SCENARIO";
constexpr char kTraceVariable[] = "KESTAN_STANDIN_TRACE";
constexpr char kDefaultScenario[] = "update";
constexpr FtStatus kUnknownScenario = kestan::kFtOtherError;

// Every call comes from the program's worker thread, one at a time, so the
// bench needs no lock. It is made on first use, never in DllMain.
class StandIn {
public:
    StandIn()
    {
        const char* chosen = std::getenv(kScenarioVariable);
        const kestan::sim::Scenario* scenario = kestan::sim::FindScenario(chosen && *chosen ? chosen : kDefaultScenario);
        if (scenario)
            bench_ = std::make_unique<kestan::sim::ScenarioBench>(*scenario, kestan::BuiltInDataSet(), clock_);
    }

    bool Usable() const { return bench_ != nullptr; }
    kestan::AdapterBackend& Adapter() { return bench_->Adapter(); }

    // Whenever the program opens the adapter again after closing it, the
    // next device of the scenario has been plugged in.
    void Before(AdapterOp op)
    {
        if (op == AdapterOp::Close) {
            closed_ = true;
        } else if (op == AdapterOp::OpenEx) {
            if (closed_) bench_->PlugInNextDevice();
            closed_ = false;
        }
    }

private:
    kestan::os::WindowsClock clock_;
    std::unique_ptr<kestan::sim::ScenarioBench> bench_;
    bool closed_ = false;
};

// Never destroyed: the program may call in while the process ends.
StandIn& TheStandIn()
{
    static StandIn* standIn = new StandIn;
    return *standIn;
}

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...)
{
    static const char* const path = std::getenv(kTraceVariable);
    if (!path || !*path) return;
    std::FILE* file = std::fopen(path, "ab");  // plain \n line ends
    if (!file) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

// The calls that open, set up, break or close the adapter are traced; the
// byte traffic and the presence tests are not.
bool Traced(AdapterOp op)
{
    switch (op) {
    case AdapterOp::CreateDeviceInfoList:
    case AdapterOp::GetStatus:
    case AdapterOp::Read:
    case AdapterOp::Write:
    case AdapterOp::GetDeviceInfo: return false;
    default: return true;
    }
}

// One traced argument: numbers as they arrived; the description that
// OpenEx is given, quoted; other pointers not at all.
template <typename T>
std::string TraceArgument(const T& value)
{
    if constexpr (std::is_integral_v<T>) return " " + std::to_string(static_cast<unsigned>(value));
    else return "";
}

// Any call: its name and its numbers.
template <typename... A>
void TraceCall(AdapterOp op, const A&... args)
{
    if (!Traced(op)) return;
    std::string line = std::string("FT_") + kestan::AdapterOpName(op);
    ((line += TraceArgument(args)), ...);
    Trace("%s", line.c_str());
}

// OpenEx: the description it was given, quoted, and the flags.
void TraceCall(AdapterOp op, const void* arg, uint32_t flags, FtHandle*)
{
    const char* text = flags == kestan::kFtOpenByDescription && arg ? static_cast<const char*>(arg) : "?";
    Trace("FT_%s \"%s\" %u", kestan::AdapterOpName(op), text, static_cast<unsigned>(flags));
}

}  // namespace

// The driver's binary interface: 32-bit statuses and counts, pointer handles,
// __stdcall (WINAPI) on 32-bit Windows, each function as the seam lists it.
// Which of them the DLL exports, the module-definition file that the build
// writes from the same list says.
extern "C" {

#define KESTAN_STANDIN_EXPORT(name, params, args)                  \
    FtStatus WINAPI FT_##name params                               \
    {                                                              \
        StandIn& standIn = TheStandIn();                           \
        if (!standIn.Usable()) return kUnknownScenario;            \
        TraceCall(AdapterOp::name, KESTAN_STANDIN_UNPACK args);    \
        standIn.Before(AdapterOp::name);                           \
        return standIn.Adapter().name args;                        \
    }
#define KESTAN_STANDIN_UNPACK(...) __VA_ARGS__
KESTAN_ADAPTER_OPERATIONS(KESTAN_STANDIN_EXPORT)
#undef KESTAN_STANDIN_EXPORT

}  // extern "C"
