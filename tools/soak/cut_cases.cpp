/*
 * Lists every case of the cut test and turns a case into its name and back. AllCases walks the
 * chosen slots, the three paths, the cut points of each image on that path and the three ways of
 * cutting. It nests them in that order, so the way changes fastest. The cut points come from
 * PointsOf: one search, the identity reads of the path, one point per sent record, then the gap
 * and the two commit points. CaseName and ParseCase share this enumeration, so a parsed name
 * yields exactly the case the full run made under it.
 */
#include "cut_cases.h"

#include <cstdlib>

#include "data/record_stream.h"

namespace kestan::soak {
namespace {

constexpr int kMaxRecords = 4100;  // of one stream, as the updater handles it

constexpr CutPath kPaths[] = {CutPath::Direct, CutPath::Front, CutPath::Behind};
constexpr CutWay kWays[] = {CutWay::PowerLoss, CutWay::Silent, CutWay::AdapterUnplugged};

struct PointName {
    CutPointKind kind;
    const char* name;
    bool indexed;
};
constexpr PointName kPointNames[] = {
    {CutPointKind::Search, "search", false},          {CutPointKind::Identity, "identity", true},
    {CutPointKind::Record, "record", true},           {CutPointKind::Gap, "gap", false},
    {CutPointKind::CommitRequest, "commit", false},   {CutPointKind::CommitAnswer, "commit-answer", false},
};

// The other device of a bridged pair: the next image with an image at all,
// so the two devices differ.
int PartnerOf(const Catalogue& catalogue, int slot)
{
    for (int step = 1; step < kCatalogueSlots; ++step) {
        const int other = (slot + step) % kCatalogueSlots;
        if (catalogue.slots[other].Filled()) return other;
    }
    return -1;
}

std::vector<CutPoint> PointsOf(const CatalogueEntry& entry, CutPath path)
{
    // Example: an image with two sent records on the Front path gets 1 + 3 + 2 + 3 = 9 points. On
    // Direct or Behind it gets 8. Times three ways, that is 75 cases for the slot.
    std::vector<CutPoint> points{{CutPointKind::Search, 0, 0}};
    for (int read = 1; read <= IdentityReads(path); ++read) points.push_back({CutPointKind::Identity, read, 0});
    const std::vector<int> records = SentRecordIndexes(entry);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The index is the record's position in the stream and the ordinal is its rank among sent
        // records, from 1. Only the index goes into the case name.
        points.push_back({CutPointKind::Record, records[i], static_cast<int>(i + 1)});
    }
    points.push_back({CutPointKind::Gap, 0, 0});
    points.push_back({CutPointKind::CommitRequest, 0, 0});
    points.push_back({CutPointKind::CommitAnswer, 0, 0});
    return points;
}

bool ParseInt(const std::string& text, int* value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Rejects trailing characters, negatives and values above 1,000,000, so "12x" and "-3" fail.
    // Leading whitespace and a plus sign pass through strtol.
    if (*end != '\0' || parsed < 0 || parsed > 1'000'000) return false;
    *value = static_cast<int>(parsed);
    return true;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    // Each separator ends a part, so "a::b" gives "a", "", "b". A trailing separator adds an empty
    // last part, and text without one gives a single part.
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1) {
        parts.push_back(text.substr(from, at - from));
    }
    parts.push_back(text.substr(from));
    return parts;
}

}  // namespace

std::vector<int> SentRecordIndexes(const CatalogueEntry& entry)
{
    std::vector<int> indexes;
    // An image shorter than its header has no records to walk, so the list is empty.
    if (entry.imageSize < kImageHeaderSize) return indexes;
    RecordWalker walker(entry.image + kImageHeaderSize, entry.imageSize - kImageHeaderSize);
    // The index counts every record walked, not only requests, so the indexes are stream positions
    // with gaps between them.
    for (int index = 0; index < kMaxRecords && !walker.Done(); ++index, walker.Next()) {
        const uint8_t type = walker.Current().type;
        if (type == Stop) break;
        if (type == RequestR8 || type == SlowRequestR8 || type == RequestR5) indexes.push_back(index);
    }
    return indexes;
}

int IdentityReads(CutPath path)
{
    // Before and after programming; the bridge device is read once more,
    // before the bridge request.
    return path == CutPath::Front ? 3 : 2;
}

std::vector<CutCase> AllCases(const Catalogue& catalogue, const std::vector<int>& slots)
{
    // Slots passed in explicitly are used as given, without the Filled check.
    std::vector<int> chosen = slots;
    if (chosen.empty()) {
        for (int slot = 0; slot < kCatalogueSlots; ++slot) {
            if (catalogue.slots[slot].Filled()) chosen.push_back(slot);
        }
    }
    std::vector<CutCase> cases;
    for (int slot : chosen) {
        for (CutPath path : kPaths) {
            for (const CutPoint& point : PointsOf(catalogue.slots[slot], path)) {
                for (CutWay way : kWays) {
                    CutCase c;
                    c.slot = slot;
                    // A Direct case has no partner, so partnerSlot stays -1 there.
                    c.partnerSlot = path == CutPath::Direct ? -1 : PartnerOf(catalogue, slot);
                    c.path = path;
                    c.point = point;
                    c.way = way;
                    cases.push_back(c);
                }
            }
        }
    }
    return cases;
}

const char* PathName(CutPath path)
{
    switch (path) {
    case CutPath::Direct: return "direct";
    case CutPath::Front: return "front";
    case CutPath::Behind: return "behind";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

const char* WayName(CutWay way)
{
    switch (way) {
    case CutWay::PowerLoss: return "power";
    case CutWay::Silent: return "silent";
    case CutWay::AdapterUnplugged: return "adapter";
    }
    return "?";
}

std::string CaseName(const CutCase& c)
{
    std::string point = "?";
    for (const PointName& p : kPointNames) {
        // An indexed kind gets its stream index appended, as in "3:front:identity-2:silent". A
        // kind missing from the table stays "?".
        if (p.kind == c.point.kind) point = p.indexed ? std::string(p.name) + "-" + std::to_string(c.point.index) : p.name;
    }
    return std::to_string(c.slot) + ":" + PathName(c.path) + ":" + point + ":" + WayName(c.way);
}

std::optional<CutCase> ParseCase(const std::string& name, const Catalogue& catalogue)
{
    const std::vector<std::string> parts = Split(name, ':');
    int slot = 0;
    // ParseInt already rejects negatives, so this range check makes the catalogue lookup below
    // stay within its slots.
    if (parts.size() != 4 || !ParseInt(parts[0], &slot) || slot >= kCatalogueSlots) return std::nullopt;
    if (!catalogue.slots[slot].Filled()) return std::nullopt;
    // Every case of the slot is made, and the one of that name taken: the
    // name then means exactly what the full run means by it.
    for (const CutCase& c : AllCases(catalogue, {slot})) {
        if (CaseName(c) == name) return c;
    }
    return std::nullopt;
}

}  // namespace kestan::soak
