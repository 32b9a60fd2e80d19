/*
 * Loads the data set named by --dataset (a folder or its tar archive) under a trust policy built
 * from the options, or keeps the built-in set when none is named. Set, Describe and RecordFields
 * each branch on whether loaded_ holds a set, so until Load succeeds with a --dataset they all
 * describe the built-in one. Image digests are worked out on first request and cached per
 * catalogue entry.
 */
#include "front/cli/dataset_in_use.h"

#include <filesystem>
#include <system_error>

#include "dataset/builtin_identity.h"
#include "dataset/crypto.h"
#include "dataset/dataset_archive.h"
#include "dataset/file_io.h"
#include "dataset/key_encoding.h"

namespace kestan::cli {
namespace {

// The version's second byte is printed first, each byte as two hex digits: version {0x05, 0x01}
// prints "01.05".
constexpr char kFirmwareLineFormat[] = "%s ver. %02X.%02X\n";
constexpr char kBuiltIn[] = "built in";

// Keeps the first kShortDigestDigits (12) digits; a shorter string is returned whole, and an empty
// one stays empty.
std::string Short(const std::string& hex) { return hex.substr(0, kShortDigestDigits); }

// The set in `place`: a folder, or a regular file that is its tar archive.
DataSetDirectoryLoad LoadFrom(const std::filesystem::path& place, const TrustPolicy& policy)
{
    std::error_code error;
    // The error_code overload does not throw: a missing path or a failed check counts as not a
    // regular file, so the folder loader sees it and reports the cause.
    if (!std::filesystem::is_regular_file(place, error)) return LoadDataSetDirectory(place, policy);
    std::string reason;
    const auto archive = ReadWholeFile(place, kMaxDataSetArchiveBytes, &reason);
    if (!archive) {
        DataSetDirectoryLoad load;
        // Only error is set and set stays empty; Load takes that as the refusal.
        load.error = place.string() + ": " + reason;
        return load;
    }
    return LoadDataSetArchive(*archive, place, policy);
}

}  // namespace

bool DataSetInUse::Load(const Options& options, std::string* error, std::string* warning)
{
    if (options.datasetDir.empty()) return true;  // the built-in set is trusted as part of the program
    std::vector<std::filesystem::path> keys(options.trustedKeys.begin(), options.trustedKeys.end());
    const std::filesystem::path folder =
        options.trustedKeysDir.empty() ? SystemTrustedKeysFolder() : std::filesystem::path(options.trustedKeysDir);
    const std::optional<TrustPolicy> policy = MakeTrustPolicy(keys, options.requireSigned, folder, error);
    // MakeTrustPolicy has already written the reason into error.
    if (!policy) return false;
    DataSetDirectoryLoad load = LoadFrom(options.datasetDir, *policy);
    if (!load.set) {
        *error = load.error;
        return false;
    }
    loaded_ = std::move(load.set);
    *warning = loaded_->Provenance().warning;
    return true;
}

const DataSet& DataSetInUse::Set() const { return loaded_ ? loaded_->Set() : BuiltInDataSet(); }

std::string DataSetInUse::Describe() const
{
    const records::DataSetFields fields = RecordFields();
    std::string text = fields.name + " " + fields.version + ", digest " + Short(fields.digest);
    if (!loaded_) return text + ", " + kBuiltIn;
    const DataSetProvenance& provenance = loaded_->Provenance();
    if (provenance.isSigned) text += ", signed by " + Short(provenance.signer) + " (" + provenance.signerOrigin + ")";
    else text += ", unsigned";
    return text + "; " + loaded_->Directory().string() + ", " + std::to_string(loaded_->FilledSlots()) + " images";
}

records::DataSetFields DataSetInUse::RecordFields() const
{
    if (!loaded_) {
        const DataSetIdentity& builtIn = BuiltInDataSetIdentity();
        return {builtIn.name, builtIn.version, builtIn.digest, "", records::DataSetTrust::BuiltIn};
    }
    const DataSetProvenance& p = loaded_->Provenance();
    return {p.name, p.version, p.digest, p.signer,
            p.isSigned ? records::DataSetTrust::Signed : records::DataSetTrust::Unsigned};
}

std::string DataSetInUse::ImageDigest(const CatalogueEntry& entry) const
{
    const auto known = imageDigests_.find(&entry);
    // Keyed by the entry's address, so each image is hashed once; an empty result is cached too,
    // and a failed digest is not retried.
    if (known != imageDigests_.end()) return known->second;
    std::string error;
    const auto digest = crypto::Sha256({entry.image, entry.imageSize}, &error);
    // A digest that cannot be had (the system's library failing) is left
    // out of the record rather than made up.
    const std::string text = digest ? HexText(*digest) : std::string();
    imageDigests_.emplace(&entry, text);
    return text;
}

void PrintFirmwareList(const DataSetInUse& data, std::FILE* out)
{
    std::fprintf(out, "data set: %s\n", data.Describe().c_str());
    // Slots without a name are skipped.
    for (const auto& slot : data.Set().catalogue->slots) {
        if (slot.name != nullptr) std::fprintf(out, kFirmwareLineFormat, slot.name, slot.version[1], slot.version[0]);
    }
}

}  // namespace kestan::cli
