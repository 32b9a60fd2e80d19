#include "dataset/dataset_validator.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "data/catalogue.h"
#include "data/record_stream.h"
#include "protocol/frame.h"

namespace kestan {
namespace {

constexpr uint8_t kCannedRecordLead = 0x01;
constexpr std::size_t kCatalogueFields = 4;
constexpr std::size_t kVersionDigits = 4;
// The static_assert below keeps the last slot at two digits or fewer, so three digits always
// suffice and a form such as "007" is accepted.
constexpr std::size_t kMaxSlotDigits = 3;  // enough for the last slot, with room for a leading zero
static_assert(kMaxSlot < 100);

// The value is masked to one byte, so the text is always "0x" plus two digits, which fits the
// buffer with its terminator.
std::string Hex2(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string Plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* RecordTypeName(uint8_t type)
{
    switch (type) {
    case RequestR8: return "RequestR8";
    case SlowRequestR8: return "SlowRequestR8";
    case Commit: return "Commit";
    case Stop: return "Stop";
    case RequestR5: return "RequestR5";
    default: return "End";
    }
}

// Collects the faults of one file, at most kMaxFaultsPerFile of them.
class FaultSink {
public:
    FaultSink(const std::string& file, std::vector<DataSetFault>* faults) : file_(file), faults_(faults) {}

    // Every fault is counted, but only the first kMaxFaultsPerFile are stored. The next one is
    // replaced by a single note at its own place, and later ones are only counted. With the limit
    // of 10, faults 1 to 10 are kept, fault 11 becomes the note, and fault 12 onward adds nothing.
    void Add(std::string where, uint64_t offset, std::string what)
    {
        ++count_;
        if (count_ <= kMaxFaultsPerFile) {
            faults_->push_back({file_, std::move(where), offset, std::move(what)});
        } else if (count_ == kMaxFaultsPerFile + 1) {
            faults_->push_back({file_, std::move(where), offset, "further faults in this file not shown"});
        }
    }
    std::size_t Count() const { return count_; }

private:
    // Held by reference, so the string given must outlive the sink; ParseCatalogue passes a local
    // that does.
    const std::string& file_;
    std::vector<DataSetFault>* faults_;
    std::size_t count_ = 0;
};

std::string Record(std::size_t number) { return "record " + std::to_string(number); }

// ---- catalogue.txt --------------------------------------------------------

struct Field {
    std::string_view text;
    std::size_t offset;  // in the file
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Tab counts as a control character here; ParseCatalogueLine exempts blanks itself.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only unsigned decimal digits are accepted, up to three of them, and the value must be at most
// kMaxSlot. The length limit also rules out overflow: "1000" is refused before any arithmetic.
std::optional<int> ParseSlot(std::string_view text)
{
    if (text.empty() || text.size() > kMaxSlotDigits) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > kMaxSlot) return std::nullopt;
    return value;
}

// All four digits are checked before any is used, so no -1 from HexDigit enters the result. For
// example, "01A2" gives {0x01, 0xA2}.
bool ParseVersion(std::string_view text, uint8_t version[2])
{
    if (text.size() != kVersionDigits) return false;
    for (char c : text) {
        if (HexDigit(c) < 0) return false;
    }
    version[0] = static_cast<uint8_t>(HexDigit(text[0]) * 16 + HexDigit(text[1]));
    version[1] = static_cast<uint8_t>(HexDigit(text[2]) * 16 + HexDigit(text[3]));
    return true;
}

// An empty name cannot reach this, because fields are runs of non-blank characters.
bool IsPlainFileName(std::string_view name)
{
    if (name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string_view::npos;
}

// Parses one line that is neither blank nor a comment; adds it to `lines`
// when it is sound.
void ParseCatalogueLine(std::string_view line, std::size_t lineOffset, int lineNumber,
                        std::vector<CatalogueLine>* lines, FaultSink* sink)
{
    // The first control character ends the line's check with a single fault, so one bad line adds
    // at most one fault.
    const std::string where = "line " + std::to_string(lineNumber);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (IsControl(c) && !IsBlank(line[i])) {
            sink->Add(where, lineOffset + i, "control character " + Hex2(c) + " in the line");
            return;
        }
    }

    std::vector<Field> fields;
    // Fields are runs separated by spaces or tabs. Each field keeps its offset in the whole file
    // (lineOffset + i), so faults point at the field itself.
    for (std::size_t i = 0; i < line.size();) {
        if (IsBlank(line[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && !IsBlank(line[end])) ++end;
        fields.push_back({line.substr(i, end - i), lineOffset + i});
        i = end;
    }
    // A field cannot contain a blank, so a name with spaces splits into extra fields and fails
    // here.
    if (fields.size() != kCatalogueFields) {
        sink->Add(where, lineOffset,
                  "expected 4 fields SLOT NAME VERSION IMAGE, found " + std::to_string(fields.size()));
        return;
    }

    CatalogueLine entry;
    entry.line = lineNumber;
    const auto slot = ParseSlot(fields[0].text);
    if (!slot) {
        sink->Add(where, fields[0].offset, "slot '" + std::string(fields[0].text) + "' is not a number from 0 to " + std::to_string(kMaxSlot));
        return;
    }
    entry.slot = *slot;
    if (fields[1].text.size() > kMaxNameLength) {
        sink->Add(where, fields[1].offset,
                  "name has " + std::to_string(fields[1].text.size()) + " characters, at most 248 are allowed");
        return;
    }
    entry.name = fields[1].text;
    if (!ParseVersion(fields[2].text, entry.version)) {
        sink->Add(where, fields[2].offset,
                  "version '" + std::string(fields[2].text) + "' is not four hexadecimal digits");
        return;
    }
    if (!IsPlainFileName(fields[3].text)) {
        sink->Add(where, fields[3].offset,
                  "image '" + std::string(fields[3].text) + "' is not a file name inside the data-set directory");
        return;
    }
    entry.image = fields[3].text;
    entry.imageOffset = fields[3].offset;

    // The first line to give a slot keeps it; a later line with the same slot is reported and left
    // out.
    for (const auto& earlier : *lines) {
        if (earlier.slot == entry.slot) {
            sink->Add(where, fields[0].offset,
                      "slot " + std::to_string(entry.slot) + " is already given on line " + std::to_string(earlier.line));
            return;
        }
    }
    lines->push_back(std::move(entry));
}

}  // namespace

std::string DataSetFault::Text() const { return file + ": " + where + ", byte " + std::to_string(offset) + ": " + what; }

// Lines end at '\n', and a trailing '\r' is dropped, so CRLF files parse too. Blank lines and
// lines whose first non-blank character is '#' are skipped but still counted, so line numbers
// match an editor's. For example, in "\n5 ..." the second line starts at byte 1.
std::vector<CatalogueLine> ParseCatalogue(std::string_view text, std::vector<DataSetFault>* faults)
{
    const std::string file = kCatalogueFile;
    FaultSink sink(file, faults);
    std::vector<CatalogueLine> lines;
    int lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++lineNumber;
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] != '#') {
            ParseCatalogueLine(line, start, lineNumber, &lines, &sink);
        }
        start = next;
    }
    // Slots are already unique at this point, so the result is one line per slot in ascending
    // order.
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
    return lines;
}

// The walk starts after the 16-byte header. It stops at the first fault that breaks the stream (a
// record that does not fit, or no End record) but goes past frame faults, which the sink caps.
void ValidateImage(const std::string& file, std::span<const uint8_t> bytes, std::vector<DataSetFault>* faults)
{
    FaultSink sink(file, faults);
    if (bytes.size() < kImageHeaderSize) {
        sink.Add("header", 0,
                 "image has " + Plural(bytes.size(), "byte", "bytes") + ", shorter than its 16-byte header");
        return;
    }
    // Keeps every image size within 32 bits, the width used for image sizes elsewhere.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        sink.Add("header", 0, "image is larger than 4 GiB");
        return;
    }

