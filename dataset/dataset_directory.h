// An update data set read from a directory while the program runs, in place
// of the one built in.
//
// The directory is read and checked in full by the same checks the build
// applies before embedding a set, so a set that loads here is one the build
// would have accepted, and it takes the same shape in memory as the built-in
// one: a Catalogue of 65 slots and the two canned requests, ready for
// UseDataSet().
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "dataset/dataset_validator.h"

namespace kestan {

// A checked data set and the bytes it points into. It neither moves nor
// copies, so the pointers that Set() hands out stay valid for its lifetime;
// it must outlive any UseDataSet() of it.
class DirectoryDataSet {
public:
    explicit DirectoryDataSet(LoadedDataSet checked, std::filesystem::path directory);
    DirectoryDataSet(const DirectoryDataSet&) = delete;
    DirectoryDataSet& operator=(const DirectoryDataSet&) = delete;

    const DataSet& Set() const { return set_; }
    const std::filesystem::path& Directory() const { return directory_; }
    // Filled slots, for a line such as "data set DIR: 64 images".
    int FilledSlots() const;

private:
    LoadedDataSet checked_;  // owns the images, names and request records
    std::filesystem::path directory_;
    Catalogue catalogue_{};
    DataSet set_{};
};

struct DataSetDirectoryLoad {
    std::unique_ptr<DirectoryDataSet> set;  // null when the set was refused
    // When refused: one line that says why. For a fault of the set itself
    // "DIR/FILE: record 12, byte 2080: what" (or "line 3" in the
    // catalogue), the first fault found; for a directory or file that
    // cannot be read, its path and the system's reason.
    std::string error;
    std::vector<DataSetFault> faults;  // every fault of the set, first one first
};

DataSetDirectoryLoad LoadDataSetDirectory(const std::filesystem::path& directory);

}  // namespace kestan
