// Checking an update data set before it is built into the program.
//
// A data set is a directory: catalogue.txt (one line per filled slot,
// "SLOT NAME VERSION IMAGE"), one file per image (16-byte header, record
// stream, End record last), and the two canned request records
// device-info.rec and bridge-mode.rec. Everything here works on bytes in
// memory, so the same checks serve the build tool, the tests and a fuzzer;
// no input, however malformed, makes them read outside the bytes given.
//
// Every fault names the file, the record (or catalogue line) and the byte
// offset in that file, so a firmware maintainer can find it with a hex dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/catalogue.h"

namespace kestan {

inline constexpr const char* kCatalogueFile = "catalogue.txt";
inline constexpr const char* kDeviceInfoFile = "device-info.rec";
inline constexpr const char* kBridgeModeFile = "bridge-mode.rec";

inline constexpr std::size_t kMaxNameLength = 248;
inline constexpr int kMaxSlot = kCatalogueSlots - 1;
// A broken stream can hold thousands of bad frames; the first few say enough.
inline constexpr std::size_t kMaxFaultsPerFile = 10;

struct DataSetFault {
    std::string file;    // name inside the data-set directory
    std::string where;   // "line 3", "record 12", "header"
    uint64_t offset = 0; // byte offset in that file
    std::string what;

    // "file: where, byte offset: what"
    std::string Text() const;
};

// One catalogue line as written.
struct CatalogueLine {
    int slot = 0;
    std::string name;
    uint8_t version[2] = {0, 0};
    std::string image;       // file name inside the directory
    int line = 0;            // 1-based
    std::size_t imageOffset = 0;  // of the IMAGE field in catalogue.txt
};

// Parses catalogue.txt. Lines with faults are reported and left out; the
// result is in slot order.
std::vector<CatalogueLine> ParseCatalogue(std::string_view text, std::vector<DataSetFault>* faults);

// Checks one image file: header, a stream that fits the file, every frame
// beginning with 0x35, End as the last two bytes. The header's kind is not
// checked: selection reports an unknown kind at run time.
void ValidateImage(const std::string& file, std::span<const uint8_t> bytes, std::vector<DataSetFault>* faults);

// Checks a canned request file: byte 0 0x01, byte 1 the frame length n
// (1 to 255), then exactly n frame bytes beginning with 0x35.
void ValidateCannedRecord(const std::string& file, std::span<const uint8_t> bytes,
                          std::vector<DataSetFault>* faults);

// Gives the bytes of a file of the data set, or nothing when it does not exist.
using DataSetFileReader = std::function<std::optional<std::vector<uint8_t>>(const std::string& name)>;

// A whole data set as read and checked. When faults is empty, entries,
// images and the two records are ready to be built in.
struct LoadedDataSet {
    std::vector<CatalogueLine> entries;                   // slot order
    std::map<std::string, std::vector<uint8_t>> images;  // by file name
    std::vector<uint8_t> deviceInfoRequest;               // the whole record
    std::vector<uint8_t> bridgeModeRequest;
    std::vector<std::string> filesRead;                   // every file asked for
    std::vector<DataSetFault> faults;

    bool Ok() const { return faults.empty(); }
};

LoadedDataSet LoadDataSet(const DataSetFileReader& read);

}  // namespace kestan
