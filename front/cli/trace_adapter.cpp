/*
 * Writes one trace line per adapter call, each flushed at once, with milliseconds since
 * construction, the operation's name and its status. The operations that have arguments or results
 * worth showing are overridden: each runs the real call inside Detailed, which makes After write
 * nothing, and then writes its own fuller line. Every other operation reaches After with detailed_
 * false and gets a bare line. The header comment goes first, at construction.
 */
#include "front/cli/trace_adapter.h"

#include <cerrno>
#include <cstring>

namespace kestan::cli {
namespace {

constexpr char kHeader[] =
    "# kestan-cli adapter trace: TIME(ms) OPERATION [ARGUMENTS] -> STATUS [RESULTS]; status 0 is success\n";

// Runs `call` with the generic line held back, so that the caller can write
// one with the arguments and results.
template <typename Call>
FtStatus Detailed(bool& detailed, Call call)
{
    // While detailed_ is true, After, which PassThroughAdapter runs after the call, writes
    // nothing, so the call gets exactly one line.
    detailed = true;
    const FtStatus status = call();
    detailed = false;
    return status;
}

}  // namespace

// Each byte gives its high digit, then its low digit; bytes 0x0A and 0xFF give "0A FF", and a
// count of zero gives an empty string. Three characters per byte cover two digits and a blank.
std::string HexBytes(const void* bytes, uint32_t count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto* b = static_cast<const uint8_t*>(bytes);
    std::string text;
    text.reserve(count * 3);
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        text += kDigits[b[i] >> 4];
        text += kDigits[b[i] & 0x0F];
    }
    return text;
}

std::unique_ptr<TraceAdapter> TraceAdapter::Open(AdapterBackend& inner, const std::string& path, Clock& clock,
                                                 std::string* error)
{
    // Mode "w" creates the file or empties an existing one; on failure the reason names the
    // option, the path and the system's error text.
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        *error = "--trace " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The trace made here owns its file, so its destructor closes it.
    return std::make_unique<TraceAdapter>(inner, out, clock, true);
}

// start_ is taken here, so TIME counts from the trace's creation, not from the first call.
TraceAdapter::TraceAdapter(AdapterBackend& inner, std::FILE* out, Clock& clock, bool ownsFile)
    : PassThroughAdapter(inner), out_(out), clock_(clock), ownsFile_(ownsFile), start_(clock.Ticks())
{
    std::fputs(kHeader, out_);
}

TraceAdapter::~TraceAdapter()
{
    // A file the caller owns is flushed but left open.
    std::fflush(out_);
    if (ownsFile_) std::fclose(out_);
}

void TraceAdapter::Line(AdapterOp op, const std::string& arguments, FtStatus status, const std::string& results)
{
    // TIME is right-aligned in 8 columns and comes from an unsigned difference, so it stays right
    // across a wrap of Ticks(). A blank precedes arguments and results only when they are not
    // empty; for example, "     120 SetBaudRate 9600 -> 0".
    std::fprintf(out_, "%8u %s%s%s -> %u%s%s\n", static_cast<unsigned>(clock_.Ticks() - start_), AdapterOpName(op),
                 arguments.empty() ? "" : " ", arguments.c_str(), static_cast<unsigned>(status),
                 results.empty() ? "" : " ", results.c_str());
    // Written through at once: a trace is wanted most from a run that ends badly.
    std::fflush(out_);
}

void TraceAdapter::After(AdapterOp op, FtStatus status)
{
    if (!detailed_) Line(op, "", status, "");
}

FtStatus TraceAdapter::OpenEx(const void* arg, uint32_t flags, FtHandle* handle)
{
    const FtStatus status = Detailed(detailed_, [&] { return PassThroughAdapter::OpenEx(arg, flags, handle); });
    // The argument is shown as a quoted string only when opening by description with a non-null
    // argument; under other flags it is left empty rather than read as text.
    const bool text = flags == kFtOpenByDescription && arg != nullptr;
    Line(AdapterOp::OpenEx, text ? "\"" + std::string(static_cast<const char*>(arg)) + "\"" : "", status, "");
    return status;
}

FtStatus TraceAdapter::SetBaudRate(FtHandle handle, uint32_t baud)
{
    const FtStatus status = Detailed(detailed_, [&] { return PassThroughAdapter::SetBaudRate(handle, baud); });
    Line(AdapterOp::SetBaudRate, std::to_string(baud), status, "");
    return status;
}

FtStatus TraceAdapter::SetLatencyTimer(FtHandle handle, uint8_t ms)
{
    const FtStatus status = Detailed(detailed_, [&] { return PassThroughAdapter::SetLatencyTimer(handle, ms); });
    // The uint8_t is promoted to a number by to_string, so 16 gives "16 ms", not a character.
    Line(AdapterOp::SetLatencyTimer, std::to_string(ms) + " ms", status, "");
    return status;
}

FtStatus TraceAdapter::SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                                uint8_t errorEnable)
{
    const FtStatus status = Detailed(detailed_, [&] {
        return PassThroughAdapter::SetChars(handle, eventChar, eventEnable, errorChar, errorEnable);
    });
    // Each character is shown as one hex byte with its switch; for example, "event 0D on, error 00
    // off".
    Line(AdapterOp::SetChars,
         "event " + HexBytes(&eventChar, 1) + (eventEnable ? " on" : " off") + ", error " + HexBytes(&errorChar, 1) +
             (errorEnable ? " on" : " off"),
         status, "");
    return status;
}

FtStatus TraceAdapter::GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events)
{
    const FtStatus status =
        Detailed(detailed_, [&] { return PassThroughAdapter::GetStatus(handle, rxBytes, txBytes, events); });
    // The count of bytes waiting is shown only on success and when the caller asked for it.
    Line(AdapterOp::GetStatus, "", status,
         status == kFtOk && rxBytes ? "waiting " + std::to_string(*rxBytes) : std::string());
    return status;
}

FtStatus TraceAdapter::Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got)
{
    const FtStatus status = Detailed(detailed_, [&] { return PassThroughAdapter::Read(handle, buffer, count, got); });
    // n stays 0 unless the read succeeded and reported a count, so a failed read dumps no buffer
    // bytes; the argument is the count asked for.
    const uint32_t n = status == kFtOk && got ? *got : 0;
    Line(AdapterOp::Read, std::to_string(count), status,
         "got " + std::to_string(n) + (n > 0 ? ": " + HexBytes(buffer, n) : std::string()));
    return status;
}

FtStatus TraceAdapter::Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written)
{
    const FtStatus status =
        Detailed(detailed_, [&] { return PassThroughAdapter::Write(handle, buffer, count, written); });
    // Every byte asked to be written is shown, whatever the outcome; the count actually written
    // appears only on success.
    Line(AdapterOp::Write, std::to_string(count) + (count > 0 ? ": " + HexBytes(buffer, count) : std::string()),
         status, status == kFtOk && written ? "wrote " + std::to_string(*written) : std::string());
    return status;
}

}  // namespace kestan::cli
