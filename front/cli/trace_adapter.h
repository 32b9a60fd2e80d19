// --trace FILE: every adapter call, as it happens, in a text file a user can
// send with a bug report. One call a line:
//
//   TIME OPERATION [ARGUMENTS] -> STATUS [RESULTS]
//
// TIME is milliseconds since the trace began, right-aligned; OPERATION is
// the adapter operation's name (OpenEx, SetBaudRate, Write, ...); STATUS is
// its status, 0 for success. The arguments and results that matter are
// written out: the description opened, the baud rate, the latency timer in
// ms, the event character, the bytes written and read in hexadecimal, and
// how many bytes were waiting. SetBreakOn and SetBreakOff mark the break.
// Lines that begin with "#" are comments.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "clock/clock.h"
#include "link/pass_through_adapter.h"

namespace kestan::cli {

class TraceAdapter final : public PassThroughAdapter {
public:
    // A trace of `inner` into the file at `path`, created or emptied; null
    // with a one-line reason when it cannot be written.
    static std::unique_ptr<TraceAdapter> Open(AdapterBackend& inner, const std::string& path, Clock& clock,
                                              std::string* error);
    // A trace of `inner` into `out`, which the caller keeps open.
    TraceAdapter(AdapterBackend& inner, std::FILE* out, Clock& clock, bool ownsFile = false);
    ~TraceAdapter() override;
    TraceAdapter(const TraceAdapter&) = delete;
    TraceAdapter& operator=(const TraceAdapter&) = delete;

    FtStatus OpenEx(const void* arg, uint32_t flags, FtHandle* handle) override;
    FtStatus SetBaudRate(FtHandle handle, uint32_t baud) override;
    FtStatus SetLatencyTimer(FtHandle handle, uint8_t ms) override;
    FtStatus SetChars(FtHandle handle, uint8_t eventChar, uint8_t eventEnable, uint8_t errorChar,
                      uint8_t errorEnable) override;
    FtStatus GetStatus(FtHandle handle, uint32_t* rxBytes, uint32_t* txBytes, uint32_t* events) override;
    FtStatus Read(FtHandle handle, void* buffer, uint32_t count, uint32_t* got) override;
    FtStatus Write(FtHandle handle, const void* buffer, uint32_t count, uint32_t* written) override;

protected:
    void After(AdapterOp op, FtStatus status) override;

private:
    void Line(AdapterOp op, const std::string& arguments, FtStatus status, const std::string& results);

    std::FILE* out_;
    Clock& clock_;
    bool ownsFile_;
    uint32_t start_;
    bool detailed_ = false;  // the call under way writes its own line
};

// `count` bytes as two hexadecimal digits each, separated by blanks.
std::string HexBytes(const void* bytes, uint32_t count);

}  // namespace kestan::cli
