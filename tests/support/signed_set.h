// Data-set folders for the tests of signed sets: a small sound set, its
// manifest, a signature by a key made for the test, and the folder on disk.
// The end-to-end tests of kestan-cli reuse them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "dataset/trust.h"

namespace kestan::test {

// A P-256 key pair made for one test, with its fingerprint and its public
// key as a trusted key.
struct SigningKey {
    std::string privatePem;
    std::string publicPem;
    std::string fingerprint;
    TrustedKey trusted;
};

// A new key, or nothing (with the reason) where this system cannot make
// keys; tests that sign skip there (Windows: signing is done on Linux).
std::optional<SigningKey> NewSigningKey(std::string* error);

// A sound set of two images in slots 0 and 1 (KX40_EN.img, KX40_CZ.img) and
// the two request files. Sets of different `variant`s hold the same file
// names with different image bytes.
DataSetFiles SmallSetFiles(uint8_t variant = 0);

inline constexpr const char* kSmallSetFirstImage = "KX40_EN.img";
inline constexpr const char* kSmallSetSecondImage = "KX40_CZ.img";
inline constexpr const char* kTestSetName = "KX factory set";
inline constexpr const char* kTestSetVersion = "2025.06";
inline constexpr const char* kTestSetCreated = "2025-06-01T12:00:00Z";

// The set with a manifest of every file it uses; `signer`, when given, is
// named in it.
DataSetFiles WithManifest(DataSetFiles files, const std::string& signer = "");

// The set with a manifest naming `key` as its signer (unless `nameSigner`
// is false) and manifest.sig, signed by it.
DataSetFiles Signed(DataSetFiles files, const SigningKey& key, bool nameSigner = true);

// Writes the files into `directory`, created if need be.
void WriteFolder(const std::filesystem::path& directory, const DataSetFiles& files);

}  // namespace kestan::test
