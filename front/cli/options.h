// The console updater's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestan::cli {

struct Options {
    bool simulate = false;
    std::string scenario = "update";
    std::string port;           // empty: look the adapter up by its description
    std::string adapterSerial;  // empty: any FT232R; else the one with this USB serial number
    bool once = false;
    bool identify = false;
    std::optional<unsigned> timeoutSeconds;  // how long --once and --identify wait
    std::string tracePath;                   // empty: no trace
    bool ports = false;
    bool list = false;
    bool version = false;
    bool help = false;
};

// The longest --timeout: a day, far beyond any bench's patience, and small
// enough for a millisecond count.
inline constexpr unsigned kMaxTimeoutSeconds = 86400;
// How long --once and --identify wait for the adapter without --timeout.
inline constexpr unsigned kDefaultAdapterWaitSeconds = 60;

// Parses `args` (without the program name). On error returns false with a
// one-line message in `error`.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

std::string HelpText();

}  // namespace kestan::cli
