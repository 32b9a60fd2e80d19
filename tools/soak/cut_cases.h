// The cases of the exhaustive cut test: every built-in image, on its own or
// in a bridged pair with the cut on either device, cut at every point of its
// update in every way a bench can be cut.
//
// A case is named `SLOT:PATH:POINT:WAY`, for instance `12:behind:record-57:power`,
// so that a failing one can be replayed alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/catalogue.h"

namespace kestan::soak {

enum class CutPath : uint8_t {
    Direct,  // one device on the line
    Front,   // a bridged pair, cut on the bridge device
    Behind,  // a bridged pair, cut on the device behind the bridge
};

enum class CutWay : uint8_t {
    PowerLoss,         // the device loses power and comes back after a pause
    Silent,            // the device falls silent until it is plugged in again
    AdapterUnplugged,  // the adapter is pulled out and comes back after a pause
};

enum class CutPointKind : uint8_t {
    Search,         // the first connect frame that reaches the device
    Identity,       // the n-th IDENTIFY it takes, from 1
    Record,         // the record at stream index n, as it arrives
    Gap,            // just after the last record's answer, before the commit
    CommitRequest,  // the commit, as it arrives
    CommitAnswer,   // the commit carried out, its answer not yet sent
};

struct CutPoint {
    CutPointKind kind = CutPointKind::Search;
    int index = 0;    // identity read from 1, or the record's stream index
    int ordinal = 0;  // for a record: which sent record it is, from 1
};

struct CutCase {
    int slot = 0;         // the image of the device that is cut
    int partnerSlot = -1; // the other device's image in a bridged pair
    CutPath path = CutPath::Direct;
    CutPoint point;
    CutWay way = CutWay::PowerLoss;
};

// The records of an image's stream that the updater sends, by stream index,
// in order: the requests before the first Stop, within the record limit.
std::vector<int> SentRecordIndexes(const CatalogueEntry& entry);

// Identity reads the cut device takes in one clean cycle on `path`.
int IdentityReads(CutPath path);

// Every case for the given slots (all filled slots when empty).
std::vector<CutCase> AllCases(const Catalogue& catalogue, const std::vector<int>& slots);

std::string CaseName(const CutCase& c);
// The case named `name`, or nothing when the name is not one of them.
std::optional<CutCase> ParseCase(const std::string& name, const Catalogue& catalogue);

const char* PathName(CutPath path);
const char* WayName(CutWay way);

}  // namespace kestan::soak
