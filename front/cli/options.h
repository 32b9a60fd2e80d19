// The console updater's command line.
#pragma once

#include <string>
#include <vector>

namespace kestan::cli {

struct Options {
    bool simulate = false;
    std::string scenario = "update";
    std::string port;  // empty: look the adapter up by its description
    bool once = false;
    bool list = false;
    bool version = false;
    bool help = false;
};

// Exit code for a command line that cannot be used.
inline constexpr int kUsageError = 2;

// Parses `args` (without the program name). On error returns false with a
// one-line message in `error`.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

std::string HelpText();

}  // namespace kestan::cli