    std::size_t offset = kImageHeaderSize;
    for (std::size_t number = 1;; ++number) {
        const std::size_t remaining = bytes.size() - offset;
        // Running out of bytes exactly at a record boundary means the stream has no End record.
        if (remaining == 0) {
            sink.Add(Record(number), offset, "the stream reaches the end of the file without an End record");
            return;
        }
        UpdateRecord record;
        if (!ReadRecord(bytes.data() + offset, remaining, &record)) {
            if (remaining < 2) {
                sink.Add(Record(number), offset, "the record runs past the end of the file: 1 byte left, a record takes 2");
            } else {
                // The length is rebuilt from the two record bytes for the message: the high nibble
                // of byte 0 times 256, plus byte 1. For example, 0x21 0x05 gives a type of 1 and a
                // length of 2 × 256 + 5 = 517.
                const uint32_t length = static_cast<uint32_t>(bytes[offset] >> 4) * 256 + bytes[offset + 1];
                sink.Add(Record(number), offset,
                         std::string(RecordTypeName(bytes[offset] & 0x0F)) + " frame of " +
                             Plural(length, "byte", "bytes") + " runs past the end of the file: only " +
                             Plural(remaining - 2, "byte follows", "bytes follow"));
            }
            return;
        }
        // End must close the file; any bytes after it are counted and reported at the offset just
        // past it.
        if (record.type == End) {
            const std::size_t after = remaining - record.size;
            if (after > 0) {
                sink.Add(Record(number), offset + record.size,
                         Plural(after, "byte", "bytes") + " after the End record; End must be the last two bytes");
            }
            return;
        }
        // A bad frame is reported, but the walk goes on to the next record, so several such faults
        // can be listed.
        if (HasFrame(record.type)) {
            if (record.frameLength == 0) {
                sink.Add(Record(number), offset,
                         std::string(RecordTypeName(record.type)) + " record has an empty frame; a frame begins with 0x35");
            } else if (record.frame[0] != kRequestLead) {
                sink.Add(Record(number), offset + 2, "frame begins with " + Hex2(record.frame[0]) + ", not 0x35");
            }
        }
        offset += record.size;
    }
}

