// The data set kestan-cli updates devices with: the built-in one, or one read
// from --dataset's folder, checked in full before any adapter is opened.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "data/catalogue.h"
#include "dataset/dataset_directory.h"

namespace kestan::cli {

class DataSetInUse {
public:
    // Reads the folder's set, when `directory` is not empty. False, with the
    // loader's one line naming the place, when the set is refused.
    bool Load(const std::string& directory, std::string* error);
    const DataSet& Set() const;
    // Where it comes from and how many images it holds, for people.
    std::string Describe() const;
    bool FromFolder() const { return loaded_ != nullptr; }

private:
    std::unique_ptr<DirectoryDataSet> loaded_;
};

// The firmware list, one image a line; a data set from a folder is named above it.
void PrintFirmwareList(const DataSetInUse& data, std::FILE* out);

}  // namespace kestan::cli
