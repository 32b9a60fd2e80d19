// A stand-in for FTDI's ftd2xx.dll, for the checks and the demo under Wine:
// the same thirteen functions with the same binary interface, answered by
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

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "front/cli/options.h"
#include "front/cli/simulation.h"
#include "os/windows/windows_clock.h"

namespace {

constexpr char kScenarioVariable[] = "KESTAN_STANDIN_SCENARIO";
constexpr char kTraceVariable[] = "KESTAN_STANDIN_TRACE";
constexpr char kDefaultScenario[] = "update";
constexpr uint32_t kUnknownScenario = 18;  // FT_OTHER_ERROR

// Every call comes from the program's worker thread, one at a time, so the
// bench needs no lock. It is made on first use, never in DllMain.
class StandIn {
public:
    StandIn()
    {
        const char* chosen = std::getenv(kScenarioVariable);
        const std::string scenario = chosen && *chosen ? chosen : kDefaultScenario;
        const auto& names = kestan::cli::ScenarioNames();
        if (std::find(names.begin(), names.end(), scenario) != names.end())
            simulation_ = kestan::cli::MakeSimulation(scenario, clock_);
    }

    bool Usable() const { return simulation_ != nullptr; }
    kestan::AdapterBackend& Adapter() { return simulation_->Adapter(); }

    void Closed() { closed_ = true; }
    void Opening()
    {
        if (closed_) simulation_->PlugInNextDevice();
        closed_ = false;
    }

private:
    kestan::os::WindowsClock clock_;
    std::unique_ptr<kestan::cli::Simulation> simulation_;
    bool closed_ = false;
};

// Never destroyed: the program may call in while the process ends.
StandIn& TheStandIn()
{
    static StandIn* standIn = new StandIn;
    return *standIn;
}

kestan::AdapterBackend& Adapter() { return TheStandIn().Adapter(); }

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

// The description the program asked for, when it opens by description.
std::string Described(const void* arg, uint32_t flags)
{
    constexpr uint32_t kOpenByDescription = 2;
    return flags == kOpenByDescription && arg ? static_cast<const char*>(arg) : "?";
}

}  // namespace

// The driver's binary interface: 32-bit statuses and counts, pointer handles,
// __stdcall (WINAPI) on 32-bit Windows.
extern "C" {

uint32_t WINAPI FT_CreateDeviceInfoList(uint32_t* count)
{
    if (!TheStandIn().Usable()) return kUnknownScenario;
    return Adapter().CreateDeviceInfoList(count);
}

uint32_t WINAPI FT_OpenEx(void* arg, uint32_t flags, void** handle)
{
    if (!TheStandIn().Usable()) return kUnknownScenario;
    Trace("FT_OpenEx \"%s\" %u", Described(arg, flags).c_str(), flags);
    TheStandIn().Opening();
    return Adapter().OpenEx(arg, flags, handle);
}

uint32_t WINAPI FT_Close(void* handle)
{
    if (!TheStandIn().Usable()) return kUnknownScenario;
    Trace("FT_Close");
    TheStandIn().Closed();
    return Adapter().Close(handle);
}

uint32_t WINAPI FT_SetFlowControl(void* handle, uint16_t mode, uint8_t xon, uint8_t xoff)
{
    Trace("FT_SetFlowControl %u %u %u", mode, xon, xoff);
    return TheStandIn().Usable() ? Adapter().SetFlowControl(handle, mode, xon, xoff) : kUnknownScenario;
}

uint32_t WINAPI FT_SetDataCharacteristics(void* handle, uint8_t bits, uint8_t stop, uint8_t parity)
{
    Trace("FT_SetDataCharacteristics %u %u %u", bits, stop, parity);
    return TheStandIn().Usable() ? Adapter().SetDataCharacteristics(handle, bits, stop, parity) : kUnknownScenario;
}

uint32_t WINAPI FT_SetBaudRate(void* handle, uint32_t baud)
{
    Trace("FT_SetBaudRate %u", baud);
    return TheStandIn().Usable() ? Adapter().SetBaudRate(handle, baud) : kUnknownScenario;
}

uint32_t WINAPI FT_SetLatencyTimer(void* handle, uint8_t ms)
{
    Trace("FT_SetLatencyTimer %u", ms);
    return TheStandIn().Usable() ? Adapter().SetLatencyTimer(handle, ms) : kUnknownScenario;
}

uint32_t WINAPI FT_SetChars(void* handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                            uint8_t errorEnable)
{
    Trace("FT_SetChars %u %u %u %u", eventChar, eventEnable, errorChar, errorEnable);
    return TheStandIn().Usable() ? Adapter().SetChars(handle, eventChar, eventEnable, errorChar, errorEnable)
                                 : kUnknownScenario;
}

uint32_t WINAPI FT_SetBreakOn(void* handle)
{
    Trace("FT_SetBreakOn");
    return TheStandIn().Usable() ? Adapter().SetBreakOn(handle) : kUnknownScenario;
}

uint32_t WINAPI FT_SetBreakOff(void* handle)
{
    Trace("FT_SetBreakOff");
    return TheStandIn().Usable() ? Adapter().SetBreakOff(handle) : kUnknownScenario;
}

uint32_t WINAPI FT_GetStatus(void* handle, uint32_t* rx, uint32_t* tx, uint32_t* events)
{
    return TheStandIn().Usable() ? Adapter().GetStatus(handle, rx, tx, events) : kUnknownScenario;
}

uint32_t WINAPI FT_Read(void* handle, void* buffer, uint32_t count, uint32_t* got)
{
    return TheStandIn().Usable() ? Adapter().Read(handle, buffer, count, got) : kUnknownScenario;
}

uint32_t WINAPI FT_Write(void* handle, void* buffer, uint32_t count, uint32_t* written)
{
    return TheStandIn().Usable() ? Adapter().Write(handle, buffer, count, written) : kUnknownScenario;
}

uint32_t WINAPI FT_GetDeviceInfo(void* handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                                 void* reserved)
{
    return TheStandIn().Usable() ? Adapter().GetDeviceInfo(handle, type, id, serial, description, reserved)
                                 : kUnknownScenario;
}

}  // extern "C"
