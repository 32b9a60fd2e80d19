/*
 * Carries out the D2XX-style adapter operations on the one port the page's JavaScript
 * (kestanSerial) holds, by calling into that JavaScript. OpenEx must come first: it opens the port
 * with fixed line settings and hands out the address of handleToken_ as the handle. Every later
 * operation except Close first passes through Usable, which refuses a wrong handle, a closed port
 * or a port whose disconnect has come. The setters change nothing on the port; they only accept
 * the settings it was opened with.
 */
#include "os/web/web_serial_adapter.h"

#include <emscripten.h>

#include <cstring>

namespace kestan::os {
namespace {

// kestanSerial comes from web_serial.js, linked in ahead of the module.
EM_JS(int, SerialSupported, (), { return kestanSerial.supported() ? 1 : 0; });
// A count, not a flag: CreateDeviceInfoList reports it as the number of devices, and OpenEx treats
// 0 as no device.
EM_JS(int, SerialPresent, (), { return kestanSerial.present(); });
EM_JS(int, SerialGone, (), { return kestanSerial.isGone() ? 1 : 0; });
EM_JS(uint32_t, SerialWaiting, (), { return kestanSerial.waiting(); });
EM_JS(uint32_t, SerialIds, (), { return kestanSerial.ids(); });
// The JavaScript gets a view onto the module's memory at `into`, so the bytes land straight in the
// caller's buffer; the return is how many it took.
EM_JS(uint32_t, SerialTake, (uint8_t* into, uint32_t count),
      { return kestanSerial.take(HEAPU8.subarray(into, into + count), count); });
// slice copies the bytes out of module memory, so the caller may reuse its buffer as soon as this
// returns.
EM_JS(int, SerialWrite, (const uint8_t* bytes, uint32_t count),
      { return kestanSerial.write(HEAPU8.slice(bytes, bytes + count)) ? 1 : 0; });
// Suspends the core through ASYNCIFY until the open settles; an empty problem string from the
// JavaScript means the port opened.
EM_ASYNC_JS(int, SerialOpen, (uint32_t baud, uint32_t dataBits, uint32_t stopBits), {
    const problem = await kestanSerial.open(baud, dataBits, stopBits);
    return problem.length === 0 ? 1 : 0;
});
EM_ASYNC_JS(void, SerialClose, (), { await kestanSerial.close(); });
EM_ASYNC_JS(int, SerialBreak, (int on), { return (await kestanSerial.setBreak(on !== 0)) ? 1 : 0; });

constexpr uint32_t kFt232rType = 5;  // D2XX's device type for an FT232R
constexpr char kDescription[] = "FT232R USB UART";
constexpr std::size_t kInfoTextBytes = 64;  // what a caller lends at least
// D2XX's codes for the line settings that OpenEx applies.
constexpr uint16_t kNoFlowControl = 0;
constexpr uint8_t kOneStopBitCode = 0;
constexpr uint8_t kNoParityCode = 0;

}  // namespace

FtStatus WebSerialAdapter::Usable(FtHandle handle) const
{
    // Only the handle this object gave out matches, since it is the address of this object's own
    // handleToken_.
    if (!open_ || handle != &handleToken_) return kFtInvalidHandle;
    if (SerialGone()) return kFtDeviceNotFound;
    return kFtOk;
}

FtStatus WebSerialAdapter::CreateDeviceInfoList(uint32_t* count)
{
    if (!SerialSupported()) return kFtOtherError;
    *count = static_cast<uint32_t>(SerialPresent());
    return kFtOk;
}

FtStatus WebSerialAdapter::OpenEx(const void* arg, uint32_t flags, FtHandle* handle)
{
    // Only opening by the exact description is accepted; any other flag, such as opening by serial
    // number, finds no device.
    if (flags != kFtOpenByDescription || arg == nullptr || std::strcmp(static_cast<const char*>(arg), kDescription) != 0)
        return kFtDeviceNotFound;
    if (open_) return kFtDeviceNotOpened;  // one port, opened once
    if (!SerialPresent()) return kFtDeviceNotFound;
    if (!SerialOpen(kWebSerialBaud, kWebSerialDataBits, kWebSerialStopBits)) return kFtDeviceNotOpened;
    open_ = true;
    *handle = Handle();
    return kFtOk;
}

FtStatus WebSerialAdapter::Close(FtHandle handle)
{
    if (!open_ || handle != &handleToken_) return kFtInvalidHandle;
    // Cleared before the awaited close, so any call that runs while the close is pending already
    // sees an invalid handle.
    open_ = false;
    SerialClose();
    return kFtOk;
}

FtStatus WebSerialAdapter::SetFlowControl(FtHandle handle, uint16_t mode, uint8_t, uint8_t)
{
    if (const FtStatus status = Usable(handle); status != kFtOk) return status;
    return mode == kNoFlowControl ? kFtOk : kFtInvalidParameter;
}

FtStatus WebSerialAdapter::SetDataCharacteristics(FtHandle handle, uint8_t bits, uint8_t stop, uint8_t parity)
{
    if (const FtStatus status = Usable(handle); status != kFtOk) return status;
    // The data bits are checked against kWebSerialDataBits, but the stop bits against D2XX's code
    // for one stop bit (0) rather than Web Serial's count (1), because callers pass D2XX codes.
    const bool asOpened = bits == kWebSerialDataBits && stop == kOneStopBitCode && parity == kNoParityCode;
    return asOpened ? kFtOk : kFtInvalidParameter;
}

FtStatus WebSerialAdapter::SetBaudRate(FtHandle handle, uint32_t baud)
{
    if (const FtStatus status = Usable(handle); status != kFtOk) return status;
    return baud == kWebSerialBaud ? kFtOk : kFtInvalidParameter;
}

FtStatus WebSerialAdapter::SetLatencyTimer(FtHandle handle, uint8_t)
{
    if (const FtStatus status = Usable(handle); status != kFtOk) return status;
    return kFtOtherError;  // not settable from a browser: see the header
}

FtStatus WebSerialAdapter::SetChars(FtHandle handle, uint8_t, uint8_t eventEnable, uint8_t, uint8_t errorEnable)
{
    if (const FtStatus status = Usable(handle); status != kFtOk) return status;
    // Only "no event character, no error character" is what the port does anyway.
    return eventEnable == 0 && errorEnable == 0 ? kFtOk : kFtOtherError;
}

FtStatus WebSerialAdapter::SetBreakOn(FtHandle handle)
{
    if (const FtStatus status = Usable(handle); status != kFtOk) return status;
    return SerialBreak(1) ? kFtOk : kFtIoError;
}

FtStatus WebSerialAdapter::SetBreakOff(FtHandle handle)
{
    if (const FtStatus status = Usable(handle); status != kFtOk) return status;
    return SerialBreak(0) ? kFtOk : kFtIoError;
}

FtStatus WebSerialAdapter::GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events)
{
    if (const FtStatus status = Usable(handle); status != kFtOk) return status;
    *rxBytes = SerialWaiting();
    *txBytes = 0;  // the stream does not say what it still holds
    *events = 0;
    return kFtOk;
}

