#include "os/windows/d2xx_library.h"

#include <windows.h>

#include <cstddef>
#include <utility>

namespace kestan::os {
namespace {

const wchar_t kDllName[] = L"ftd2xx.dll";

// The DLL's binary interface, declared here from its documented behaviour:
// every status is a 32-bit unsigned value (ULONG), every count and flag word
// 32 bits (DWORD), the handle a pointer, each parameter as the seam's list
// gives it. WINAPI is __stdcall, which matters on 32-bit Windows; x64 has a
// single calling convention. Where the DLL declares a pointer non-const
// (OpenEx's description, Write's buffer) it only reads through it, and a
// const qualifier does not change how a pointer is passed.
#define KESTAN_D2XX_ENTRY_TYPE(name, params, args) using name##Fn = FtStatus(WINAPI*) params;
KESTAN_ADAPTER_OPERATIONS(KESTAN_D2XX_ENTRY_TYPE)
#undef KESTAN_D2XX_ENTRY_TYPE

// The one function beyond the seam, with the same conventions: the index,
// then the flags, type, id and location id of the entry, its serial number
// and description into caller buffers (16 and 64 bytes are documented as
// enough; ours are larger), and its handle when this process has it open.
using GetDeviceInfoDetailFn = FtStatus(WINAPI*)(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                                uint32_t* locationId, char* serial, char* description,
                                                FtHandle* handle);
constexpr std::size_t kDetailTextBytes = 260;

// GetProcAddress hands back a generic function pointer; going through void*
// states that the real type is the declared one above.
template <typename Fn>
bool Take(HMODULE module, const char* name, Fn& entry)
{
    entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return entry != nullptr;
}

}  // namespace

struct D2xxLibrary::Entries {
#define KESTAN_D2XX_ENTRY(name, params, args) name##Fn name = nullptr;
    KESTAN_ADAPTER_OPERATIONS(KESTAN_D2XX_ENTRY)
#undef KESTAN_D2XX_ENTRY
    GetDeviceInfoDetailFn GetDeviceInfoDetail = nullptr;  // optional

    // Every function, by its plain exported name, or none.
    bool TakeAll(HMODULE m)
    {
        return true
#define KESTAN_D2XX_TAKE(name, params, args) &&Take(m, "FT_" #name, name)
            KESTAN_ADAPTER_OPERATIONS(KESTAN_D2XX_TAKE)
#undef KESTAN_D2XX_TAKE
            ;
    }
};

D2xxLibrary::D2xxLibrary() : entries_(std::make_unique<Entries>()) {}

// The DLL is not freed: the worker may still be inside one of its functions
// when the program ends, and the system unloads it with the process.
D2xxLibrary::~D2xxLibrary() = default;

bool D2xxLibrary::Loaded() const { return module_ != nullptr; }

bool D2xxLibrary::Load()
{
    // The system directory only: never the program's folder, the working
    // folder or PATH, where anybody could have put a DLL of that name.
    HMODULE module = LoadLibraryExW(kDllName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return false;
    if (!entries_->TakeAll(module)) {
        FreeLibrary(module);
        *entries_ = Entries{};
        return false;
    }
    Take(module, "FT_GetDeviceInfoDetail", entries_->GetDeviceInfoDetail);
    module_ = module;
    return true;
}

// Building the device list is where a program first meets the driver, so
// that call alone tries to load it; every other fails until it is loaded.
bool D2xxLibrary::Ready(AdapterOp op) { return Loaded() || (op == AdapterOp::CreateDeviceInfoList && Load()); }

namespace {

// D2XX answers the calls on a handle whose adapter was pulled out with
// FT_IO_ERROR (most of them) or FT_DEVICE_NOT_FOUND. On an open FT232R an
// I/O error has no other cause that a retry could get past, so both are
// passed on as the adapter gone, the one status the core acts on at once.
FtStatus Settled(AdapterOp op, FtStatus status)
{
    const bool onOpenHandle = op != AdapterOp::CreateDeviceInfoList && op != AdapterOp::OpenEx && op != AdapterOp::Close;
    return onOpenHandle && status == kFtIoError ? kFtDeviceNotFound : status;
}

}  // namespace

#define KESTAN_D2XX_FORWARDER(name, params, args)                                                             \
    FtStatus D2xxLibrary::name params                                                                        \
    {                                                                                                        \
        return Ready(AdapterOp::name) ? Settled(AdapterOp::name, entries_->name args) : kFtDriverMissing; \
    }
KESTAN_ADAPTER_OPERATIONS(KESTAN_D2XX_FORWARDER)
#undef KESTAN_D2XX_FORWARDER

bool D2xxLibrary::HasDeviceInfoDetail() const { return Loaded() && entries_->GetDeviceInfoDetail != nullptr; }

FtStatus D2xxLibrary::GetDeviceInfoDetail(uint32_t index, D2xxDeviceDetail* detail)
{
    if (!Loaded()) return kFtDriverMissing;
    if (!HasDeviceInfoDetail()) return kFtFunctionMissing;
    char serial[kDetailTextBytes] = {};
    char description[kDetailTextBytes] = {};
    D2xxDeviceDetail entry;
    FtHandle handle = nullptr;
    const FtStatus status = entries_->GetDeviceInfoDetail(index, &entry.flags, &entry.type, &entry.id,
                                                          &entry.locationId, serial, description, &handle);
    if (status != kFtOk) return status;
    // Terminated here whatever the DLL wrote.
    serial[kDetailTextBytes - 1] = description[kDetailTextBytes - 1] = '\0';
    entry.serial = serial;
    entry.description = description;
    *detail = std::move(entry);
    return kFtOk;
}

}  // namespace kestan::os
