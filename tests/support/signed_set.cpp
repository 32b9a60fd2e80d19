/*
 * Builds data-set folders for the signed-set tests. SmallSetFiles makes the files, and
 * WithManifest loads them and stores a formatted manifest. Signed then signs exactly those
 * manifest bytes with a key from NewSigningKey, and WriteFolder puts the files on disk. Because
 * the signature covers the stored manifest, the files must not change between WithManifest and
 * signing. A manifest or signature that cannot be made is reported as a non-fatal test failure,
 * and the set is returned without that file.
 */
#include "support/signed_set.h"

#include <gtest/gtest.h>

#include <fstream>

#include "dataset/crypto.h"
#include "dataset/manifest.h"
#include "support/test_catalogue.h"

namespace kestan::test {
namespace {

// Record types for the records of the test images below.
constexpr uint8_t kRequestR8 = 1;
constexpr uint8_t kCommit = 3;
constexpr uint8_t kCannedLead = 0x01;
constexpr std::size_t kCannedFrameLength = 12;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A canned request record holds the lead byte, the frame length, and a 12-byte zero-filled frame
// beginning 0x35 and `key`, for 14 bytes in all.
std::vector<uint8_t> Canned(uint8_t key)
{
    std::vector<uint8_t> record{kCannedLead, static_cast<uint8_t>(kCannedFrameLength)};
    const auto frame = Frame(key, kCannedFrameLength);
    record.insert(record.end(), frame.begin(), frame.end());
    return record;
}

}  // namespace

std::optional<SigningKey> NewSigningKey(std::string* error)
{
    const auto pair = crypto::GenerateEcdsaP256(error);
    // Each step gets the same `error`, and any failing step ends the call with nothing.
    if (!pair) return std::nullopt;
    auto trusted = ParseTrustedKey(pair->publicKey, "test key", error);
    if (!trusted) return std::nullopt;
    return SigningKey{pair->privateKey, pair->publicKey, trusted->fingerprint, std::move(*trusted)};
}

DataSetFiles SmallSetFiles(uint8_t variant)
{
    DataSetFiles files;
    files[kCatalogueFile] = Bytes(std::string("# SLOT NAME VERSION IMAGE\n") + "0\tKX40_EN\t1203\t" +
                                  kSmallSetFirstImage + "\n1\tKX40_CZ\t1203\t" + kSmallSetSecondImage + "\n");
    // Variant 0 fills frames with 0x40 and variant 1 with 0x41, so variants differ only in image
    // bytes. A variant above 0xBF wraps round in the cast.
    const auto fill = static_cast<uint8_t>(0x40 + variant);
    files[kSmallSetFirstImage] = Image(kKindActive, 0x0611, 0x0203, 0x033F,
                                       {{kRequestR8, Frame(0x42, 20, fill)}, {kCommit, Frame(0x43, 8, fill)}});
    files[kSmallSetSecondImage] = Image(kKindActive, 0x0612, 0x0203, 0x033F,
                                        {{kRequestR8, Frame(0x42, 24, fill)}, {kCommit, Frame(0x43, 8, fill)}});
    files[kDeviceInfoFile] = Canned(0x49);
    files[kBridgeModeFile] = Canned(0x42);
    return files;
}

DataSetFiles WithManifest(DataSetFiles files, const std::string& signer)
{
    // LoadDataSet reads the files from the map, and a name missing from it reads as absent.
    const LoadedDataSet content = LoadDataSet([&](const std::string& name) -> std::optional<std::vector<uint8_t>> {
        const auto file = files.find(name);
        if (file == files.end()) return std::nullopt;
        return file->second;
    });
    // A set with a fault in its layout gets a manifest too: the checks of
    // the layout come after those of the manifest.
    std::string error;
    auto manifest = ManifestOf(files, content, kTestSetName, kTestSetVersion, kTestSetCreated, &error);
    EXPECT_TRUE(manifest.has_value()) << error;
    // Without a manifest the files come back unchanged, so the caller still has a set after the
    // recorded failure.
    if (!manifest) return files;
    manifest->signer = signer;
    files[kManifestFile] = Bytes(FormatManifest(*manifest));
    return files;
}

DataSetFiles Signed(DataSetFiles files, const SigningKey& key, bool nameSigner)
{
    // An empty signer leaves the manifest without a named signer, while the signature file is
    // still made.
    files = WithManifest(std::move(files), nameSigner ? key.fingerprint : "");
    std::string error;
    auto signature = crypto::SignEcdsaP256Sha256(key.privatePem, files[kManifestFile], &error);
    EXPECT_TRUE(signature.has_value()) << error;
    if (signature) files[kSignatureFile] = std::move(*signature);
    return files;
}

void WriteFolder(const std::filesystem::path& directory, const DataSetFiles& files)
{
    std::filesystem::create_directories(directory);
    for (const auto& [name, bytes] : files) {
        // Truncation replaces bytes left from an earlier run, and binary mode writes the bytes
        // without newline translation.
        std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.good()) << (directory / name).string();
    }
}

}  // namespace kestan::test
