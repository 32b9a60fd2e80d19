// The adapter seam: the thirteen operations of the FTDI D2XX library that
// KESTAN uses, with their arguments and statuses, behind one small interface.
//
// A backend (the D2XX DLL on Windows, the kernel tty on Linux, the simulator,
// the scriptable fake of the tests) implements AdapterBackend and is installed
// at start-up. The core calls the free functions FT_...; they forward to the
// installed backend, or fail with kFtNoBackend when none is installed.
//
// Every operation returns a status: 0 is success, anything else is failure,
// and the core never distinguishes one failure from another.
#pragma once

#include <cstdint>

namespace kestan {

using FtStatus = uint32_t;
using FtHandle = void*;

inline constexpr FtStatus kFtOk = 0;
inline constexpr FtStatus kFtInvalidHandle = 1;
inline constexpr FtStatus kFtDeviceNotFound = 2;
inline constexpr FtStatus kFtDeviceNotOpened = 3;
inline constexpr FtStatus kFtIoError = 4;
inline constexpr FtStatus kFtInvalidParameter = 6;
inline constexpr FtStatus kFtOtherError = 18;
// Not a D2XX value: what every operation answers while no backend is installed.
inline constexpr FtStatus kFtNoBackend = 0x4B00;

inline constexpr uint32_t kFtOpenByDescription = 2;

class AdapterBackend {
public:
    virtual ~AdapterBackend() = default;

    virtual FtStatus CreateDeviceInfoList(uint32_t* count) = 0;
    // `arg` is the NUL-terminated description when flags is kFtOpenByDescription.
    virtual FtStatus OpenEx(const void* arg, uint32_t flags, FtHandle* handle) = 0;
    virtual FtStatus Close(FtHandle handle) = 0;
    virtual FtStatus SetFlowControl(FtHandle handle, uint16_t mode, uint8_t xon, uint8_t xoff) = 0;
    virtual FtStatus SetDataCharacteristics(FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity) = 0;
    virtual FtStatus SetBaudRate(FtHandle handle, uint32_t baud) = 0;
    virtual FtStatus SetLatencyTimer(FtHandle handle, uint8_t ms) = 0;
    virtual FtStatus SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                              uint8_t errorEnable) = 0;
    virtual FtStatus SetBreakOn(FtHandle handle) = 0;
    virtual FtStatus SetBreakOff(FtHandle handle) = 0;
    virtual FtStatus GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events) = 0;
    // Never asked for more than GetStatus just reported, so it never waits.
    virtual FtStatus Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got) = 0;
    virtual FtStatus Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written) = 0;
    // `serial` and `description` are caller buffers of at least 64 bytes
    // (the core lends 260); `reserved` is always null.
    virtual FtStatus GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                                   void* reserved) = 0;
};

// Installs `backend` for every later call; nullptr removes it.
void InstallAdapter(AdapterBackend* backend);

FtStatus FT_CreateDeviceInfoList(uint32_t* count);
FtStatus FT_OpenEx(const void* arg, uint32_t flags, FtHandle* handle);
FtStatus FT_Close(FtHandle handle);
FtStatus FT_SetFlowControl(FtHandle handle, uint16_t mode, uint8_t xon, uint8_t xoff);
FtStatus FT_SetDataCharacteristics(FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity);
FtStatus FT_SetBaudRate(FtHandle handle, uint32_t baud);
FtStatus FT_SetLatencyTimer(FtHandle handle, uint8_t ms);
FtStatus FT_SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar, uint8_t errorEnable);
FtStatus FT_SetBreakOn(FtHandle handle);
FtStatus FT_SetBreakOff(FtHandle handle);
FtStatus FT_GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events);
FtStatus FT_Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got);
FtStatus FT_Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written);
FtStatus FT_GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                          void* reserved);

}  // namespace kestan
