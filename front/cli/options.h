// The console updater's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dashboard/listen_address.h"

namespace kestan::cli {

// A station's named slot: the adapter with this USB serial number, or the
// one plugged in where this USB port path says (so that a replaced adapter
// keeps its slot).
struct SlotRule {
    std::string name;
    std::string serial;   // empty when by place
    std::string usbPath;  // empty when by serial number
};

struct Options {
    bool simulate = false;
    // The simulated devices' scenarios: one, or with --station one for each
    // adapter in turn.
    std::vector<std::string> scenarios{"update"};
    // The adapters named: by their serial device, or by their USB serial
    // number. Empty: look them up by their description. More than one only
    // with --station.
    std::vector<std::string> portPaths;
    std::vector<std::string> adapterSerials;
    bool once = false;
    bool identify = false;
    std::optional<unsigned> timeoutSeconds;  // how long --once and --identify wait
    std::string tracePath;                   // empty: no trace
    bool station = false;
    std::optional<unsigned> devicesPerAdapter;  // --station ends each adapter after so many devices
    std::optional<unsigned> simulatedAdapters;  // --station --simulate: how many simulated adapters
    std::string reportPath;                     // empty: no report
    std::string stationName;                    // the records' station; empty: the host name
    std::string recordsDb;                      // the records database's connection string; empty: none
    std::string forwardJournal;                 // --forward: the journal to send; empty: update devices
    bool follow = false;                        // --forward goes on as the journal grows
    std::string datasetDir;                     // a folder or its archive; empty: the built-in data set
    std::vector<std::string> trustedKeys;       // public keys given, besides the system's folder
    std::string trustedKeysDir;                 // in place of the system's folder; empty: the system's
    bool requireSigned = false;
    std::string adapterProcess;                 // the adapter a station's process serves; empty: not one
    std::string adapterSlot;                    // that adapter's slot, when it has one
    std::vector<SlotRule> slots;                // --slot NAME=SERIAL, --slot NAME=usb:PATH
    std::optional<dashboard::ListenAddress> dashboard;  // --station --dashboard: where it listens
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
// The most simulated adapters a station takes (a rack of fixtures and more),
// and how many without --adapters.
inline constexpr unsigned kMaxSimulatedAdapters = 64;
inline constexpr unsigned kDefaultSimulatedAdapters = 2;
// The longest name of a slot: a tile's title on the dashboard.
inline constexpr std::size_t kMaxSlotName = 32;
// The most devices --devices allows per adapter.
inline constexpr unsigned kMaxDevicesPerAdapter = 1000000;
// How long --forward gives a database that fails before it gives up,
// without --timeout.
inline constexpr unsigned kDefaultForwardBoundSeconds = 60;

// The scenario of the simulated adapter numbered `adapter` (from 1): the
// scenarios given, in turn.
inline const std::string& ScenarioOf(const Options& options, unsigned adapter)
{
    return options.scenarios[(adapter - 1) % options.scenarios.size()];
}

// The first adapter named, or empty; what the single-adapter modes use.
inline std::string FirstOf(const std::vector<std::string>& names) { return names.empty() ? std::string() : names[0]; }

// Parses `args` (without the program name). On error returns false with a
// one-line message in `error`.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// --help's text, built from the manual's reference (manual/kestan-cli.ref).
std::string HelpText();

}  // namespace kestan::cli
