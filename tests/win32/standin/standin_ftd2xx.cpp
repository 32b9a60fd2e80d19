// A stand-in for FTDI's ftd2xx.dll, for the checks and the demo under Wine:
// the same functions as the adapter seam lists with the same binary interface,
// and GetDeviceInfoDetail, answered by simulated adapters and boot loaders in
// real time. It never ships.
//
// It has two FT232R adapters, serial numbers KSIM0001 and KSIM0002, each with
// a bench of its own. Opening by description opens the first; opening by
// serial number the one named. Every process that loads the DLL has its own
// benches, so two processes can each open "their" adapter, as a station's
// workers do.
//
// The scenario is that of `kestan-cli --simulate=SCENARIO`, taken from the
// environment variable KESTAN_STANDIN_SCENARIO (default "update"); only this
// DLL reads it. An unknown scenario makes the device list fail, so the
// program shows that its driver is unusable.
//
// Whenever the program opens an adapter again after closing it, a fresh
// device has been plugged into it, as a technician does between two devices.
//
// When KESTAN_STANDIN_TRACE names a file, every call that opens, sets up,
// breaks or closes the adapter is appended to it as one line with its
// arguments as they arrived, so that the checks can see what the program
// passed through the driver's interface.
#include <windows.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "data/catalogue.h"
#include "link/adapter.h"
#include "link/connection.h"
#include "os/windows/d2xx_library.h"
#include "os/windows/windows_clock.h"
#include "sim/scenarios.h"
#include "sim/simulated_adapter.h"

namespace {

using kestan::AdapterOp;
using kestan::FtHandle;
using kestan::FtStatus;

constexpr char kScenarioVariable[] = "KESTAN_STANDIN_SCENARIO";
constexpr char kTraceVariable[] = "KESTAN_STANDIN_TRACE";
constexpr char kDefaultScenario[] = "update";
constexpr FtStatus kUnknownScenario = kestan::kFtOtherError;

constexpr const char* kSerials[] = {kestan::sim::kSimAdapterSerial, "KSIM0002"};
constexpr uint32_t kFirstLocationId = 0x11;  // made up; each adapter its own

// The handle among an operation's arguments: the first, for every operation
// but the two that come before there is one.
template <typename First, typename... Rest>
FtHandle HandleArgument([[maybe_unused]] First first, Rest...)
{
    if constexpr (std::is_same_v<First, FtHandle>) return first;
    else return nullptr;
}

// Hands every operation to the adapter whose handle it carries; a handle
// that no adapter gave fails as the driver fails it.
class HandleRouter : public kestan::AdapterBackend {
public:
#define KESTAN_STANDIN_ROUTE(name, params, args)                         \
    FtStatus name params override                                        \
    {                                                                    \
        kestan::AdapterBackend* owner = Owner(HandleArgument args);      \
        return owner ? owner->name args : kestan::kFtInvalidHandle;      \
    }
    KESTAN_ADAPTER_OPERATIONS(KESTAN_STANDIN_ROUTE)
#undef KESTAN_STANDIN_ROUTE

protected:
    virtual kestan::AdapterBackend* Owner(FtHandle handle) = 0;
};

// One simulated adapter and the bench behind it.
struct Simulated {
    const char* serial;
    std::unique_ptr<kestan::sim::ScenarioBench> bench;
    FtHandle handle = nullptr;  // what its OpenEx gave; the same every time
    bool open = false;
    bool closed = false;  // closed since it was last opened: the next open brings a fresh device
};

// The two adapters behind the driver's interface: the device list, opening
// one by description or serial number, and everything else by handle. The
// benches are made on first use, never in DllMain.
class StandIn final : public HandleRouter {
public:
    StandIn()
    {
        const char* chosen = std::getenv(kScenarioVariable);
        const kestan::sim::Scenario* scenario = kestan::sim::FindScenario(chosen && *chosen ? chosen : kDefaultScenario);
        if (!scenario) return;
        for (std::size_t i = 0; i < adapters_.size(); ++i) {
            adapters_[i].serial = kSerials[i];
            adapters_[i].bench =
                std::make_unique<kestan::sim::ScenarioBench>(*scenario, kestan::BuiltInDataSet(), clock_);
        }
    }

    bool Usable() const { return adapters_[0].bench != nullptr; }

    // Lists the adapters that are plugged in; fails only when none can say.
    FtStatus CreateDeviceInfoList(uint32_t* count) override
    {
        listed_.clear();
        FtStatus failure = kestan::kFtOk;
        for (Simulated& adapter : adapters_) {
            uint32_t present = 0;
            const FtStatus status = adapter.bench->Adapter().CreateDeviceInfoList(&present);
            if (status == kestan::kFtOk && present > 0) listed_.push_back(&adapter);
            if (status != kestan::kFtOk && failure == kestan::kFtOk) failure = status;
        }
        const FtStatus status = listed_.empty() && failure != kestan::kFtOk ? failure : kestan::kFtOk;
        if (count) *count = status == kestan::kFtOk ? static_cast<uint32_t>(listed_.size()) : 0;
        return status;
    }

