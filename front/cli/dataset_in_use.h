// The data set kestan-cli updates devices with: the built-in one, trusted as
// part of the program, or one from --dataset (a folder or its tar archive),
// read once and checked in full (its signature by a trusted key, every
// file's SHA-256, its layout) before any adapter is opened. The images are
// written from the bytes that were checked.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "data/catalogue.h"
#include "dataset/dataset_directory.h"
#include "front/cli/options.h"
#include "records/device_record.h"

namespace kestan::cli {

// How many hexadecimal digits of a digest or a fingerprint the screens show.
inline constexpr std::size_t kShortDigestDigits = 12;

class DataSetInUse {
public:
    // Reads and checks the set that `options` name, with their trust
    // (--trusted-key, --trusted-keys-dir, --require-signed). False, with one
    // line naming the file and the cause, when the set or a key is refused;
    // `warning` is set when an unsigned set is used.
    bool Load(const Options& options, std::string* error, std::string* warning);
    const DataSet& Set() const;
    bool FromFolder() const { return loaded_ != nullptr; }
    // For people: "NAME VERSION, digest 1a2b3c4d5e6f, signed by 9f8e7d6c5b4a
    // (FILE)", or "..., unsigned", or "..., built in"; and where it comes from
    // and how many images it holds.
    std::string Describe() const;
    // For the records: name, version, digest, signer and how it is trusted.
    records::DataSetFields RecordFields() const;
    // The SHA-256 of an image of the set, as written to a device.
    std::string ImageDigest(const CatalogueEntry& entry) const;

private:
    std::unique_ptr<DirectoryDataSet> loaded_;
    mutable std::map<const CatalogueEntry*, std::string> imageDigests_;
};

// The firmware list, one image a line, under a line that names the data set.
void PrintFirmwareList(const DataSetInUse& data, std::FILE* out);

}  // namespace kestan::cli
