#include "os/windows/d2xx_library.h"

#include <windows.h>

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
    module_ = module;
    return true;
}

// Building the device list is where a program first meets the driver, so
// that call alone tries to load it; every other fails until it is loaded.
bool D2xxLibrary::Ready(AdapterOp op) { return Loaded() || (op == AdapterOp::CreateDeviceInfoList && Load()); }

#define KESTAN_D2XX_FORWARDER(name, params, args) \
    FtStatus D2xxLibrary::name params { return Ready(AdapterOp::name) ? entries_->name args : kFtDriverMissing; }
KESTAN_ADAPTER_OPERATIONS(KESTAN_D2XX_FORWARDER)
#undef KESTAN_D2XX_FORWARDER

}  // namespace kestan::os