FtStatus WebSerialAdapter::Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got)
{
    if (const FtStatus status = Usable(handle); status != kFtOk) return status;
    *got = count == 0 ? 0 : SerialTake(static_cast<uint8_t*>(buffer), count);
    return kFtOk;
}

FtStatus WebSerialAdapter::Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written)
{
    if (const FtStatus status = Usable(handle); status != kFtOk) return status;
    // Once the stream has taken the bytes, all of them count as written; a count of 0 makes no
    // JavaScript call.
    if (count > 0 && !SerialWrite(static_cast<const uint8_t*>(buffer), count)) return kFtIoError;
    *written = count;
    return kFtOk;
}

FtStatus WebSerialAdapter::GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial,
                                         char* description, void*)
{
    if (const FtStatus status = Usable(handle); status != kFtOk) return status;
    if (type) *type = kFt232rType;
    if (id) *id = SerialIds();
    // Web Serial does not tell the USB serial number.
    if (serial) serial[0] = '\0';
    if (description) {
        // The caller's buffer must hold at least kInfoTextBytes; the copy includes the terminating
        // NUL.
        static_assert(sizeof kDescription <= kInfoTextBytes);
        std::memcpy(description, kDescription, sizeof kDescription);
    }
    return kFtOk;
}

}  // namespace kestan::os
