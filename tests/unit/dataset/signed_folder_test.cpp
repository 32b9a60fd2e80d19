// A signed set read from its folder: the bytes checked are the bytes used
// (a file changed on disk after the check changes nothing of the loaded
// set), and a refused folder is named in one line with the file and cause.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dataset/dataset_directory.h"
#include "dataset/key_encoding.h"
#include "support/signed_set.h"

namespace kestan {
namespace {

namespace fs = std::filesystem;

std::string Sha256Hex(const uint8_t* bytes, std::size_t size)
{
    std::string error;
    const auto digest = crypto::Sha256({bytes, size}, &error);
    return digest ? HexText(*digest) : error;
}

class SignedFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        auto key = test::NewSigningKey(&error);
        if (!key) GTEST_SKIP() << "no keys can be made here (" << error << ")";
        key_ = std::move(*key);
        policy_.keys.push_back(key_.trusted);
        folder_ = fs::temp_directory_path() /
                  ("kestan-signed-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        test::WriteFolder(folder_, test::Signed(test::SmallSetFiles(), key_));
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    test::SigningKey key_;
    TrustPolicy policy_;
    fs::path folder_;
};

TEST_F(SignedFolderTest, TheLoadedSetKeepsTheBytesItCheckedWhateverTheFolderHoldsLater)
{
    const DataSetDirectoryLoad load = LoadDataSetDirectory(folder_, policy_);
    ASSERT_NE(load.set, nullptr) << load.error;
    const DataSetProvenance& provenance = load.set->Provenance();
    EXPECT_TRUE(provenance.isSigned);

    // Every file replaced on disk by the other set's, and one removed.
    test::WriteFolder(folder_, test::SmallSetFiles(1));
    fs::remove(folder_ / test::kSmallSetSecondImage);

    // What devices get - the catalogue's images and the two requests - is
    // still exactly what the manifest vouches for.
    auto listed = [&](const std::string& name) {
        for (const auto& file : provenance.files) {
            if (file.name == name) return file.sha256;
        }
        return std::string("not listed");
    };
    const DataSet& set = load.set->Set();
    const CatalogueEntry& first = set.catalogue->slots[0];
    const CatalogueEntry& second = set.catalogue->slots[1];
    EXPECT_EQ(Sha256Hex(first.image, first.imageSize), listed(test::kSmallSetFirstImage));
    EXPECT_EQ(Sha256Hex(second.image, second.imageSize), listed(test::kSmallSetSecondImage));
    EXPECT_EQ(Sha256Hex(set.deviceInfoRequest.record, set.deviceInfoRequest.recordSize), listed(kDeviceInfoFile));
    EXPECT_EQ(Sha256Hex(set.bridgeModeRequest.record, set.bridgeModeRequest.recordSize), listed(kBridgeModeFile));

    // Loaded again, the changed folder is refused.
    const DataSetDirectoryLoad again = LoadDataSetDirectory(folder_, policy_);
    EXPECT_EQ(again.set, nullptr);
}

TEST_F(SignedFolderTest, ARefusedFolderIsNamedInOneLineWithTheFileAndTheCause)
{
    std::ofstream(folder_ / test::kSmallSetFirstImage, std::ios::binary | std::ios::app) << 'x';
    const DataSetDirectoryLoad load = LoadDataSetDirectory(folder_, policy_);
    ASSERT_EQ(load.set, nullptr);
    ASSERT_TRUE(load.refusal.has_value());
    EXPECT_EQ(load.refusal->cause, RefusalCause::FileDiffers);
    const std::string where = (folder_ / test::kSmallSetFirstImage).generic_string() + ": ";
    EXPECT_EQ(load.error.rfind(where, 0), 0u) << load.error;
    EXPECT_EQ(load.error.find('\n'), std::string::npos) << load.error;
}

TEST_F(SignedFolderTest, WithoutPolicyTheSignedSetLoadsUncheckedAndSaysSo)
{
    const DataSetDirectoryLoad load = LoadDataSetDirectory(folder_);
    ASSERT_NE(load.set, nullptr) << load.error;
    EXPECT_FALSE(load.set->Provenance().isSigned);
    EXPECT_FALSE(load.set->Provenance().warning.empty());
    EXPECT_EQ(load.set->Provenance().name, test::kTestSetName);
}

TEST(SystemTrustedKeys, AreKeptInAFolderOfTheirOwnAtAFixedPlace)
{
    // /etc/kestan/trusted-keys on Linux, beside the program on Windows.
    const fs::path folder = SystemTrustedKeysFolder();
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_EQ(folder.filename(), "trusted-keys") << folder;
}

}  // namespace
}  // namespace kestan
