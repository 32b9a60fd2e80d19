// The manifest of a data set: a short text that names the set and gives the
// SHA-256 and size of every file of it, so that a signature over the
// manifest's bytes vouches for every byte of the set.
//
//     kestan-dataset-manifest 1
//     name KX factory set
//     version 2025.06
//     created 2025-06-01T12:00:00Z
//     signer 3b6f...e0 (optional: the signing key's fingerprint)
//     file 9f86...08 35622 KX40_EN.img
//
// Lines end with LF alone, the last one too. The header lines come in this
// order; then one "file SHA256 SIZE NAME" line per file, in any order, each
// name once. docs/data-set.md describes every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestan {

inline constexpr const char* kManifestFile = "manifest";
inline constexpr const char* kSignatureFile = "manifest.sig";
inline constexpr std::string_view kManifestFormatWord = "kestan-dataset-manifest";
inline constexpr int kManifestFormatVersion = 1;
// Far more than a set of 65 images needs; keeps a stray huge file from being
// taken for a manifest.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;
inline constexpr std::size_t kMaxManifestValueLength = 128;
inline constexpr std::size_t kMaxManifestFileName = 255;

struct ManifestFile {
    std::string sha256;  // 64 lower-case hexadecimal digits
    uint64_t size = 0;
    std::string name;    // a plain file name inside the set's folder
    int line = 0;        // 1-based, in the manifest read
};

struct Manifest {
    std::string name;
    std::string version;
    std::string created;  // YYYY-MM-DDTHH:MM:SSZ, UTC
    std::string signer;   // the signing key's fingerprint; empty: not named
    std::vector<ManifestFile> files;

    const ManifestFile* Find(std::string_view file) const;
};

struct ManifestFault {
    int line = 0;  // 1-based; 0 for the manifest as a whole
    std::string what;

    // "line 3: what", or just "what"
    std::string Text() const;
};

// Reads a manifest strictly: anything it does not know is a fault, so that
// what a signature covers means one thing only.
std::optional<Manifest> ParseManifest(std::string_view text, ManifestFault* fault);

// The manifest's text. Files are written in the order given.
std::string FormatManifest(const Manifest& manifest);

// Whether a value may stand as a set's name or version: 1 to 128 printable
// ASCII characters, blanks inside but not at either end.
bool IsManifestValue(std::string_view value);
// YYYY-MM-DDTHH:MM:SSZ with fields in range.
bool IsManifestTime(std::string_view value);
// A file name as the manifest may list it: no blank, no control character,
// no '/', '\\' or ':', not "." or "..", and not the manifest or its signature.
bool IsManifestFileName(std::string_view name);
bool IsSha256Hex(std::string_view text);

}  // namespace kestan
