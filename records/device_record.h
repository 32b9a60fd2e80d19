// What the report keeps of one device and one attempt: which record it is
// (an id of its own, the station, the program's version), when, on which
// adapter, who the device was when found and just before the commit, the
// firmware it runs once committed, which image it was given and from which
// data set, how it ended and how many records had to be sent again. On the bridge path the device
// behind the bridge and the bridge device each get a record of their own;
// both carry the same pair id.
//
// Every field is already in the text form the report shows, so a record can
// be built by any front end and written by one writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "control/cycle_results.h"
#include "protocol/identity.h"

namespace kestan::records {

struct IdentityFields {
    std::string id;  // "NNNNN:NNNNN", as on the ID row
    std::string h;   // four hexadecimal digits, upper case
    std::string b;
    std::string s;
};

struct ImageFields {
    int slot = 0;
    std::string name;
    std::string version;  // "VV.VV", as on the name row
    std::string sha256;   // of the image's bytes as written, lower-case hexadecimal; empty when unknown
};

// How the data set in use is trusted: signed by a trusted key, built into
// the program, or used unsigned (without any trusted key, with a warning).
enum class DataSetTrust { Signed, BuiltIn, Unsigned };

// Which exact data set the device's firmware came from.
struct DataSetFields {
    std::string name;
    std::string version;
    std::string digest;  // SHA-256 of its manifest
    std::string signer;  // the trusted key's fingerprint; empty when not signed
    DataSetTrust trust = DataSetTrust::BuiltIn;
};

// Which device of a bridged pair a record is about.
enum class PairPosition { Behind, Bridge };

struct PairLink {
    std::string pair;  // the same for both records of the pair
    PairPosition position = PairPosition::Behind;
};

struct DeviceRecord {
    std::string id;              // a random UUID; empty: none could be made (written as null)
    std::string station;         // the station's name
    std::string programVersion;  // the updater's version

    std::string start;  // ISO 8601, UTC, e.g. "2024-03-05T14:07:09.250Z"
    std::string end;
    int64_t durationMs = 0;

    std::string port;    // the adapter as the operator names it
    std::string serial;  // its USB serial number; empty when unknown
    std::string slot;    // the station's name for it (--slot); empty when it has none

    std::optional<IdentityFields> before;        // none: the identity was not read
    // Read again once the image was written, just before the commit: it
    // still shows the old firmware's code. None: not read again.
    std::optional<IdentityFields> beforeCommit;
    // The firmware code the device runs once it took the commit: the
    // image's S code. None when it was not committed.
    std::optional<std::string> firmwareAfter;
    std::optional<ImageFields> image;            // none: no image was chosen
    std::optional<DataSetFields> dataSet;        // none: not known to the writer

    int resultCode = 0;
    std::string resultMeaning;
    int recordRetries = 0;

    std::optional<PairLink> link;  // only on the bridge path
};

IdentityFields DescribeIdentity(const DeviceIdentity& identity);
// A firmware, hardware or boot code as the record shows it: four
// hexadecimal digits, upper case.
std::string CodeText(uint32_t code);
// The display version of a catalogue entry, as the name row shows it.
std::string VersionText(const uint8_t version[2]);
void SetResult(DeviceRecord* record, CycleResult result);
// Milliseconds, UTC, with a trailing Z.
std::string Iso8601Utc(std::chrono::system_clock::time_point time);
const char* PositionName(PairPosition position);
// "signed", "built-in", "unsigned".
const char* TrustName(DataSetTrust trust);

}  // namespace kestan::records
