// The adapter backend on Windows: FTDI's D2XX driver library, ftd2xx.dll.
//
// The DLL is loaded at run time, and only from the system directory, so a
// copy planted beside the program or in the working folder is never picked
// up. The functions that the core uses, every operation of the seam, are
// taken by their plain exported names and called through our own
// declarations of their binary interface.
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

    KESTAN_ADAPTER_OVERRIDES

private:
    struct Entries;
    bool Load();
    // Loaded, or loaded now when `op` is the one that may load the DLL.
    bool Ready(AdapterOp op);

    void* module_ = nullptr;            // the DLL's module handle while loaded
    std::unique_ptr<Entries> entries_;  // the entry points, all set while loaded
};

}  // namespace kestan::os
