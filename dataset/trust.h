// Whether a data set may be written into devices: its origin (a signature
// by a trusted key over its manifest) and its integrity (every file as the
// manifest lists it), decided on the set's bytes in memory.
//
// The set's files are read once (ReadDataSetFolder in
// dataset/dataset_directory.h, or any other source) and handed over whole;
// the check hashes the very bytes that the loaded set keeps and streams,
// so nothing read later can differ from what was checked.
//
// Without any trusted key an unsigned set is usable, with a warning, and
// marked unsigned; `requireSigned` refuses it even then. With trusted keys,
// only a set signed by one of them is accepted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dataset/crypto.h"
#include "dataset/dataset_validator.h"
#include "dataset/manifest.h"

namespace kestan {

// A data set's files by name, as read from its folder.
using DataSetFiles = std::map<std::string, std::vector<uint8_t>>;

// The manifest that stands for a set that has none, so that every set has a
// digest: these header values and every file that the catalogue uses. The
// time is unknown, so the start of 1970 stands for it.
inline constexpr const char* kUnnamedSetName = "unnamed";
inline constexpr const char* kUnversionedSet = "unversioned";
inline constexpr const char* kUnknownCreationTime = "1970-01-01T00:00:00Z";

struct TrustedKey {
    std::string origin;  // the file it was read from, for messages
    crypto::P256PublicKey key;
    std::string fingerprint;  // SHA-256 of key.spki, lower-case hexadecimal
};

struct TrustPolicy {
    std::vector<TrustedKey> keys;
    bool requireSigned = false;  // refuse an unsigned set even without keys
};

// A public key file's text, as `openssl pkey -pubout` writes it.
std::optional<TrustedKey> ParseTrustedKey(std::string_view pem, const std::string& origin, std::string* error);

// The trusted keys: each file given, then every *.pem file of `folder`, in
// name order. A folder that does not exist holds no key; a key given twice
// counts once. Any file that cannot be read or is not a P-256 public key
// fails the whole load, with "FILE: reason".
std::optional<std::vector<TrustedKey>> LoadTrustedKeys(const std::vector<std::filesystem::path>& files,
                                                       const std::filesystem::path& folder, std::string* error);

// Where the system keeps the keys it trusts: /etc/kestan/trusted-keys on
// Linux, the folder trusted-keys beside the program on Windows. One file per
// system provides it (library kestan_dataset_os).
std::filesystem::path SystemTrustedKeysFolder();

// The policy a front end runs with: the keys given (e.g. --trusted-key),
// the keys of `folder` (the system's, unless a test names another), and
// whether only a signed set may be used (e.g. --require-signed). Nothing,
// with "FILE: reason", when a key cannot be loaded.
std::optional<TrustPolicy> MakeTrustPolicy(const std::vector<std::filesystem::path>& keyFiles, bool requireSigned,
                                           const std::filesystem::path& folder, std::string* error);

// Why a set was refused. Each cause is one of the checks, in the order they
// are made: the first that fails is the one reported.
enum class RefusalCause {
    BadManifest,      // the manifest cannot be read, or is missing beside manifest.sig
    NoSignature,      // no manifest.sig (or no manifest), but a signed set is required
    NoTrustedKey,     // a signed set is required, but no key is trusted to check it
    UntrustedSigner,  // signed by a key that is not among the trusted ones
    BadSignature,     // the signature does not match the manifest
    KeyUnusable,      // a trusted key could not be used for the check
    FileMissing,      // a file the manifest lists is not there
    FileDiffers,      // a file's size or SHA-256 differs from the manifest's
    FileNotListed,    // a file the catalogue uses is not in the manifest
    SetFault,         // the set's own layout (the checks the build makes too)
    Unreadable,       // the folder or a file of it cannot be read
};

const char* RefusalCauseName(RefusalCause cause);

struct DataSetRefusal {
    RefusalCause cause = RefusalCause::SetFault;
    std::string file;  // the file inside the set's folder it concerns
    std::string what;  // the cause in words, without the file

    // "FILE: what"
    std::string Text() const { return file + ": " + what; }
};

struct FileDigest {
    std::string name;
    uint64_t size = 0;
    std::string sha256;  // lower-case hexadecimal
};

// What is known of a set's origin, for the screens and the records.
struct DataSetProvenance {
    bool hasManifest = false;
    bool isSigned = false;       // signed by a trusted key, and checked
    std::string name;            // from the manifest, or kUnnamedSetName
    std::string version;
    std::string created;
    std::string digest;          // SHA-256 of the manifest's bytes, hexadecimal
    std::string signer;          // the trusted key's fingerprint; empty when unsigned
    std::string signerOrigin;    // the file that key came from
    std::vector<FileDigest> files;  // every file the set uses, in manifest order
    std::string warning;         // set when an unsigned set is used: say it to the user
};

// A set that passed: its origin, and the content that devices get.
struct VerifiedDataSet {
    DataSetProvenance provenance;
    LoadedDataSet content;  // owns the image and request bytes that were hashed
};

struct DataSetCheck {
    std::optional<VerifiedDataSet> set;      // when accepted
    std::optional<DataSetRefusal> refusal;   // when refused
    std::vector<DataSetFault> faults;        // with SetFault: every fault found
};

DataSetCheck CheckDataSet(DataSetFiles files, const TrustPolicy& policy);

// The manifest of a sound set's files (the catalogue, the two requests and
// every image named), sorted by name, with the given header. `files` gives
// the catalogue's bytes; the rest is hashed where `content` holds it.
std::optional<Manifest> ManifestOf(const DataSetFiles& files, const LoadedDataSet& content, const std::string& name,
                                   const std::string& version, const std::string& created, std::string* error);

}  // namespace kestan
