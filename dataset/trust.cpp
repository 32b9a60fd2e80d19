/*
 * Decides whether a data set, held in memory as a map from name to bytes, may be used, and builds
 * the trusted keys that decision runs on. LoadTrustedKeys reads PEM files into TrustedKeys with no
 * key repeated, and MakeTrustPolicy pairs those keys with the requireSigned flag. CheckDataSet
 * takes a policy through a fixed order of checks: whether the manifest and signature are present,
 * manifest parsing, CheckSignature against the keys, then CheckContent, which loads the set and
 * compares every listed file with the manifest. The first check that fails returns a DataSetCheck
 * that holds only a refusal. A passing set comes back with its loaded content and a
 * DataSetProvenance, and ManifestOf builds a manifest for a set that has none so that it still
 * gets a digest.
 */
#include "dataset/trust.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "dataset/file_io.h"
#include "dataset/key_encoding.h"

namespace kestan {
namespace {

namespace fs = std::filesystem;

// A public key file is a few hundred bytes; this keeps a wrong file named as
// a key from being read whole.
constexpr uintmax_t kMaxKeyFileBytes = 64 * 1024;
// Only folder entries whose extension equals this string are taken as key files; other files in
// the folder are ignored.
constexpr const char* kKeyFileExtension = ".pem";

// Copies the bytes into a std::string one char each, so a manifest or PEM text may hold any byte
// value, NUL included.
std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// A view onto the string's own storage, not a copy: it stays valid only while `text` lives
// unchanged, as madeText does in CheckDataSet.
std::span<const uint8_t> Bytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Gives the shape that a failing path returns, a refusal with no set; callers tell the outcome by
// which of the two optionals is engaged.
DataSetCheck Refuse(RefusalCause cause, std::string file, std::string what)
{
    DataSetCheck check;
    check.refusal = DataSetRefusal{cause, std::move(file), std::move(what)};
    return check;
}

// Where the bytes that will be used are held: the images and requests in the
// loaded content (the very bytes that will be streamed), everything else in
// the files as read.
const std::vector<uint8_t>* HeldBytes(const DataSetFiles& files, const LoadedDataSet& content, const std::string& name)
{
    // The loaded content is searched before the raw files so that the hash covers the very copy
    // that devices will get; a name that is neither an image nor a request falls back to the file
    // as read.
    if (const auto image = content.images.find(name); image != content.images.end()) return &image->second;
    if (name == kDeviceInfoFile) return &content.deviceInfoRequest;
    if (name == kBridgeModeFile) return &content.bridgeModeRequest;
    // A name already confirmed present in `files` is found here at the latest, so callers that
    // checked presence first always get a non-null result.
    if (const auto file = files.find(name); file != files.end()) return &file->second;
    return nullptr;
}

// The files that the catalogue uses and that are there, each once, sorted.
std::vector<std::string> UsedFiles(const DataSetFiles& files, const LoadedDataSet& content)
{
    // A std::set both drops repeated reads of one name and gives the sorted order that
    // ManifestOf's listing follows.
    std::set<std::string> used;
    for (const auto& name : content.filesRead) {
        // Names the loader asked for but the folder lacks are left out, so neither FileNotListed
        // nor ManifestOf ever concerns a file that is absent.
        if (files.count(name) != 0) used.insert(name);
    }
    return {used.begin(), used.end()};
}

// For a fault in file a.bin whose Text() is "a.bin: header, byte 4: bad size", skipping 5 + 2
// characters leaves "header, byte 4: bad size".
std::string SetFaultWhat(const DataSetFault& fault)
{
    // DataSetFault::Text() is "file: where, byte N: what"; the refusal names
    // the file apart.
    return fault.Text().substr(fault.file.size() + 2);
}

// The result of CheckSignature: on each return exactly one of refusal and signer is set, and
// signer points into the key vector that was passed in, so it is valid only as long as that
// vector.
struct SignatureOutcome {
    std::optional<DataSetRefusal> refusal;
    const TrustedKey* signer = nullptr;
};

SignatureOutcome CheckSignature(const Manifest& manifest, std::span<const uint8_t> manifestBytes,
                                std::span<const uint8_t> signature, const std::vector<TrustedKey>& keys)
{
    SignatureOutcome outcome;
    // Each key is checked against the manifest's raw bytes, not its parsed form, so the signature
    // covers the file exactly as it was read.
    auto verify = [&](const TrustedKey& key, std::string* error) {
        return crypto::VerifyEcdsaP256Sha256(key.key, manifestBytes, signature, error);
    };
    // A named signer is matched by fingerprint, and only that key is tried: a signature that some
    // other trusted key would accept still fails when the manifest names a different one.
    if (!manifest.signer.empty()) {
        const auto key = std::find_if(keys.begin(), keys.end(),
                                      [&](const TrustedKey& k) { return k.fingerprint == manifest.signer; });
        if (key == keys.end()) {
            outcome.refusal = DataSetRefusal{RefusalCause::UntrustedSigner, kSignatureFile,
                                             "signed by the key " + manifest.signer + ", which is not trusted here"};
            return outcome;
        }
        std::string error;
        switch (verify(*key, &error)) {
        case crypto::Verdict::Valid: outcome.signer = &*key; return outcome;
        case crypto::Verdict::Invalid:
            outcome.refusal = DataSetRefusal{RefusalCause::BadSignature, kSignatureFile,
                                             "the signature does not match the manifest (key " + key->fingerprint +
                                                 ", " + key->origin + "): the manifest or its signature was changed"};
            return outcome;
        case crypto::Verdict::Unusable: break;
        }
        // Reached only from the Unusable verdict, which leaves the switch; the backend's error
        // text is carried into the refusal.
        outcome.refusal = DataSetRefusal{RefusalCause::KeyUnusable, kSignatureFile,
                                         "the trusted key " + key->origin + " cannot be used: " + error};
        return outcome;
    }
    // A manifest that names no signer: any trusted key may have signed it.
    for (const TrustedKey& key : keys) {
        // Keys are tried in policy order. The first key that verifies wins, an Invalid verdict
        // moves on to the next key, and an Unusable key stops the search at once, even if a later
        // key would have verified.
        std::string error;
        const crypto::Verdict verdict = verify(key, &error);
        if (verdict == crypto::Verdict::Valid) {
            outcome.signer = &key;
            return outcome;
        }
        if (verdict == crypto::Verdict::Unusable) {
            outcome.refusal = DataSetRefusal{RefusalCause::KeyUnusable, kSignatureFile,
                                             "the trusted key " + key.origin + " cannot be used: " + error};
            return outcome;
        }
    }
    // Reached when every key answered Invalid; with 3 keys that all refuse, the message reads
    // "under any of the 3 trusted keys".
    outcome.refusal = DataSetRefusal{
        RefusalCause::BadSignature, kSignatureFile,
        "the signature does not match the manifest under any of the " + std::to_string(keys.size()) +
            " trusted keys (the manifest names no signer): signed by another key, or changed since"};
    return outcome;
}

// The checks after the signature: the files against the manifest, then the
// set's own layout. `manifest` is null for a set without one.
DataSetCheck CheckContent(const DataSetFiles& files, const Manifest* manifest)
{
    // Presence of every listed file is checked before the set is loaded, so a missing file is
    // reported as FileMissing rather than as a fault of the loaded set.
    if (manifest != nullptr) {
        for (const auto& listed : manifest->files) {
            if (files.count(listed.name) == 0) {
                return Refuse(RefusalCause::FileMissing, listed.name,
                              "listed in the manifest (line " + std::to_string(listed.line) + ") but not there");
            }
        }
    }
    DataSetCheck check;
    check.set.emplace();
    VerifiedDataSet& set = *check.set;
    // The loader reads through this callback, which returns a copy of the requested file from the
    // map, so the loaded content owns its bytes.
    set.content = LoadDataSet([&](const std::string& name) -> std::optional<std::vector<uint8_t>> {
        const auto file = files.find(name);
        if (file == files.end()) return std::nullopt;
        return file->second;
    });
    if (manifest != nullptr) {
        for (const auto& listed : manifest->files) {
            // Not null, because every listed name was found in `files` above; the bytes come from
            // the loaded content where it holds them, so what is hashed here is what will be
            // streamed.
            const std::vector<uint8_t>& bytes = *HeldBytes(files, set.content, listed.name);
            // Size is compared before hashing, so a truncated or grown file is reported with both
            // byte counts instead of a bare digest mismatch.
            if (bytes.size() != listed.size) {
                return Refuse(RefusalCause::FileDiffers, listed.name,
                              std::to_string(bytes.size()) + " bytes, but the manifest (line " +
                                  std::to_string(listed.line) + ") says " + std::to_string(listed.size));
            }
            std::string error;
            const auto digest = crypto::Sha256(bytes, &error);
            if (!digest) return Refuse(RefusalCause::Unreadable, listed.name, error);
            if (HexText(*digest) != listed.sha256) {
                return Refuse(RefusalCause::FileDiffers, listed.name,
                              "its SHA-256 differs from the manifest's (line " + std::to_string(listed.line) +
                                  "): the file was changed");
            }
            // Provenance files are added in manifest order, each only after it passes both checks;
            // on a refusal the partly filled set is discarded.
            set.provenance.files.push_back({listed.name, listed.size, listed.sha256});
        }
        // The other direction: a file that the loaded set actually read must be listed, so no
        // unlisted bytes enter the content. Without a manifest neither direction is checked.
        for (const auto& used : UsedFiles(files, set.content)) {
            if (manifest->Find(used) == nullptr) {
                return Refuse(RefusalCause::FileNotListed, used,
                              "used by the data set but not listed in the manifest");
            }
        }
    }
    // Layout faults are looked at only after the integrity checks, so a changed file is reported
    // as changed even when it also breaks the layout; the first fault names the refusal and all
    // faults are kept.
    if (!set.content.Ok()) {
        const DataSetFault& first = set.content.faults.front();
        DataSetCheck refused = Refuse(RefusalCause::SetFault, first.file, SetFaultWhat(first));
        refused.faults = set.content.faults;
        return refused;
    }
    return check;
}

// Gives the lower-case hexadecimal SHA-256, or nothing with `error` filled when hashing fails.
std::optional<std::string> DigestText(std::span<const uint8_t> bytes, std::string* error)
{
    const auto digest = crypto::Sha256(bytes, error);
    if (!digest) return std::nullopt;
    return HexText(*digest);
}

}  // namespace

// Unreadable leaves the switch and reaches the final return, as does any value that matches no
// case.
const char* RefusalCauseName(RefusalCause cause)
{
    switch (cause) {
    case RefusalCause::BadManifest: return "bad manifest";
    case RefusalCause::NoSignature: return "no signature";
    case RefusalCause::NoTrustedKey: return "no trusted key";
    case RefusalCause::UntrustedSigner: return "untrusted signer";
    case RefusalCause::BadSignature: return "bad signature";
    case RefusalCause::KeyUnusable: return "key unusable";
    case RefusalCause::FileMissing: return "file missing";
    case RefusalCause::FileDiffers: return "file differs";
    case RefusalCause::FileNotListed: return "file not listed";
    case RefusalCause::SetFault: return "set fault";
    case RefusalCause::Unreadable: break;
    }
    return "unreadable";
}

// Both parsing and fingerprinting must succeed; the first that fails leaves its reason in `error`,
// and no key is returned.
std::optional<TrustedKey> ParseTrustedKey(std::string_view pem, const std::string& origin, std::string* error)
{
    auto key = ParsePublicKeyPem(pem, error);
    if (!key) return std::nullopt;
    auto fingerprint = KeyFingerprint(*key, error);
    if (!fingerprint) return std::nullopt;
    return TrustedKey{origin, std::move(*key), std::move(*fingerprint)};
}

std::optional<std::vector<TrustedKey>> LoadTrustedKeys(const std::vector<fs::path>& files, const fs::path& folder,
                                                       std::string* error)
{
    // The given files come first, in their given order; keys found in the folder are appended
    // after them.
    std::vector<fs::path> paths = files;
    std::error_code failure;
    const auto status = fs::status(folder, failure);
    // An empty folder path, or one that does not exist, adds no keys, and the status error is
    // looked at only past this test, so a missing folder is never a failure.
    if (!folder.empty() && status.type() != fs::file_type::not_found) {
        if (failure) {
            *error = folder.generic_string() + ": " + failure.message();
            return std::nullopt;
        }
        if (!fs::is_directory(status)) {
            *error = folder.generic_string() + ": not a folder";
            return std::nullopt;
        }
        std::vector<fs::path> found;
        // The error-code form of the constructor and of increment lets a failing read end the loop
        // with its reason instead of throwing.
        for (fs::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
            if (it->path().extension() == kKeyFileExtension) found.push_back(it->path());
        }
        if (failure) {
            *error = folder.generic_string() + ": " + failure.message();
            return std::nullopt;
        }
        // Directory iteration order is unspecified, so sorting makes the key order, and with it
        // which key CheckSignature tries first, the same on every run.
        std::sort(found.begin(), found.end());
        paths.insert(paths.end(), found.begin(), found.end());
    }

    std::vector<TrustedKey> keys;
    for (const auto& path : paths) {
        const std::string origin = path.generic_string();
        std::string why;
        // Reading is capped at kMaxKeyFileBytes; one file that fails stops the whole load rather
        // than being skipped.
        const auto bytes = ReadWholeFile(path, kMaxKeyFileBytes, &why);
        if (!bytes) {
            *error = origin + ": " + why;
            return std::nullopt;
        }
        auto key = ParseTrustedKey(Text(*bytes), origin, &why);
        if (!key) {
            *error = origin + ": " + why;
            return std::nullopt;
        }
        // Repeats are judged by fingerprint, not by path: the first file to give a key keeps it,
        // so its origin is the one messages show.
        const bool known = std::any_of(keys.begin(), keys.end(),
                                       [&](const TrustedKey& k) { return k.fingerprint == key->fingerprint; });
        if (!known) keys.push_back(std::move(*key));
    }
    return keys;
}

std::optional<TrustPolicy> MakeTrustPolicy(const std::vector<fs::path>& keyFiles, bool requireSigned,
                                           const fs::path& folder, std::string* error)
{
    auto keys = LoadTrustedKeys(keyFiles, folder, error);
    if (!keys) return std::nullopt;
    TrustPolicy policy;
    policy.keys = std::move(*keys);
    policy.requireSigned = requireSigned;
    return policy;
}

DataSetCheck CheckDataSet(DataSetFiles files, const TrustPolicy& policy)
{
    const auto manifestFile = files.find(kManifestFile);
    const auto signatureFile = files.find(kSignatureFile);
    const bool hasManifest = manifestFile != files.end();
    const bool hasSignature = signatureFile != files.end();
    // Trust mode depends on the key list alone: with any key at all only a signed set passes,
    // whatever requireSigned says.
    const bool trusting = !policy.keys.empty();

    // A signature with no manifest has nothing to cover, so this is refused even when no key is
    // trusted.
    if (!hasManifest && hasSignature) {
        return Refuse(RefusalCause::BadManifest, kManifestFile, "not there, though its signature manifest.sig is");
    }
    // requireSigned only matters when there are no keys; the refusal names manifest.sig when it is
    // present and the manifest otherwise.
    if (policy.requireSigned && !trusting) {
        return Refuse(RefusalCause::NoTrustedKey, hasSignature ? kSignatureFile : kManifestFile,
                      "a signed data set is required, but no key is trusted to check a signature");
    }
    // With keys, a set without a manifest cannot be signed; this is tested before any parsing so
    // that it is reported as NoSignature.
    if (trusting && !hasManifest) {
        return Refuse(RefusalCause::NoSignature, kManifestFile,
                      "not there: the data set is not signed, and only a set signed by a trusted key is accepted");
    }

    std::optional<Manifest> manifest;
    if (hasManifest) {
        ManifestFault fault;
        manifest = ParseManifest(Text(manifestFile->second), &fault);
        if (!manifest) {
            // A manifest changed after it was signed is a signature that does
            // not match, whatever the change broke; only a manifest that its
            // trusted signer wrote that way is reported as unreadable.
            if (trusting && hasSignature) {
                // An empty Manifest names no signer, so every trusted key is tried on the raw
                // bytes; only when one of them verifies does the parse failure fall through to
                // BadManifest.
                SignatureOutcome outcome =
                    CheckSignature(Manifest{}, manifestFile->second, signatureFile->second, policy.keys);
                if (outcome.refusal) {
                    DataSetCheck refused;
                    refused.refusal = std::move(outcome.refusal);
                    return refused;
                }
            }
            return Refuse(RefusalCause::BadManifest, kManifestFile, fault.Text());
        }
    }
    // Tested after parsing, so an unreadable manifest is reported as unreadable even when its
    // signature is also missing.
    if (trusting && !hasSignature) {
        return Refuse(RefusalCause::NoSignature, kSignatureFile,
                      "not there: the data set is not signed, and only a set signed by a trusted key is accepted");
    }
    const TrustedKey* signer = nullptr;
    if (trusting) {
        SignatureOutcome outcome =
            CheckSignature(*manifest, manifestFile->second, signatureFile->second, policy.keys);
        if (outcome.refusal) {
            DataSetCheck refused;
            refused.refusal = std::move(outcome.refusal);
            return refused;
        }
        signer = outcome.signer;
    }

    // Content is checked only after the signature has passed, so a changed file under a bad
    // signature is reported as BadSignature.
    DataSetCheck check = CheckContent(files, manifest ? &*manifest : nullptr);
    if (!check.set) return check;
    DataSetProvenance& provenance = check.set->provenance;
    std::string error;
    std::optional<Manifest> made;
    std::string madeText;
    // A set without a manifest gets one built from the files its loaded content used, with the
    // placeholder header values, so its provenance still lists files and has a digest.
    if (!manifest) {
        made = ManifestOf(files, check.set->content, kUnnamedSetName, kUnversionedSet, kUnknownCreationTime, &error);
        if (!made) return Refuse(RefusalCause::Unreadable, kCatalogueFile, error);
        madeText = FormatManifest(*made);
        for (const auto& file : made->files) provenance.files.push_back({file.name, file.size, file.sha256});
    }
    const Manifest& used = manifest ? *manifest : *made;
    // The digest is taken over the manifest's bytes as read when there is a manifest, and over the
    // formatted built manifest otherwise; madeText outlives this call, so the span stays valid.
    const auto digest = DigestText(hasManifest ? std::span<const uint8_t>(manifestFile->second) : Bytes(madeText),
                                   &error);
    if (!digest) return Refuse(RefusalCause::Unreadable, kManifestFile, error);

    provenance.hasManifest = hasManifest;
    provenance.isSigned = signer != nullptr;
    provenance.name = used.name;
    provenance.version = used.version;
    provenance.created = used.created;
    provenance.digest = *digest;
    // Exactly one of the signer fields and the warning is filled: the checked signer when there is
    // one, or else a warning that says whether the signature went unchecked, was absent, or the
    // manifest itself was absent.
    if (signer != nullptr) {
        provenance.signer = signer->fingerprint;
        provenance.signerOrigin = signer->origin;
    } else if (hasSignature) {
        provenance.warning = "the data set's signature was not checked: no key is trusted here; it is used unsigned";
    } else if (hasManifest) {
        provenance.warning = "the data set is not signed (no manifest.sig); it is used because no key is trusted here";
    } else {
        provenance.warning = "the data set is not signed (no manifest); it is used because no key is trusted here";
    }
    return check;
}

std::optional<Manifest> ManifestOf(const DataSetFiles& files, const LoadedDataSet& content, const std::string& name,
                                   const std::string& version, const std::string& created, std::string* error)
{
    Manifest manifest;
    manifest.name = name;
    manifest.version = version;
    manifest.created = created;
    // Entries follow UsedFiles' sorted order, each hashed from where the content holds it; any
    // hashing failure abandons the whole manifest with `error` filled.
    for (const auto& file : UsedFiles(files, content)) {
        const std::vector<uint8_t>* bytes = HeldBytes(files, content, file);
        auto digest = DigestText(*bytes, error);
        if (!digest) return std::nullopt;
        manifest.files.push_back({std::move(*digest), bytes->size(), file, 0});
    }
    return manifest;
}

}  // namespace kestan
