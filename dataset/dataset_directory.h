// An update data set read from a folder while the program runs, in place of
// the one built in.
//
// The folder's files are read once into memory, checked whole - its origin
// and integrity (dataset/trust.h) and then the same checks the build applies
// before embedding a set - and kept: the loaded set streams its images from
// the very bytes that were hashed, and nothing is read from the folder again.
// A set that loads here is one the build would have accepted, in the same
// shape in memory as the built-in one: a Catalogue of 65 slots and the two
// canned requests, ready for UseDataSet().
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "dataset/dataset_validator.h"
#include "dataset/trust.h"

namespace kestan {

// No file of a set comes near this (an image of 4100 records of the longest
// frame is under 17 MiB); a larger one is refused rather than read.
inline constexpr uintmax_t kMaxDataSetFileBytes = 32u << 20;

// The files a set in `directory` consists of, each read once: the manifest
// and its signature, the catalogue, the two requests, every image the
// catalogue names and every file the manifest lists. A file that is not
// there is simply absent (the checks say what it means); one that is there
// but cannot be read fails the whole read, with "DIR/FILE: reason".
std::optional<DataSetFiles> ReadDataSetFolder(const std::filesystem::path& directory, std::string* error);

// A checked data set and the bytes it points into. It neither moves nor
// copies, so the pointers that Set() hands out stay valid for its lifetime;
// it must outlive any UseDataSet() of it.
class DirectoryDataSet {
public:
    explicit DirectoryDataSet(VerifiedDataSet verified, std::filesystem::path directory);
    DirectoryDataSet(const DirectoryDataSet&) = delete;
    DirectoryDataSet& operator=(const DirectoryDataSet&) = delete;

    const DataSet& Set() const { return set_; }
    const std::filesystem::path& Directory() const { return directory_; }
    // Filled slots, for a line such as "data set DIR: 64 images".
    int FilledSlots() const;
    // Name, version, digest, signer and per-file SHA-256, for the screens and
    // the records; its warning is set when the set is used unsigned.
    const DataSetProvenance& Provenance() const { return verified_.provenance; }

private:
    VerifiedDataSet verified_;  // owns the images, names and request records
    std::filesystem::path directory_;
    Catalogue catalogue_{};
    DataSet set_{};
};

struct DataSetDirectoryLoad {
    std::unique_ptr<DirectoryDataSet> set;  // null when the set was refused
    // When refused: one line that says why: "DIR/FILE: cause". For a fault
    // of the set's layout "DIR/FILE: record 12, byte 2080: what" (or "line 3"
    // in the catalogue), the first fault found; for a folder or file that
    // cannot be read, its path and the system's reason.
    std::string error;
    std::optional<DataSetRefusal> refusal;  // the cause, for records; none when unreadable
    std::vector<DataSetFault> faults;       // every fault of the set's layout, first one first
};

// Reads, checks and keeps the set in `directory`. Without keys in `policy`
// an unsigned set loads (see its provenance's warning).
DataSetDirectoryLoad LoadDataSetDirectory(const std::filesystem::path& directory, const TrustPolicy& policy = {});

// Checks and keeps a set's files, read whole from `place` (a folder, or an
// archive's name, which the refusal's line then names as "place/FILE").
DataSetDirectoryLoad LoadDataSetFiles(DataSetFiles files, const std::filesystem::path& place,
                                      const TrustPolicy& policy);

}  // namespace kestan
