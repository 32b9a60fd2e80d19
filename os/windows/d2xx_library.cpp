#include "os/windows/d2xx_library.h"

#include <windows.h>

namespace kestan::os {
namespace {

const wchar_t kDllName[] = L"ftd2xx.dll";

// The DLL's binary interface, declared here from its documented behaviour:
// every status is a 32-bit unsigned value (ULONG), every count and flag word
// 32 bits (DWORD), the handle a pointer. WINAPI is __stdcall, which matters
// on 32-bit Windows; x64 has a single calling convention.
using CreateDeviceInfoListFn = uint32_t(WINAPI*)(uint32_t* count);
using OpenExFn = uint32_t(WINAPI*)(void* arg, uint32_t flags, void** handle);
using CloseFn = uint32_t(WINAPI*)(void* handle);
using SetFlowControlFn = uint32_t(WINAPI*)(void* handle, uint16_t mode, uint8_t xon, uint8_t xoff);
using SetDataCharacteristicsFn = uint32_t(WINAPI*)(void* handle, uint8_t bits, uint8_t stop, uint8_t parity);
using SetBaudRateFn = uint32_t(WINAPI*)(void* handle, uint32_t baud);
using SetLatencyTimerFn = uint32_t(WINAPI*)(void* handle, uint8_t ms);
using SetCharsFn = uint32_t(WINAPI*)(void* handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                                     uint8_t errorEnable);
using SetBreakFn = uint32_t(WINAPI*)(void* handle);
using GetStatusFn = uint32_t(WINAPI*)(void* handle, uint32_t* rx, uint32_t* tx, uint32_t* events);
using ReadFn = uint32_t(WINAPI*)(void* handle, void* buffer, uint32_t count, uint32_t* got);
using WriteFn = uint32_t(WINAPI*)(void* handle, void* buffer, uint32_t count, uint32_t* written);
using GetDeviceInfoFn = uint32_t(WINAPI*)(void* handle, uint32_t* type, uint32_t* id, char* serial,
                                          char* description, void* reserved);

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
    CreateDeviceInfoListFn createDeviceInfoList = nullptr;
    OpenExFn openEx = nullptr;
    CloseFn close = nullptr;
    SetFlowControlFn setFlowControl = nullptr;
    SetDataCharacteristicsFn setDataCharacteristics = nullptr;
    SetBaudRateFn setBaudRate = nullptr;
    SetLatencyTimerFn setLatencyTimer = nullptr;
    SetCharsFn setChars = nullptr;
    SetBreakFn setBreakOn = nullptr;
    SetBreakFn setBreakOff = nullptr;
    GetStatusFn getStatus = nullptr;
    ReadFn read = nullptr;
    WriteFn write = nullptr;
    GetDeviceInfoFn getDeviceInfo = nullptr;

    bool TakeAll(HMODULE m)
    {
        return Take(m, "FT_CreateDeviceInfoList", createDeviceInfoList) && Take(m, "FT_OpenEx", openEx) &&
               Take(m, "FT_Close", close) && Take(m, "FT_SetFlowControl", setFlowControl) &&
               Take(m, "FT_SetDataCharacteristics", setDataCharacteristics) &&
               Take(m, "FT_SetBaudRate", setBaudRate) && Take(m, "FT_SetLatencyTimer", setLatencyTimer) &&
               Take(m, "FT_SetChars", setChars) && Take(m, "FT_SetBreakOn", setBreakOn) &&
               Take(m, "FT_SetBreakOff", setBreakOff) && Take(m, "FT_GetStatus", getStatus) &&
               Take(m, "FT_Read", read) && Take(m, "FT_Write", write) &&
               Take(m, "FT_GetDeviceInfo", getDeviceInfo);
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

FtStatus D2xxLibrary::CreateDeviceInfoList(uint32_t* count)
{
    if (!Loaded() && !Load()) return kFtDriverMissing;
    return entries_->createDeviceInfoList(count);
}

FtStatus D2xxLibrary::OpenEx(const void* arg, uint32_t flags, FtHandle* handle)
{
    // The DLL takes a non-const pointer but only reads the description.
    return Loaded() ? entries_->openEx(const_cast<void*>(arg), flags, handle) : kFtDriverMissing;
}

FtStatus D2xxLibrary::Close(FtHandle handle) { return Loaded() ? entries_->close(handle) : kFtDriverMissing; }

FtStatus D2xxLibrary::SetFlowControl(FtHandle handle, uint16_t mode, uint8_t xon, uint8_t xoff)
{
    return Loaded() ? entries_->setFlowControl(handle, mode, xon, xoff) : kFtDriverMissing;
}

FtStatus D2xxLibrary::SetDataCharacteristics(FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity)
{
    return Loaded() ? entries_->setDataCharacteristics(handle, bits, stop, parity) : kFtDriverMissing;
}

FtStatus D2xxLibrary::SetBaudRate(FtHandle handle, uint32_t baud)
{
    return Loaded() ? entries_->setBaudRate(handle, baud) : kFtDriverMissing;
}

FtStatus D2xxLibrary::SetLatencyTimer(FtHandle handle, uint8_t ms)
{
    return Loaded() ? entries_->setLatencyTimer(handle, ms) : kFtDriverMissing;
}

FtStatus D2xxLibrary::SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                               uint8_t errorEnable)
{
    return Loaded() ? entries_->setChars(handle, eventChar, eventEnable, errorChar, errorEnable) : kFtDriverMissing;
}

FtStatus D2xxLibrary::SetBreakOn(FtHandle handle) { return Loaded() ? entries_->setBreakOn(handle) : kFtDriverMissing; }

FtStatus D2xxLibrary::SetBreakOff(FtHandle handle)
{
    return Loaded() ? entries_->setBreakOff(handle) : kFtDriverMissing;
}

FtStatus D2xxLibrary::GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events)
{
    return Loaded() ? entries_->getStatus(handle, rxBytes, txBytes, events) : kFtDriverMissing;
}

FtStatus D2xxLibrary::Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got)
{
    return Loaded() ? entries_->read(handle, buffer, count, got) : kFtDriverMissing;
}

FtStatus D2xxLibrary::Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written)
{
    // As with OpenEx: declared non-const by the DLL, only read.
    return Loaded() ? entries_->write(handle, const_cast<void*>(buffer), count, written) : kFtDriverMissing;
}

FtStatus D2xxLibrary::GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                                    void* reserved)
{
    return Loaded() ? entries_->getDeviceInfo(handle, type, id, serial, description, reserved) : kFtDriverMissing;
}

}  // namespace kestan::os
