// Turning a checked data set into the C++ source that defines
// kestan::BuiltInDataSet() and kestan::BuiltInDataSetIdentity().
//
// The bytes go in as string literals: a compiler reads a long literal far
// faster than a list of numbers, so even megabytes of images compile in
// seconds, with any C++ compiler, native or cross.
#pragma once

#include <string>

#include "dataset/builtin_identity.h"
#include "dataset/dataset_validator.h"
#include "dataset/trust.h"

namespace kestan {

// `origin` is named in the generated file's heading. The data set must be
// free of faults.
std::string EmbedSource(const LoadedDataSet& set, const std::string& origin, const DataSetIdentity& identity);

// The C++ source that defines kestan::BuiltInTrustedKeys() (dataset/builtin_keys.h):
// each key's file name, its PEM text and its fingerprint. `origin` (the
// folder) is named in the heading.
struct KeyToEmbed {
    std::string name;
    std::string pem;
    std::string fingerprint;
};
std::string EmbedKeysSource(const std::vector<KeyToEmbed>& keys, const std::string& origin);

}  // namespace kestan
