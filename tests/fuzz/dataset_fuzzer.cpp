// The data-set checks and loader, and the embedder behind them, on arbitrary
// catalogue, image and request files.
//
// Input: files separated by the line "----": catalogue.txt, device-info.rec,
// bridge-mode.rec, then the images, handed out in the order in which the
// loader asks for image names. A file beyond the input does not exist.
//
// The checks' verdict on every image and request file is compared with an
// independent reading of the format; every fault must name a file that was
// read and a place inside it; a set found sound must be safe for the core's
// readers, and its embedded source must carry its bytes unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/catalogue.h"
#include "data/record_stream.h"
#include "protocol/frame.h"
#include "tests/fuzz/fuzz_check.h"
#include "dataset/dataset_validator.h"
#include "tools/dataset/embed_source.h"

namespace kestan::fuzz {
namespace {

constexpr std::string_view kSeparator = "----\n";
constexpr std::size_t kFirstImagePiece = 3;
constexpr std::size_t kLongestRow = 259;
constexpr uint8_t kCannedLead = 0x01;

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> Split(const uint8_t* data, std::size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::vector<Bytes> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = all.find(kSeparator, start);
        const std::size_t stop = end == std::string_view::npos ? size : end;
        pieces.emplace_back(data + start, data + stop);
        if (end == std::string_view::npos) return pieces;
        start = end + kSeparator.size();
    }
}

// The image format read independently of the checks under test: a 16-byte
// header, then records to an End record that takes the last two bytes, every
// frame non-empty and beginning with 0x35.
bool ImageSound(const Bytes& image)
{
    if (image.size() < kImageHeaderSize) return false;
    bool sound = true;
    std::size_t at = kImageHeaderSize;
    for (;;) {
        const std::size_t left = image.size() - at;
        if (left < 2) return false;
        const unsigned type = image[at] & 0x0F;
        if (type == End) return sound && left == 2;
        std::size_t size = 2;
        if (type >= RequestR8 && type <= RequestR5) {
            const std::size_t length = (image[at] >> 4) * 256u + image[at + 1];
            if (length > left - 2) return false;
            if (length == 0 || image[at + 2] != kRequestLead) sound = false;
            size += length;
        }
        at += size;
    }
}

bool CannedSound(const Bytes& record)
{
    return record.size() >= 3 && record[0] == kCannedLead && record[1] != 0 && record[1] == record.size() - 2 &&
           record[2] == kRequestLead;
}

// Reads back the bytes of `symbol` from the generated source: a declaration
// of size + 1 bytes followed by string literals of printable characters and
// three-digit octal escapes.
std::optional<Bytes> EmbeddedBytes(const std::string& source, const std::string& symbol)
{
    // At the start of a line: inside a literal a line break is escaped, and
    // the image bytes may well spell out a declaration.
    const std::string head = "\nconst unsigned char " + symbol + "[";
    std::size_t at = source.find(head);
    if (at == std::string::npos) return std::nullopt;
    at = source.find("] =\n", at);
    if (at == std::string::npos) return std::nullopt;
    at += 4;
    Bytes bytes;
    while (at < source.size() && source[at] == '"') {
        ++at;
        while (at < source.size() && source[at] != '"') {
            if (source[at] == '\\') {
                if (at + 3 >= source.size()) return std::nullopt;
                bytes.push_back(static_cast<uint8_t>((source[at + 1] - '0') * 64 + (source[at + 2] - '0') * 8 +
                                                     (source[at + 3] - '0')));
                at += 4;
            } else {
                bytes.push_back(static_cast<uint8_t>(source[at++]));
            }
        }
        ++at;  // the closing quote
        if (at < source.size() && source[at] == '\n') ++at;
    }
    return bytes;
}

class PieceReader {
public:
    explicit PieceReader(const std::vector<Bytes>& pieces) : pieces_(pieces) {}

    std::optional<Bytes> operator()(const std::string& name)
    {
        auto known = given_.find(name);
        if (known != given_.end()) return known->second;
        const std::size_t piece = Fixed(name);
        if (piece >= pieces_.size()) return std::nullopt;
        given_.emplace(name, pieces_[piece]);
        return pieces_[piece];
    }
    const std::map<std::string, Bytes>& Given() const { return given_; }

private:
    std::size_t Fixed(const std::string& name)
    {
        if (name == kCatalogueFile) return 0;
        if (name == kDeviceInfoFile) return 1;
        if (name == kBridgeModeFile) return 2;
        return kFirstImagePiece + nextImage_++;
    }

