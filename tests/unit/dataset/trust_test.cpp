// Whether a data set may be used: a table of damaged and forged sets, each
// refused with its own cause and file; the sets that pass (signed by a
// trusted key, a rotated key, unsigned without any trusted key) and what is
// known of them; and the trusted keys as they are loaded from files.
#include "dataset/trust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dataset/key_encoding.h"
#include "support/signed_set.h"

namespace kestan {
namespace {

namespace fs = std::filesystem;
using test::SigningKey;

// If hashing fails, the error text is returned in place of a digest. The comparison then fails
// with the reason shown, instead of matching nothing silently.
std::string Sha256Hex(const std::vector<uint8_t>& bytes)
{
    std::string error;
    const auto digest = crypto::Sha256(bytes, &error);
    return digest ? HexText(*digest) : error;
}

// Copies each character as one byte, to turn edited manifest text back into file content.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Two keys made for the test: the trusted one and one that is not.
class TrustTest : public testing::Test {
protected:
    // Each test gets two fresh key pairs. If this platform cannot make keys, every test of the
    // fixture is skipped, and so is every test of the TrustedKeysTest fixture built on it.
    void SetUp() override
    {
        std::string error;
        auto trusted = test::NewSigningKey(&error);
        auto other = test::NewSigningKey(&error);
        if (!trusted || !other) GTEST_SKIP() << "no keys can be made here (" << error
                                             << "); the known-answer tests and the Wine checks cover verification";
        trusted_ = std::move(*trusted);
        other_ = std::move(*other);
    }

    // Only each key's `trusted` part enters the policy, in the order given, so a policy can hold
    // one key or both keys for rotation.
    TrustPolicy Trusting(std::vector<const SigningKey*> keys) const
    {
        TrustPolicy policy;
        for (const auto* key : keys) policy.keys.push_back(key->trusted);
        return policy;
    }

