// The update data set: a catalogue of 65 slots, each empty or holding an
// image with its name and display version, and the two canned requests.
//
// The program embeds one data set at build time (the demo set, or the
// directory named by KESTAN_DATASET). Selection, programming and the
// identity read always go through ActiveDataSet(), so tests can put small
// catalogues of their own in its place and the core never depends on the
// embedded bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestan {

inline constexpr int kCatalogueSlots = 65;

// Header of an image: 16 bytes, multi-byte fields little-endian.
inline constexpr std::size_t kImageHeaderSize = 16;
inline constexpr uint8_t kKindActive = 0x01;
inline constexpr uint8_t kKindDisabled = 0xFE;
inline constexpr uint16_t kSwCodeAnyVersion = 0xFEED;

struct ImageHeader {
    uint8_t kind;
    uint16_t hwCode;
    uint16_t bootCode;
    uint16_t swCode;
};

// Reads the header fields that selection uses; the image holds at least
// kImageHeaderSize bytes.
ImageHeader ReadImageHeader(const uint8_t* image);

// One slot. An empty slot has all of image, name and version unset; a filled
// slot has all of them set, so a named slot always has its version.
struct CatalogueEntry {
    const uint8_t* image = nullptr;  // header followed by the record stream
    uint32_t imageSize = 0;          // bytes at `image`; no reader goes past it
    const char* name = nullptr;      // NUL-terminated, at most 248 characters
    uint8_t version[2] = {0, 0};     // display version, storage order

    bool Filled() const { return image != nullptr; }
};

struct Catalogue {
    CatalogueEntry slots[kCatalogueSlots];
};

// A canned request in the record format: byte 0 is 0x01, byte 1 the frame
// length (so at most 255), then the frame. Its users read byte 1 and the
// frame only.
struct CannedRequest {
    const uint8_t* record = nullptr;
    uint32_t recordSize = 0;
};

struct DataSet {
    const Catalogue* catalogue = nullptr;
    CannedRequest deviceInfoRequest;
    CannedRequest bridgeModeRequest;
};

// The data set built into this program (library kestan_dataset).
const DataSet& BuiltInDataSet();

// The data set that selection, programming and the identity read use. A front
// end installs the built-in one at start-up; tests install small ones of
// their own. Until then it is an empty set: no image, no canned request.
const DataSet& ActiveDataSet();
// nullptr restores the empty set. The set must outlive its use.
void UseDataSet(const DataSet* dataSet);

}  // namespace kestan
