// The manifest's text: what is written reads back the same, and every
// departure from the one form is refused at its line, with the reason.
#include "dataset/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace kestan {
namespace {

// Both are 64 lower-case hex characters, the length of a SHA-256 in hex. The parser accepts them
// as digests and fingerprints without any file to hash them against.
const std::string kHash(64, 'a');
const std::string kOtherHash(64, 'b');

std::string Valid()
{
    return "kestan-dataset-manifest 1\n"
           "name KX factory set\n"
           "version 2025.06\n"
           "created 2025-06-01T12:00:00Z\n"
           "signer " + kOtherHash + "\n"
           "file " + kHash + " 35622 KX40_EN.img\n"
           "file " + kHash + " 0 catalogue.txt\n";
}

TEST(Manifest, WhatIsWrittenReadsBackTheSame)
{
    ManifestFault fault;
    const auto manifest = ParseManifest(Valid(), &fault);
    ASSERT_TRUE(manifest.has_value()) << fault.Text();
    EXPECT_EQ(manifest->name, "KX factory set");
    EXPECT_EQ(manifest->version, "2025.06");
    EXPECT_EQ(manifest->created, "2025-06-01T12:00:00Z");
    EXPECT_EQ(manifest->signer, kOtherHash);
    ASSERT_EQ(manifest->files.size(), 2u);
    EXPECT_EQ(manifest->files[0].name, "KX40_EN.img");
    EXPECT_EQ(manifest->files[0].size, 35622u);
    EXPECT_EQ(manifest->files[0].line, 6);
    EXPECT_EQ(manifest->Find("catalogue.txt"), &manifest->files[1]);
    EXPECT_EQ(manifest->Find("absent"), nullptr);
    // The formatter must give back the very bytes that were parsed. So the form allows one
    // spelling of each value, and that is why every other spelling below is refused.
    EXPECT_EQ(FormatManifest(*manifest), Valid());
}

TEST(Manifest, TheSignerLineMayBeLeftOut)
{
    std::string text = Valid();
    text.erase(text.find("signer"), 7 + 64 + 1);
    ManifestFault fault;
    const auto manifest = ParseManifest(text, &fault);
    ASSERT_TRUE(manifest.has_value()) << fault.Text();
    EXPECT_TRUE(manifest->signer.empty());
    // With the signer empty, the formatter leaves the line out, so the round trip still holds.
    EXPECT_EQ(FormatManifest(*manifest), text);
}

// Only the first match of `from` is replaced. That is why the hash cases include the size that
// follows the hash, so that they reach the first file line and not the signer.
std::string Replaced(const std::string& from, const std::string& to)
{
    std::string text = Valid();
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(Manifest, EveryDepartureFromTheFormIsRefusedAtItsLine)
{
    struct Case {
        const char* what;
        std::string text;
        int line;
        const char* words;
    };
    const Case cases[] = {
        {"empty", "", 0, "empty"},
        {"no LF at the end", Valid().substr(0, Valid().size() - 1), 0, "cut short"},
        {"a CR LF line end", Replaced("version 2025.06\n", "version 2025.06\r\n"), 3, "carriage return"},
        {"another format", Replaced("manifest 1", "manifest 2"), 1, "format 2"},
        {"not a manifest", Replaced("kestan-dataset-manifest 1", "hello"), 1, "not a data-set manifest"},
        {"no name", Replaced("name KX factory set\n", ""), 2, "expected 'name"},
        {"a name with a blank at its end", Replaced("KX factory set", "KX "), 2, "the name must be"},
        {"a version with a tab", Replaced("2025.06", "2025\t06"), 3, "the version must be"},
        {"a time without its zone", Replaced("12:00:00Z", "12:00:00 "), 4, "UTC time"},
        {"month 13", Replaced("2025-06-01", "2025-13-01"), 4, "UTC time"},
        {"a short signer", Replaced(kOtherHash, "abc"), 5, "fingerprint"},
        {"an upper-case hash", Replaced(kHash + " 35622", std::string(64, 'A') + " 35622"), 6, "lower-case"},
        {"a size with a leading zero", Replaced("35622", "035622"), 6, "decimal number"},
        {"a negative size", Replaced("35622", "-1"), 6, "decimal number"},
        {"a name with a slash", Replaced("KX40_EN.img", "../KX40_EN.img"), 6, "plain file name"},
        {"a name with a blank", Replaced("KX40_EN.img", "KX40 EN.img"), 6, "plain file name"},
        {"the manifest listing itself", Replaced("KX40_EN.img", "manifest"), 6, "plain file name"},
        {"a file listed twice", Replaced("catalogue.txt", "KX40_EN.img"), 7, "listed twice"},
        {"an empty line", Valid() + "\n", 8, "empty line"},
        {"a signer after the files", Valid() + "signer " + kOtherHash + "\n", 8, "expected 'file"},
        {"an unknown line", Replaced("file " + kHash + " 0 catalogue.txt", "comment hi"), 7, "expected 'file"},
        {"no file", Valid().substr(0, Valid().find("file ")), 6, "no file listed"},
        {"too large", Valid() + std::string(kMaxManifestBytes, '#') + "\n", 0, "larger than"},
    };
    for (const auto& c : cases) {
        ManifestFault fault;
        EXPECT_FALSE(ParseManifest(c.text, &fault).has_value()) << c.what;
        EXPECT_EQ(fault.line, c.line) << c.what << ": " << fault.Text();
        // Only a part of the message is matched, so the wording around it may change without
        // breaking the table.
        EXPECT_NE(fault.what.find(c.words), std::string::npos) << c.what << ": " << fault.Text();
    }
}

}  // namespace
}  // namespace kestan