    const std::vector<Bytes>& pieces_;
    std::map<std::string, Bytes> given_;
    std::size_t nextImage_ = 0;
};

void CheckFaultPlaces(const LoadedDataSet& set, const std::map<std::string, Bytes>& given)
{
    std::map<std::string, std::size_t> perFile;
    for (const DataSetFault& fault : set.faults) {
        FUZZ_CHECK(!fault.where.empty() && !fault.what.empty(), "fault without a place or a text in '%s'",
                   fault.file.c_str());
        FUZZ_CHECK(std::find(set.filesRead.begin(), set.filesRead.end(), fault.file) != set.filesRead.end(),
                   "fault names '%s', which was never read", fault.file.c_str());
        const auto file = given.find(fault.file);
        const std::size_t size = file == given.end() ? 0 : file->second.size();
        FUZZ_CHECK(fault.offset <= size, "fault at byte %llu of '%s', which has %zu bytes",
                   static_cast<unsigned long long>(fault.offset), fault.file.c_str(), size);
        FUZZ_CHECK(fault.Text().rfind(fault.file + ": ", 0) == 0, "fault text '%s'", fault.Text().c_str());
        // One check of an image shows a bounded number of faults; the
        // catalogue also gets a fault for each missing image, so it is not
        // bounded the same way.
        if (set.images.count(fault.file) != 0 && fault.file != kDeviceInfoFile && fault.file != kBridgeModeFile &&
            fault.file != kCatalogueFile) {
            ++perFile[fault.file];
            FUZZ_CHECK(perFile[fault.file] <= kMaxFaultsPerFile + 1, "more than %zu faults shown for image '%s'",
                       kMaxFaultsPerFile + 1, fault.file.c_str());
        }
    }
}

bool HasFaultIn(const LoadedDataSet& set, const std::string& file)
{
    return std::any_of(set.faults.begin(), set.faults.end(), [&](const DataSetFault& f) { return f.file == file; });
}

void CheckVerdicts(const LoadedDataSet& set, const std::map<std::string, Bytes>& given)
{
    for (const auto& [name, bytes] : set.images) {
        // An image file may also be named like a request file; its verdict is
        // then shared and not the image's alone.
        if (name == kDeviceInfoFile || name == kBridgeModeFile || name == kCatalogueFile) continue;
        FUZZ_CHECK(HasFaultIn(set, name) != ImageSound(bytes), "image '%s' of %zu bytes judged %s", name.c_str(),
                   bytes.size(), ImageSound(bytes) ? "faulty, but it is sound" : "sound, but it is faulty");
    }
    for (const char* name : {kDeviceInfoFile, kBridgeModeFile}) {
        const auto file = given.find(name);
        if (file == given.end()) {
            FUZZ_CHECK(HasFaultIn(set, name), "missing '%s' not reported", name);
            continue;
        }
        if (set.images.count(name) != 0) continue;
        FUZZ_CHECK(HasFaultIn(set, name) != CannedSound(file->second), "request record '%s' judged wrongly", name);
    }
}

void CheckEntries(const LoadedDataSet& set)
{
    int previous = -1;
    for (const CatalogueLine& entry : set.entries) {
        FUZZ_CHECK(entry.slot > previous && entry.slot <= kMaxSlot, "slot %d after slot %d", entry.slot, previous);
        previous = entry.slot;
        FUZZ_CHECK(!entry.name.empty() && entry.name.size() <= kMaxNameLength, "name of %zu characters",
                   entry.name.size());
        for (char c : entry.name + entry.image) {
            const auto u = static_cast<unsigned char>(c);
            FUZZ_CHECK(u > 0x20 && u != 0x7F, "blank or control character %02X in a name", u);
        }
        FUZZ_CHECK(entry.image.find_first_of("/\\:") == std::string::npos && entry.image != "." &&
                       entry.image != "..",
                   "image name '%s' leaves the directory", entry.image.c_str());
    }
}

// What a front end does with a sound set: every reader of the core walks it.
void CheckSoundSet(const LoadedDataSet& set)
{
    for (const CatalogueLine& entry : set.entries) {
        const Bytes& image = set.images.at(entry.image);
        RecordWalker walker(image.data() + kImageHeaderSize, image.size() - kImageHeaderSize);
        while (!walker.Done()) walker.Next();
        FUZZ_CHECK(!walker.Broken() && walker.Offset() + kImageHeaderSize + 2 == image.size(),
                   "a sound image '%s' does not walk to its End record", entry.image.c_str());
        char row[512];
        const int length = std::snprintf(row, sizeof row, "%s ver. %02X.%02X", entry.name.c_str(), entry.version[1],
                                         entry.version[0]);
        FUZZ_CHECK(length >= 0 && static_cast<std::size_t>(length) <= kLongestRow, "About row of %d characters",
                   length);
    }
    for (const Bytes* record : {&set.deviceInfoRequest, &set.bridgeModeRequest})
        FUZZ_CHECK(CannedSound(*record), "a sound set holds a broken request record");

    // The identity is text the build computes, not fuzz input; a name with a
    // quote and a backslash checks its escaping.
    const DataSetIdentity identity{"fuzz \"set\"\\", "1", "1970-01-01T00:00:00Z", "00", false};
    const std::string source = EmbedSource(set, "fuzz input", identity);
    std::set<std::string> embedded;
    int symbol = 0;
    for (const CatalogueLine& entry : set.entries) {
        if (!embedded.insert(entry.image).second) continue;
        const auto bytes = EmbeddedBytes(source, "image" + std::to_string(symbol++));
        FUZZ_CHECK(bytes && *bytes == set.images.at(entry.image), "embedded image '%s' differs",
                   entry.image.c_str());
    }
    FUZZ_CHECK(EmbeddedBytes(source, "deviceInfoRecord") == set.deviceInfoRequest, "embedded device-info differs");
    FUZZ_CHECK(EmbeddedBytes(source, "bridgeModeRecord") == set.bridgeModeRequest, "embedded bridge-mode differs");
}

}  // namespace
}  // namespace kestan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace kestan;
    using namespace kestan::fuzz;

    const std::vector<Bytes> pieces = Split(data, size);
    PieceReader reader(pieces);
    const LoadedDataSet set = LoadDataSet([&reader](const std::string& name) { return reader(name); });

    FUZZ_CHECK(!set.filesRead.empty() && set.filesRead.front() == kCatalogueFile, "the catalogue is not read first");
    CheckFaultPlaces(set, reader.Given());
    CheckVerdicts(set, reader.Given());
    CheckEntries(set);
    if (set.Ok()) CheckSoundSet(set);
    return 0;
}
