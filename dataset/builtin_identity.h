// What is known of the data set built into the program: its name, version
// and digest, fixed when the build embedded it (tools/dataset), for the
// screens and the records. The built-in set is trusted as part of the
// program: it is not signed, and needs no key.
//
// The digest is the SHA-256 of the set's manifest, as for a set read from a
// folder: the folder's own manifest when it had one (checked against its
// files at build time), otherwise the manifest that stands for a set
// without one (dataset/trust.h), so the same files give the same digest
// whether they are built in or read from a folder.
#pragma once

namespace kestan {

struct DataSetIdentity {
    const char* name;
    const char* version;
    const char* created;
    const char* digest;  // 64 lower-case hexadecimal digits
    bool hasManifest;    // false: the header values are those of the stand-in manifest
};

// Defined by the generated source of library kestan_dataset.
const DataSetIdentity& BuiltInDataSetIdentity();

}  // namespace kestan