    SigningKey trusted_;
    SigningKey other_;
};

// Flips one bit of `file`, at byte `at` (negative: from the end).
void FlipBit(DataSetFiles* files, const std::string& file, long at, uint8_t bit = 0x01)
{
    auto& bytes = files->at(file);
    // A negative `at` counts back from the end. For example, with 100 bytes, -1 gives index 99,
    // the last byte.
    const std::size_t index = at >= 0 ? static_cast<std::size_t>(at) : bytes.size() - static_cast<std::size_t>(-at);
    bytes[index] ^= bit;
}

// The byte offset in the manifest of the first SHA-256 of a file line.
long FirstFileHashOffset(const DataSetFiles& files)
{
    const auto& bytes = files.at(kManifestFile);
    const std::string text(bytes.begin(), bytes.end());
    // Adding 6 skips the LF and "file " (1 + 5 characters). The offset lands on the first hex
    // character of the first listed hash, and the signer line is never touched.
    return static_cast<long>(text.find("\nfile ") + 6);
}

// Every case starts from a set signed by the trusted key, while the policy trusts only that key.
// `file` is the name the refusal must give, and `cause` is compared by name.
struct TamperCase {
    const char* what;
    // Makes the set from a validly signed one; gets both keys.
    std::function<void(DataSetFiles*, const SigningKey& trusted, const SigningKey& other)> tamper;
    RefusalCause cause;
    const char* file;
    const char* words;  // a part of the refusal's text
};

// A changed listed file leaves the signature valid and is refused as FileDiffers, naming that
// file. Any changed byte of the manifest or signature breaks the signature and is refused at
// manifest.sig. Bit 0x20 at byte 0 flips the ASCII case of the first letter, so the format line no
// longer parses. No signer can then be read, and every trusted key is tried.
const TamperCase kTamperCases[] = {
    {"one bit flipped in an image",
     [](DataSetFiles* f, auto&, auto&) { FlipBit(f, test::kSmallSetFirstImage, 30); }, RefusalCause::FileDiffers,
     test::kSmallSetFirstImage, "SHA-256 differs"},
    {"one bit flipped in the last byte of an image (its End record)",
     [](DataSetFiles* f, auto&, auto&) { FlipBit(f, test::kSmallSetSecondImage, -1); }, RefusalCause::FileDiffers,
     test::kSmallSetSecondImage, "SHA-256 differs"},
    {"one bit flipped in the catalogue",
     [](DataSetFiles* f, auto&, auto&) { FlipBit(f, kCatalogueFile, 30); }, RefusalCause::FileDiffers,
     kCatalogueFile, "SHA-256 differs"},
    {"one bit flipped in a request file",
     [](DataSetFiles* f, auto&, auto&) { FlipBit(f, kDeviceInfoFile, 5); }, RefusalCause::FileDiffers,
     kDeviceInfoFile, "SHA-256 differs"},
    {"one bit flipped in a file's SHA-256 in the manifest",
     [](DataSetFiles* f, auto&, auto&) { FlipBit(f, kManifestFile, FirstFileHashOffset(*f)); },
     RefusalCause::BadSignature, kSignatureFile, "does not match the manifest"},
    {"one bit flipped in the manifest's first line, which no longer reads",
     [](DataSetFiles* f, auto&, auto&) { FlipBit(f, kManifestFile, 0, 0x20); }, RefusalCause::BadSignature,
     kSignatureFile, "under any of the 1 trusted keys"},
    {"one bit flipped in the signature",
     [](DataSetFiles* f, auto&, auto&) { FlipBit(f, kSignatureFile, -1); }, RefusalCause::BadSignature,
     kSignatureFile, "does not match the manifest"},
    {"the signature removed",
     [](DataSetFiles* f, auto&, auto&) { f->erase(kSignatureFile); }, RefusalCause::NoSignature, kSignatureFile,
     "not signed"},
    {"the manifest and its signature removed",
     [](DataSetFiles* f, auto&, auto&) {
         // With both removed, the refusal names the manifest, not the signature.
         f->erase(kSignatureFile);
         f->erase(kManifestFile);
     },
     RefusalCause::NoSignature, kManifestFile, "not signed"},
    {"the manifest removed, its signature left",
     [](DataSetFiles* f, auto&, auto&) { f->erase(kManifestFile); }, RefusalCause::BadManifest, kManifestFile,
     "its signature manifest.sig is"},
    {"signed by an untrusted key that the manifest names",
     [](DataSetFiles* f, auto&, const SigningKey& other) { *f = test::Signed(test::SmallSetFiles(), other); },
     RefusalCause::UntrustedSigner, kSignatureFile, "which is not trusted"},
    {"signed by an untrusted key, the manifest naming no signer",
     [](DataSetFiles* f, auto&, const SigningKey& other) {
         *f = test::Signed(test::SmallSetFiles(), other, false);
     },
     RefusalCause::BadSignature, kSignatureFile, "under any of the 1 trusted keys"},
    {"the manifest names the trusted key, an untrusted key signed it",
     [](DataSetFiles* f, const SigningKey& trusted, const SigningKey& other) {
         // The manifest names a trusted fingerprint, so the untrusted key is never blamed. The
         // check verifies against the named key, which fails, and the result is BadSignature
         // rather than UntrustedSigner.
         auto forged = test::WithManifest(test::SmallSetFiles(), trusted.fingerprint);
         std::string error;
         forged[kSignatureFile] = *crypto::SignEcdsaP256Sha256(other.privatePem, forged[kManifestFile], &error);
         *f = forged;
     },
     RefusalCause::BadSignature, kSignatureFile, "does not match the manifest"},
    {"an image swapped with the same-named image of another validly signed set",
     [](DataSetFiles* f, const SigningKey& trusted, auto&) {
         // The other set is signed by the same trusted key, so its image is sound in its own set,
         // but its hash is not the one this manifest lists.
         const auto another = test::Signed(test::SmallSetFiles(1), trusted);
         (*f)[test::kSmallSetFirstImage] = another.at(test::kSmallSetFirstImage);
     },
     RefusalCause::FileDiffers, test::kSmallSetFirstImage, "SHA-256 differs"},
    {"the manifest and signature of another validly signed set",
     [](DataSetFiles* f, const SigningKey& trusted, auto&) {
         // The borrowed manifest and signature verify under the trusted key, but they list another
         // set's files. The test expects the second image to be the first file found to differ.
         const auto another = test::Signed(test::SmallSetFiles(1), trusted);
         (*f)[kManifestFile] = another.at(kManifestFile);
         (*f)[kSignatureFile] = another.at(kSignatureFile);
     },
     RefusalCause::FileDiffers, test::kSmallSetSecondImage, "SHA-256 differs"},
    {"a file listed but missing",
     [](DataSetFiles* f, auto&, auto&) { f->erase(test::kSmallSetSecondImage); }, RefusalCause::FileMissing,
     test::kSmallSetSecondImage, "listed in the manifest"},
    {"a file that grew by one byte",
     [](DataSetFiles* f, auto&, auto&) { f->at(test::kSmallSetFirstImage).push_back(0); },
     RefusalCause::FileDiffers, test::kSmallSetFirstImage, "but the manifest"},
    {"a catalogue file not listed in the manifest",
     [](DataSetFiles* f, const SigningKey& trusted, auto&) {
         // The set is re-signed after the edit, so the signature is valid and only the unlisted
         // file is at fault.
         auto set = test::WithManifest(test::SmallSetFiles(), trusted.fingerprint);
         std::string text(set[kManifestFile].begin(), set[kManifestFile].end());
         const std::size_t line = text.find(test::kSmallSetSecondImage);
         // The rfind finds the LF before the line, so the erase runs from the start of the line
         // naming the second image through its own LF and removes exactly that line.
         const std::size_t start = text.rfind('\n', line) + 1;
         text.erase(start, text.find('\n', line) + 1 - start);
         set[kManifestFile] = Bytes(text);
         std::string error;
         set[kSignatureFile] = *crypto::SignEcdsaP256Sha256(trusted.privatePem, set[kManifestFile], &error);
         *f = set;
     },
     RefusalCause::FileNotListed, test::kSmallSetSecondImage, "not listed in the manifest"},
};

// Each case gets a fresh signed set, so one case's tampering never reaches the next. Causes are
// compared through RefusalCauseName so that a failure prints readable names.
TEST_F(TrustTest, EveryTamperedSetIsRefusedWithItsCause)
{
    for (const auto& c : kTamperCases) {
        DataSetFiles files = test::Signed(test::SmallSetFiles(), trusted_);
        c.tamper(&files, trusted_, other_);
        const DataSetCheck check = CheckDataSet(files, Trusting({&trusted_}));
        ASSERT_TRUE(check.refusal.has_value()) << c.what << ": accepted";
        EXPECT_FALSE(check.set.has_value()) << c.what;
        EXPECT_EQ(RefusalCauseName(check.refusal->cause), std::string(RefusalCauseName(c.cause))) << c.what;
        EXPECT_EQ(check.refusal->file, c.file) << c.what;
        EXPECT_NE(check.refusal->what.find(c.words), std::string::npos) << c.what << ": " << check.refusal->Text();
    }
}

// An untouched signed set is accepted. Its provenance carries the manifest's fields, and its
// digest is the SHA-256 of the manifest's bytes.
TEST_F(TrustTest, ASetSignedByATrustedKeyIsAcceptedWithItsProvenance)
{
    const DataSetFiles files = test::Signed(test::SmallSetFiles(), trusted_);
    const DataSetCheck check = CheckDataSet(files, Trusting({&trusted_}));
    ASSERT_TRUE(check.set.has_value()) << check.refusal->Text();
    const DataSetProvenance& p = check.set->provenance;
    EXPECT_TRUE(p.hasManifest);
    EXPECT_TRUE(p.isSigned);
    EXPECT_EQ(p.name, test::kTestSetName);
    EXPECT_EQ(p.version, test::kTestSetVersion);
    EXPECT_EQ(p.created, test::kTestSetCreated);
    EXPECT_EQ(p.digest, Sha256Hex(files.at(kManifestFile)));
    EXPECT_EQ(p.signer, trusted_.fingerprint);
    EXPECT_EQ(p.signerOrigin, "test key");
    EXPECT_TRUE(p.warning.empty());
    // Five files are listed: the two images, the catalogue and the two request files. Each listed
    // hash and size must equal those of the file as given.
    ASSERT_EQ(p.files.size(), 5u);
    for (const auto& file : p.files) {
        EXPECT_EQ(file.sha256, Sha256Hex(files.at(file.name))) << file.name;
        EXPECT_EQ(file.size, files.at(file.name).size()) << file.name;
    }
    // The content is the set's, ready to build a catalogue from.
    EXPECT_EQ(check.set->content.entries.size(), 2u);
    EXPECT_EQ(check.set->content.images.at(test::kSmallSetFirstImage), files.at(test::kSmallSetFirstImage));
}

// The policy trusts both keys. Each key signs once naming itself and once naming no signer. In the
// unnamed case the right key must be found among those trusted, and the provenance must still name
// the key that signed.
TEST_F(TrustTest, AfterAKeyRotationSetsOfTheOldAndTheNewKeyAreBothAccepted)
{
    const TrustPolicy both = Trusting({&trusted_, &other_});
    for (const SigningKey* signer : {&trusted_, &other_}) {
        for (const bool named : {true, false}) {
            const DataSetCheck check = CheckDataSet(test::Signed(test::SmallSetFiles(), *signer, named), both);
            ASSERT_TRUE(check.set.has_value()) << check.refusal->Text();
            EXPECT_EQ(check.set->provenance.signer, signer->fingerprint) << (named ? "named" : "not named");
        }
    }
}

// With no trusted key, any of the three forms is used as unsigned with a warning, even a validly
// signed one. Setting requireSigned turns each into a NoTrustedKey refusal.
TEST_F(TrustTest, WithoutTrustedKeysAnUnsignedSetIsUsedWithAWarningUnlessSignedSetsAreRequired)
{
    struct Case {
        const char* what;
        DataSetFiles files;
    };
    const Case cases[] = {
        {"no manifest", test::SmallSetFiles()},
        {"a manifest, no signature", test::WithManifest(test::SmallSetFiles())},
        {"signed, but no key to check it", test::Signed(test::SmallSetFiles(), trusted_)},
    };
    for (const auto& c : cases) {
        const DataSetCheck used = CheckDataSet(c.files, TrustPolicy{});
        ASSERT_TRUE(used.set.has_value()) << c.what << ": " << used.refusal->Text();
        EXPECT_FALSE(used.set->provenance.isSigned) << c.what;
        EXPECT_TRUE(used.set->provenance.signer.empty()) << c.what;
        EXPECT_NE(used.set->provenance.warning.find("no key is trusted"), std::string::npos) << c.what;

        TrustPolicy required;
        required.requireSigned = true;
        const DataSetCheck refused = CheckDataSet(c.files, required);
        ASSERT_TRUE(refused.refusal.has_value()) << c.what;
        EXPECT_EQ(refused.refusal->cause, RefusalCause::NoTrustedKey) << c.what;
    }
}

// With no trusted key, the listed hashes are still compared, so a changed image is refused even
// though nothing is signed.
TEST_F(TrustTest, AnUnsignedManifestStillGuardsTheFilesItLists)
{
    DataSetFiles files = test::WithManifest(test::SmallSetFiles());
    FlipBit(&files, test::kSmallSetFirstImage, 20);
    const DataSetCheck check = CheckDataSet(files, TrustPolicy{});
    ASSERT_TRUE(check.refusal.has_value());
    EXPECT_EQ(check.refusal->cause, RefusalCause::FileDiffers);
}

// A set without a manifest gets the digest of the manifest ManifestOf would write for it, built
// with kUnnamedSetName, kUnversionedSet and kUnknownCreationTime. Sets with different content
// therefore get different digests.
TEST_F(TrustTest, ASetWithoutAManifestHasTheDigestOfTheManifestThatStandsForIt)
{
    const DataSetFiles files = test::SmallSetFiles();
    const DataSetCheck check = CheckDataSet(files, TrustPolicy{});
    ASSERT_TRUE(check.set.has_value());
    std::string error;
    // The same three values must be used here as in the check, or the formatted text, and so the
    // digest, would differ.
    auto stand = ManifestOf(files, check.set->content, kUnnamedSetName, kUnversionedSet, kUnknownCreationTime, &error);
    ASSERT_TRUE(stand.has_value()) << error;
    EXPECT_EQ(check.set->provenance.digest, Sha256Hex(Bytes(FormatManifest(*stand))));
    EXPECT_EQ(check.set->provenance.name, kUnnamedSetName);
    EXPECT_EQ(check.set->provenance.files.size(), 5u);
    // Another set's content gives another digest.
    const DataSetCheck other = CheckDataSet(test::SmallSetFiles(1), TrustPolicy{});
    ASSERT_TRUE(other.set.has_value());
    EXPECT_NE(other.set->provenance.digest, check.set->provenance.digest);
}

// The extra byte is added before signing, so hashes and signature all hold. The refusal comes from
// the layout check, names the image as a SetFault, and the faults list is filled.
TEST_F(TrustTest, ASoundlySignedSetWithAFaultInItsLayoutIsRefusedForTheFault)
{
    DataSetFiles files = test::SmallSetFiles();
    files[test::kSmallSetFirstImage].push_back(0x00);  // a byte after the End record
    const DataSetCheck check = CheckDataSet(test::Signed(files, trusted_), Trusting({&trusted_}));
    ASSERT_TRUE(check.refusal.has_value());
    EXPECT_EQ(check.refusal->cause, RefusalCause::SetFault);
    EXPECT_EQ(check.refusal->file, test::kSmallSetFirstImage);
    EXPECT_NE(check.refusal->what.find("after the End record"), std::string::npos) << check.refusal->Text();
    EXPECT_FALSE(check.faults.empty());
}

// ---- trusted keys from files ----------------------------------------------

class TrustedKeysTest : public TrustTest {
protected:
    // The base SetUp makes the keys. If it skipped, no folder is made. Each test's folder is named
    // after the test and cleared first, so runs and tests never share key files.
    void SetUp() override
    {
        TrustTest::SetUp();
        if (IsSkipped()) return;
        root_ = fs::temp_directory_path() /
                ("kestan-keys-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Parent folders are created first, so names such as "folder/b-other.pem" can be written
    // directly.
    fs::path Write(const std::string& name, const std::string& text)
    {
        const fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    fs::path root_;
};

// The given file is read before the folder, and only the .pem files of the folder are read. The
// key repeated in a-same-as-given.pem is kept once, with the given file as its origin, so two keys
// remain.
TEST_F(TrustedKeysTest, KeysComeFromTheFilesGivenAndThePemFilesOfTheFolderEachOnce)
{
    const fs::path given = Write("given.pem", trusted_.publicPem);
    Write("folder/b-other.pem", other_.publicPem);
    Write("folder/a-same-as-given.pem", trusted_.publicPem);
    Write("folder/README.txt", "not a key, and not read");
    std::string error;
    const auto keys = LoadTrustedKeys({given}, root_ / "folder", &error);
    ASSERT_TRUE(keys.has_value()) << error;
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ((*keys)[0].fingerprint, trusted_.fingerprint);
    EXPECT_EQ((*keys)[0].origin, given.generic_string());
    EXPECT_EQ((*keys)[1].fingerprint, other_.fingerprint);
    EXPECT_EQ((*keys)[1].origin, (root_ / "folder/b-other.pem").generic_string());
}

// A missing folder is not an error: the load succeeds with no keys.
TEST_F(TrustedKeysTest, AFolderThatIsNotThereHoldsNoKey)
{
    std::string error;
    const auto keys = LoadTrustedKeys({}, root_ / "nowhere", &error);
    ASSERT_TRUE(keys.has_value()) << error;
    EXPECT_TRUE(keys->empty());
}

TEST_F(TrustedKeysTest, AKeyFileThatCannotServeFailsTheLoadNamingTheFile)
{
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    // 27 is the length of the BEGIN armour line with its LF. 64 base64 characters decode to 48
    // bytes, short of the 91 bytes a P-256 public key takes.
    const Case cases[] = {
        {"a private key", trusted_.privatePem, "holds a private key"},
        {"not PEM", "hello\n", "not a PEM public key"},
        {"broken base64", "-----BEGIN PUBLIC KEY-----\nMFk*\n-----END PUBLIC KEY-----\n", "not base64"},
        // The armour line and the first 64 base64 characters: 48 of 91 bytes.
        {"cut short", trusted_.publicPem.substr(0, 27 + 64 + 1) + "-----END PUBLIC KEY-----\n",
         "not a P-256 public key"},
    };
    for (const auto& c : cases) {
        const fs::path path = Write("bad.pem", c.text);
        std::string error;
        EXPECT_FALSE(LoadTrustedKeys({path}, "", &error).has_value()) << c.what;
        // The error must start with the file's path and ": ", so that a refused key file can be
        // found.
        EXPECT_EQ(error.rfind(path.generic_string() + ": ", 0), 0u) << c.what << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    std::string error;
    // A file that cannot be read fails the whole load too, and is named in the error.
    EXPECT_FALSE(LoadTrustedKeys({root_ / "absent.pem"}, "", &error).has_value());
    EXPECT_NE(error.find("absent.pem: "), std::string::npos) << error;
}

}  // namespace
}  // namespace kestan