    FtStatus OpenEx(const void* arg, uint32_t flags, FtHandle* handle) override
    {
        Simulated* adapter = Named(arg, flags);
        if (!adapter) {
            if (handle) *handle = nullptr;
            return kestan::kFtDeviceNotFound;
        }
        if (adapter->closed) adapter->bench->PlugInNextDevice();
        adapter->closed = false;
        // Each simulated adapter answers to the description alone.
        const bool bySerial = flags == kestan::os::kFtOpenBySerialNumber;
        const FtStatus status = adapter->bench->Adapter().OpenEx(
            bySerial ? kestan::kAdapterDescription : arg, bySerial ? kestan::kFtOpenByDescription : flags, handle);
        if (status == kestan::kFtOk && handle) {
            adapter->handle = *handle;
            adapter->open = true;
        }
        return status;
    }

    FtStatus Close(FtHandle handle) override
    {
        Simulated* adapter = OwnerOf(handle);
        if (!adapter) return kestan::kFtInvalidHandle;
        adapter->closed = true;
        adapter->open = false;
        return adapter->bench->Adapter().Close(handle);
    }

    // The simulated adapter knows one serial number; each of ours has its own.
    FtStatus GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                           void* reserved) override
    {
        Simulated* adapter = OwnerOf(handle);
        if (!adapter) return kestan::kFtInvalidHandle;
        kestan::AdapterBackend& simulated = adapter->bench->Adapter();
        const FtStatus status = simulated.GetDeviceInfo(handle, type, id, serial, description, reserved);
        if (status == kestan::kFtOk) CopyText(serial, adapter->serial, kSerialBytes);
        return status;
    }

    FtStatus GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id, uint32_t* locationId,
                                 char* serial, char* description, FtHandle* handle)
    {
        if (index >= listed_.size()) return kestan::kFtDeviceNotFound;
        const Simulated& adapter = *listed_[index];
        if (flags) *flags = adapter.open ? kestan::os::kFtFlagOpened : 0;
        if (type) *type = kestan::sim::kSimDeviceType;
        if (id) *id = kestan::sim::kSimDeviceId;
        if (locationId) *locationId = kFirstLocationId + static_cast<uint32_t>(&adapter - adapters_.data());
        CopyText(serial, adapter.serial, kSerialBytes);
        CopyText(description, kestan::kAdapterDescription, kDescriptionBytes);
        if (handle) *handle = adapter.open ? adapter.handle : nullptr;
        return kestan::kFtOk;
    }

private:
    // The sizes of the caller's buffers that D2XX documents.
    static constexpr std::size_t kSerialBytes = 16;
    static constexpr std::size_t kDescriptionBytes = 64;

    static void CopyText(char* out, const char* text, std::size_t room)
    {
        if (out) std::snprintf(out, room, "%s", text);
    }

    kestan::AdapterBackend* Owner(FtHandle handle) override
    {
        Simulated* adapter = OwnerOf(handle);
        return adapter ? &adapter->bench->Adapter() : nullptr;
    }

    Simulated* OwnerOf(FtHandle handle)
    {
        for (Simulated& adapter : adapters_)
            if (handle && adapter.handle == handle) return &adapter;
        return nullptr;
    }

    // The adapter that OpenEx's `arg` names: the one with that serial
    // number, or the first for any other way of naming (whose bench then
    // judges the name).
    Simulated* Named(const void* arg, uint32_t flags)
    {
        if (flags != kestan::os::kFtOpenBySerialNumber) return &adapters_[0];
        if (!arg) return nullptr;
        for (Simulated& adapter : adapters_)
            if (std::strcmp(adapter.serial, static_cast<const char*>(arg)) == 0) return &adapter;
        return nullptr;
    }

    kestan::os::WindowsClock clock_;
    std::array<Simulated, std::size(kSerials)> adapters_ {};
    std::vector<Simulated*> listed_;  // the latest device list, by index
};

// Never destroyed: the program may call in while the process ends. Calls
// come one at a time: the lock is for a program that lists adapters on one
// thread while it uses one on another.
StandIn& TheStandIn()
{
    static StandIn* standIn = new StandIn;
    return *standIn;
}
std::mutex oneCallAtATime;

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

// OpenEx: the description or serial number it was given, quoted, and the flags.
void TraceCall(AdapterOp op, const void* arg, uint32_t flags, FtHandle*)
{
    const bool named = flags == kestan::kFtOpenByDescription || flags == kestan::os::kFtOpenBySerialNumber;
    const char* text = named && arg ? static_cast<const char*>(arg) : "?";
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
        std::lock_guard<std::mutex> hold(oneCallAtATime);          \
        StandIn& standIn = TheStandIn();                           \
        if (!standIn.Usable()) return kUnknownScenario;            \
        TraceCall(AdapterOp::name, KESTAN_STANDIN_UNPACK args);    \
        return standIn.name args;                                  \
    }
#define KESTAN_STANDIN_UNPACK(...) __VA_ARGS__
KESTAN_ADAPTER_OPERATIONS(KESTAN_STANDIN_EXPORT)
#undef KESTAN_STANDIN_EXPORT

// Describes entry `index` of the latest device list; not traced, like the
// list itself.
FtStatus WINAPI FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                       uint32_t* locationId, char* serial, char* description, FtHandle* handle)
{
    std::lock_guard<std::mutex> hold(oneCallAtATime);
    StandIn& standIn = TheStandIn();
    if (!standIn.Usable()) return kUnknownScenario;
    return standIn.GetDeviceInfoDetail(index, flags, type, id, locationId, serial, description, handle);
}

}  // extern "C"
