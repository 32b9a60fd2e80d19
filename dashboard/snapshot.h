// What the station's dashboard shows: the station's state at one moment,
// as the station hands it over, and the facts of each device it finished.
//
// The station builds a StationSnapshot whenever its screen changes and
// gives it to the server (dashboard/server.h), which keeps only the latest;
// it reports each finished device once as a DeviceFact, which the server
// counts for the totals' rate and the metrics. Every text is shown as it is
// given, so nothing secret may be in it: a database is named by the form of
// its connection string that leaves the password out
// (records::ShownConninfo); the server masks a password left in any text
// all the same (dashboard/render.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestan::dashboard {

// What a slot is doing now.
enum class SlotState {
    Waiting,    // for its adapter, or for the last device to be taken away
    Searching,  // for a device
    Writing,    // a device: its progress grows
    Done,       // the last device passed, and no other has been found yet
    Failed,     // the last device failed, and no other has been found yet
};

// A slot: one adapter's place on the bench, named for the operator.
struct SlotView {
    std::string name;     // the slot's name, the same across adapters replaced
    std::string adapter;  // the adapter serving it: its port, serial number or both
    bool present = true;  // its adapter is plugged in
    SlotState state = SlotState::Waiting;
    int progress = 0;     // 0 to 100: how much of the image is written (Writing)
    std::string device;   // the last device's ID, "NNNNN:NNNNN"; empty before the first
    // The last device's result (control/cycle_results.h); none before the first.
    std::optional<int> lastResult;
    unsigned done = 0;      // devices updated
    unsigned failed = 0;    // devices whose update failed
    unsigned upToDate = 0;  // devices that already ran the newest firmware
    std::string note;       // why the slot cannot work, or what happened to it; empty when none
};

// The data set the station writes from.
struct DataSetView {
    std::string name;
    std::string version;
    std::string digest;  // SHA-256 of its manifest, 64 hexadecimal digits
    std::string signer;  // who signed it; empty for a set not signed
    std::string trust;   // "signed", "built-in" (part of the program) or "unsigned", as the records say
};

// Records forwarded to the records database.
struct RecordsView {
    bool forwarding = false;  // a database is configured
    std::string database;     // its connection string without secrets
    uint64_t waiting = 0;     // records in the journal not yet confirmed by the database
    std::string reason;       // why they wait (the database's failure); empty when not failing
};

struct StationSnapshot {
    std::string station;  // the station's name
    std::vector<SlotView> slots;
    DataSetView dataSet;
    RecordsView records;
    // The report's latest lines (one JSON object each, as appended), oldest
    // first; the dashboard shows the last kShownRecords of them.
    std::vector<std::string> lastRecords;
};

// One device the station has finished with, for the rate and the metrics.
struct DeviceFact {
    std::string slot;
    int result = 0;         // its result code (control/cycle_results.h)
    int recordRetries = 0;  // records sent again
    uint32_t durationMs = 0;  // from the device found to its last step
};

}  // namespace kestan::dashboard