// Byte 1 can only hold lengths up to 255. A wrong lead byte is reported but checking goes on,
// while a missing or short frame ends the check.
void ValidateCannedRecord(const std::string& file, std::span<const uint8_t> bytes, std::vector<DataSetFault>* faults)
{
    FaultSink sink(file, faults);
    const std::string where = Record(1);
    if (bytes.size() < 2) {
        sink.Add(where, 0,
                 "file has " + Plural(bytes.size(), "byte", "bytes") +
                     ": the record's frame is missing (byte 0 0x01, byte 1 the frame length, then the frame)");
        return;
    }
    if (bytes[0] != kCannedRecordLead) {
        sink.Add(where, 0, "byte 0 is " + Hex2(bytes[0]) + ", a request record begins with 0x01");
    }
    const std::size_t length = bytes[1];
    if (length == 0) {
        sink.Add(where, 1, "frame length is 0: the frame is missing");
        return;
    }
    const std::size_t available = bytes.size() - 2;
    if (available < length) {
        sink.Add(where, 2,
                 "frame of " + Plural(length, "byte", "bytes") + " is cut short: only " +
                     Plural(available, "byte follows", "bytes follow"));
        return;
    }
    // bytes[2] exists here because length is at least 1 and at least length bytes follow the first
    // two.
    if (bytes[2] != kRequestLead) sink.Add(where, 2, "frame begins with " + Hex2(bytes[2]) + ", not 0x35");
    if (available > length) {
        sink.Add(where, 2 + length, Plural(available - length, "byte", "bytes") + " after the record");
    }
}

// Every file asked for goes into filesRead, found or not. A missing catalogue leaves no entries,
// so no image is asked for; the canned records are still read.
LoadedDataSet LoadDataSet(const DataSetFileReader& read)
{
    LoadedDataSet set;
    auto readFile = [&](const std::string& name) {
        set.filesRead.push_back(name);
        return read(name);
    };

    if (const auto catalogue = readFile(kCatalogueFile)) {
        const std::string_view text(reinterpret_cast<const char*>(catalogue->data()), catalogue->size());
        set.entries = ParseCatalogue(text, &set.faults);
    } else {
        set.faults.push_back({kCatalogueFile, "line 1", 0, "file not found"});
    }

    std::set<std::string> asked;  // an image that several slots share is read and checked once
    for (const auto& entry : set.entries) {
        // insert returns false for an image name already handled.
        if (!asked.insert(entry.image).second) continue;
        auto bytes = readFile(entry.image);
        if (!bytes) {
            set.faults.push_back({kCatalogueFile, "line " + std::to_string(entry.line), entry.imageOffset,
                                  "image file '" + entry.image + "' not found"});
            continue;
        }
        ValidateImage(entry.image, *bytes, &set.faults);
        // The image is kept even when it has faults, so callers must check Ok() before using the
        // set.
        set.images.emplace(entry.image, std::move(*bytes));
    }

    // The record is filled only when the file exists; a missing file leaves it empty and adds a
    // fault.
    auto loadCanned = [&](const char* name, std::vector<uint8_t>* record) {
        auto bytes = readFile(name);
        if (!bytes) {
            set.faults.push_back({name, "record 1", 0, "file not found"});
            return;
        }
        ValidateCannedRecord(name, *bytes, &set.faults);
        *record = std::move(*bytes);
    };
    loadCanned(kDeviceInfoFile, &set.deviceInfoRequest);
    loadCanned(kBridgeModeFile, &set.bridgeModeRequest);
    return set;
}

}  // namespace kestan
