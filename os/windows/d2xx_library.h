// The adapter backend on Windows: FTDI's D2XX driver library, ftd2xx.dll.
//
// The DLL is loaded at run time, and only from the system directory, so a
// copy planted beside the program or in the working folder is never picked
// up. The functions that the core uses, fourteen in all, are taken by their
// plain exported names and called through our own declarations of their
// binary interface.
//
// While the DLL or any one of the functions is missing, the device list
// cannot be built: CreateDeviceInfoList fails (the log then says the adapter
// layer is unusable), and it tries to load the DLL again on its next call,
// so a driver installed while the program runs is found without a restart.
// Every other operation fails until the DLL has been loaded whole. Once
// loaded, it stays loaded for the life of the process.
//
// Used from the worker thread only, like every adapter operation.
#pragma once

#include <memory>

#include "link/adapter.h"

namespace kestan::os {

// Not a D2XX value: the status of every operation while the driver is missing.
inline constexpr FtStatus kFtDriverMissing = 0x4B01;

class D2xxLibrary final : public AdapterBackend {
public:
    D2xxLibrary();
    ~D2xxLibrary() override;
    D2xxLibrary(const D2xxLibrary&) = delete;
    D2xxLibrary& operator=(const D2xxLibrary&) = delete;

    // True once the DLL and all its functions have been found.
    bool Loaded() const;

    FtStatus CreateDeviceInfoList(uint32_t* count) override;
    FtStatus OpenEx(const void* arg, uint32_t flags, FtHandle* handle) override;
    FtStatus Close(FtHandle handle) override;
    FtStatus SetFlowControl(FtHandle handle, uint16_t mode, uint8_t xon, uint8_t xoff) override;
    FtStatus SetDataCharacteristics(FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity) override;
    FtStatus SetBaudRate(FtHandle handle, uint32_t baud) override;
    FtStatus SetLatencyTimer(FtHandle handle, uint8_t ms) override;
    FtStatus SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                      uint8_t errorEnable) override;
    FtStatus SetBreakOn(FtHandle handle) override;
    FtStatus SetBreakOff(FtHandle handle) override;
    FtStatus GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events) override;
    FtStatus Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got) override;
    FtStatus Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written) override;
    FtStatus GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                           void* reserved) override;

private:
    struct Entries;
    bool Load();

    void* module_ = nullptr;            // the DLL's module handle while loaded
    std::unique_ptr<Entries> entries_;  // the entry points, all set while loaded
};

}  // namespace kestan::os
