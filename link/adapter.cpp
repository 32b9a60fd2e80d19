#include "link/adapter.h"

namespace kestan {
namespace {

AdapterBackend* installedAdapter = nullptr;

}  // namespace

void InstallAdapter(AdapterBackend* backend) { installedAdapter = backend; }

FtStatus FT_CreateDeviceInfoList(uint32_t* count)
{
    return installedAdapter ? installedAdapter->CreateDeviceInfoList(count) : kFtNoBackend;
}

FtStatus FT_OpenEx(const void* arg, uint32_t flags, FtHandle* handle)
{
    return installedAdapter ? installedAdapter->OpenEx(arg, flags, handle) : kFtNoBackend;
}

FtStatus FT_Close(FtHandle handle) { return installedAdapter ? installedAdapter->Close(handle) : kFtNoBackend; }

FtStatus FT_SetFlowControl(FtHandle handle, uint16_t mode, uint8_t xon, uint8_t xoff)
{
    return installedAdapter ? installedAdapter->SetFlowControl(handle, mode, xon, xoff) : kFtNoBackend;
}

FtStatus FT_SetDataCharacteristics(FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity)
{
    return installedAdapter ? installedAdapter->SetDataCharacteristics(handle, bits, stop, parity) : kFtNoBackend;
}

FtStatus FT_SetBaudRate(FtHandle handle, uint32_t baud)
{
    return installedAdapter ? installedAdapter->SetBaudRate(handle, baud) : kFtNoBackend;
}

FtStatus FT_SetLatencyTimer(FtHandle handle, uint8_t ms)
{
    return installedAdapter ? installedAdapter->SetLatencyTimer(handle, ms) : kFtNoBackend;
}

FtStatus FT_SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar, uint8_t errorEnable)
{
    return installedAdapter ? installedAdapter->SetChars(handle, eventChar, eventEnable, errorChar, errorEnable)
                            : kFtNoBackend;
}

FtStatus FT_SetBreakOn(FtHandle handle) { return installedAdapter ? installedAdapter->SetBreakOn(handle) : kFtNoBackend; }

FtStatus FT_SetBreakOff(FtHandle handle)
{
    return installedAdapter ? installedAdapter->SetBreakOff(handle) : kFtNoBackend;
}

FtStatus FT_GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events)
{
    return installedAdapter ? installedAdapter->GetStatus(handle, rxBytes, txBytes, events) : kFtNoBackend;
}

FtStatus FT_Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got)
{
    return installedAdapter ? installedAdapter->Read(handle, buffer, count, got) : kFtNoBackend;
}

FtStatus FT_Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written)
{
    return installedAdapter ? installedAdapter->Write(handle, buffer, count, written) : kFtNoBackend;
}

FtStatus FT_GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial, char* description,
                          void* reserved)
{
    return installedAdapter ? installedAdapter->GetDeviceInfo(handle, type, id, serial, description, reserved)
                            : kFtNoBackend;
}

}  // namespace kestan
