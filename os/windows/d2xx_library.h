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
// One function beyond the seam is taken when the DLL has it:
// GetDeviceInfoDetail, which describes each entry of the device list without
// opening it, for listing adapters. A DLL without it still loads; only that
// call then fails.
//
// A call on an open handle that D2XX answers with FT_IO_ERROR is passed on
// as FT_DEVICE_NOT_FOUND: the adapter has been pulled out.
//
// Used from one thread at a time: the worker's for every adapter operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/adapter.h"

namespace kestan::os {

// Not a D2XX value: the status of every operation while the driver is missing.
inline constexpr FtStatus kFtDriverMissing = 0x4B01;
// Not a D2XX value: the status of GetDeviceInfoDetail when the DLL lacks it.
inline constexpr FtStatus kFtFunctionMissing = 0x4B02;

// OpenEx's flag for opening by USB serial number (D2XX's value).
inline constexpr uint32_t kFtOpenBySerialNumber = 1;
// GetDeviceInfoDetail's flag bit for a device that some process has open.
inline constexpr uint32_t kFtFlagOpened = 1;

// One entry of the driver's device list.
struct D2xxDeviceDetail {
    uint32_t flags = 0;  // kFtFlagOpened, and others not used here
    uint32_t type = 0;   // the chip: 5 for an FT232R
    uint32_t id = 0;     // USB vendor id in the high 16 bits, product id in the low
    uint32_t locationId = 0;
    std::string serial;       // the USB serial number; empty when it has none
    std::string description;  // the USB product string, "FT232R USB UART"
};

class D2xxLibrary final : public AdapterBackend {
public:
    D2xxLibrary();
    ~D2xxLibrary() override;
    D2xxLibrary(const D2xxLibrary&) = delete;
    D2xxLibrary& operator=(const D2xxLibrary&) = delete;

    // True once the DLL and all its functions have been found.
    bool Loaded() const;

    KESTAN_ADAPTER_OVERRIDES

    // True when the loaded DLL has GetDeviceInfoDetail.
    bool HasDeviceInfoDetail() const;
    // Entry `index` (0 up to the count) of the list that the latest
    // CreateDeviceInfoList built. Fails with kFtDriverMissing before the DLL
    // is loaded and kFtFunctionMissing when the DLL lacks the function.
    FtStatus GetDeviceInfoDetail(uint32_t index, D2xxDeviceDetail* detail);

private:
    struct Entries;
    bool Load();
    // Loaded, or loaded now when `op` is the one that may load the DLL.
    bool Ready(AdapterOp op);

    void* module_ = nullptr;            // the DLL's module handle while loaded
    std::unique_ptr<Entries> entries_;  // the entry points, all set while loaded
};

}  // namespace kestan::os
