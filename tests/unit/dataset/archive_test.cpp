// A data set in one tar archive: what the reader takes (the shapes GNU tar
// and bsdtar write), what it refuses and why, and that an archive is
// accepted or refused exactly as the folder it was made of.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dataset/crypto.h"
#include "dataset/dataset_archive.h"
#include "support/signed_set.h"
#include "support/tar_archive.h"

namespace kestan {
namespace {

namespace fs = std::filesystem;
using test::TarMagic;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Entries are appended as given, then TarEnd gets the length so far; the data-after-the-end case
// expects its error at byte 10239, so one small file plus the end makes a 10240-byte archive.
std::vector<uint8_t> Archive(const std::vector<std::vector<uint8_t>>& entries)
{
    std::vector<uint8_t> archive;
    for (const auto& entry : entries) test::Append(&archive, entry);
    test::Append(&archive, test::TarEnd(archive.size()));
    return archive;
}

// Folds a read into one line for matching: "(accepted)" when files come back, otherwise the
// fault's words, led by the entry's name when the fault names one.
std::string Refusal(const std::vector<uint8_t>& archive)
{
    ArchiveFault fault;
    const auto files = ReadDataSetArchive(archive, &fault);
    if (files) return "(accepted)";
    return fault.entry.empty() ? fault.what : fault.entry + ": " + fault.what;
}

test::TarHeaderFields Fields(const std::string& name, uint64_t size, char type = test::kTarFile)
{
    test::TarHeaderFields fields;
    fields.name = name;
    fields.size = size;
    fields.type = type;
    return fields;
}

TEST(DataSetArchive, ReadsTheFilesOfASetAsTarWritesThemFromInsideItsFolder)
{
    const DataSetFiles files = test::SmallSetFiles();
    for (const TarMagic magic : {TarMagic::Gnu, TarMagic::Posix}) {
        ArchiveFault fault;
        // TarOfSet writes the set as tar does from inside its folder, in both header shapes, and
        // the read must give back every file unchanged.
        const auto read = ReadDataSetArchive(test::TarOfSet(files, magic), &fault);
        ASSERT_TRUE(read.has_value()) << fault.what;
        EXPECT_EQ(*read, files);
    }
}

TEST(DataSetArchive, TakesNamesWithoutDotSlashAndFromExtendedHeaders)
{
    const std::vector<uint8_t> image = Bytes("image bytes");
    std::vector<uint8_t> longName = test::TarEntry(Fields("././@LongLink", 12, test::kTarGnuLongName),
                                                   Bytes("renamed.img"));
    // The pax path replaces the name of the Posix header after it, and the GNU long name replaces
    // the name of the entry after it; the mtime key is passed over, and the "./" before a name is
    // dropped.
    const auto archive = Archive({test::TarFileEntry("plain.img", image),
                                  test::TarPaxEntry({"mtime=1750000000.25", "path=./from-pax.img"}),
                                  test::TarFileEntry("./ignored-name", image, TarMagic::Posix),
                                  longName, test::TarFileEntry("./cut-long-name", image)});
    ArchiveFault fault;
    const auto read = ReadDataSetArchive(archive, &fault);
    ASSERT_TRUE(read.has_value()) << fault.what;
    // Only the names taken from the extended headers stand, so ignored-name and cut-long-name
    // appear nowhere.
    EXPECT_EQ(*read, (DataSetFiles{{"plain.img", image}, {"from-pax.img", image}, {"renamed.img", image}}));
}

TEST(DataSetArchive, APaxSizeStandsForTheHeadersSize)
{
    const std::vector<uint8_t> data(700, 0x5A);
    test::TarHeaderFields fields = Fields("./big.img", 0);
    // The header's own size field says 0; the reader takes the pax size of 700 instead, so all 700
    // bytes come back.
    const auto archive = Archive({test::TarPaxEntry({"size=700"}), test::TarEntry(fields, data)});
    ArchiveFault fault;
    const auto read = ReadDataSetArchive(archive, &fault);
    ASSERT_TRUE(read.has_value()) << fault.what;
    EXPECT_EQ(read->at("big.img"), data);
}

// Each damage, and the words that must be in the one line about it.
struct Damage {
    const char* name;
    std::vector<uint8_t> archive;
    const char* said;
};

// Each case builds one broken archive; its said text is matched as a part of the refusal line, so
// it may stop short of the whole line.
std::vector<Damage> Damages()
{
    const auto file = [](const std::string& name) { return test::TarFileEntry(name, Bytes("x")); };
    std::vector<Damage> damages;
    const auto add = [&](const char* name, std::vector<uint8_t> archive, const char* said) {
        damages.push_back({name, std::move(archive), said});
    };
    add("empty", {}, "empty: not a tar archive");
    // Names lose their "./" first, so a slash still left after that means the file sits in a
    // folder.
    add("a file in a folder", Archive({file("./set/catalogue.txt")}),
        "set/catalogue.txt: in a folder inside the archive; a data set's archive holds the set's files themselves: "
        "make it from inside the set's folder: tar -cf set.tar -C FOLDER .");
    {
        test::TarHeaderFields folder = Fields("set/", 0, test::kTarFolder);
        add("a folder", Archive({test::TarHeader(folder)}), "set/: a folder inside the archive");
    }
    // Absolute and upward names get the same refusal as any name that still holds a slash.
    add("an absolute name", Archive({file("/etc/passwd")}), "/etc/passwd: in a folder inside the archive");
    add("a name going up", Archive({file("../catalogue.txt")}), "../catalogue.txt: in a folder inside the archive");
    add("dot dot", Archive({file("./..")}), "./..: not a plain file name");
    // Characters outside plain names are written back as \xNN in the line, so the backslash shows
    // as \x5C and the escape byte as \x1B.
    add("a backslash", Archive({file("a\\b.img")}), "a\\x5Cb.img: not a plain file name");
    add("a colon", Archive({file("c:b.img")}), "c:b.img: not a plain file name");
    add("a control character", Archive({file("a\x1b[2Jb")}), "a\\x1B[2Jb: a name with control characters");
    // Once "./" is dropped, both names are catalogue.txt, so the second one counts as a repeat.
    add("a name given twice", Archive({file("./catalogue.txt"), file("catalogue.txt")}),
        "catalogue.txt: in the archive twice");
    // Stripping "./" leaves no name, yet the line names the entry as it was written.
    add("a file without a name", Archive({file("./")}), "./: a file without a name");
    {
        // The POSIX prefix is joined to the name with a slash, so the file counts as being in a
        // folder even though the name field alone has no slash.
        test::TarHeaderFields prefixed = Fields("catalogue.txt", 1);
        prefixed.magic = TarMagic::Posix;
        prefixed.prefix = "set";
        add("a POSIX prefix", Archive({test::TarEntry(prefixed, Bytes("x"))}),
            "set/catalogue.txt: in a folder inside the archive");
    }
    // Each entry type that is not a plain file is refused with its own words, and an unknown type
    // letter is quoted as it stands.
    for (const auto& [type, words] : std::vector<std::pair<char, const char*>>{
             {'1', "a hard link"}, {'2', "a symbolic link"}, {'3', "a character device"}, {'4', "a block device"},
             {'6', "a FIFO"}, {'K', "a GNU long link name"}, {'S', "a GNU sparse file"}, {'Z', "type 'Z'"}}) {
        add(words, Archive({test::TarHeader(Fields("./catalogue.txt", 0, type))}), words);
    }
    {
        test::TarHeaderFields huge = Fields("./huge.img", 0);
        // Eleven octal sevens make 8^11 - 1 = 8589934591 bytes, above the 33554432-byte limit for
        // one file.
        huge.sizeField = "77777777777";
        add("a size beyond a set's file", Archive({test::TarHeader(huge)}),
            "huge.img: this file: 8589934591 bytes, more than the 33554432 it may have");
        test::TarHeaderFields notOctal = Fields("./bad.img", 0);
        // The x stops the octal parse, and byte 124 is where the size field starts in a header.
        notOctal.sizeField = "12x";
        add("a size that is no octal number", Archive({test::TarHeader(notOctal)}),
            "bad.img: its size is not an octal number at byte 124");
        auto base256 = test::TarHeader(Fields("./b256.img", 0));
        // A high bit set on the size field's first byte marks the base-256 form; the header is
        // sealed again, so the refusal comes from the size and not from the checksum.
        base256[124] = 0x80;
        test::TarSeal(&base256);
        add("a base-256 size", Archive({base256}), "b256.img: larger than the 33554432 bytes");
    }
    {
        auto spoiled = test::TarHeader(Fields("./catalogue.txt", 0));
        // Changing a name byte without sealing the header again leaves the stored checksum stale.
        spoiled[0] ^= 0x20;
        add("a checksum that does not match", Archive({spoiled}),
            "at byte 0: not a tar header (its checksum does not match)");
        test::TarHeaderFields old = Fields("./catalogue.txt", 0);
        old.magic = TarMagic::None;
        add("an old tar format", Archive({test::TarHeader(old)}), "at byte 0: not a ustar header");
    }
    {
        // A one-byte file takes a 512-byte header and one 512-byte data block, so its entry is
        // 1024 bytes, and the cuts and offsets below are measured against that.
        auto cutInFile = file("./catalogue.txt");
        add("cut inside a file's data", std::vector<uint8_t>(cutInFile.begin(), cutInFile.begin() + 512),
            "catalogue.txt: the archive ends inside this file: it was cut short");
        add("cut inside a header", std::vector<uint8_t>(cutInFile.begin(), cutInFile.begin() + 100),
            "the archive ends inside a 512-byte block at byte 0");
        add("no end marker", cutInFile, "the archive ends without its end marker");
        auto oneZero = cutInFile;
        // One zero block at byte 1024, where the end marker needs two.
        oneZero.resize(oneZero.size() + 512, 0);
        add("half an end marker", oneZero, "the archive ends after one block of zeros at byte 1024");
        auto zeroInMiddle = oneZero;
        // An entry after that lone zero block turns it into a zero block in the middle rather than
        // a short end.
        test::Append(&zeroInMiddle, file("./more.img"));
        test::Append(&zeroInMiddle, test::TarEnd(zeroInMiddle.size()));
        add("a zero block in the middle", zeroInMiddle, "a block of zeros at byte 1024 in the middle of the archive");
        auto after = Archive({cutInFile});
        // A nonzero byte in the padding after the marker is refused; byte 10239 is the last byte
        // of the 10240-byte archive.
        after.back() = 1;
        add("data after the end", after, "data after the archive's end marker, at byte 10239");
    }
    add("an extended header with no file after it", Archive({test::TarPaxEntry({"path=x.img"})}),
        "an extended header at byte 0 with no file after it");
    {
        // The leading number counts the whole record, digits, space and newline included: "9
        // path=x\n" is nine bytes, while "30 path=y\n" is ten but claims thirty, so it runs past
        // the header's data.
        const std::string record = "9 path=x\n";  // says 9 bytes, has 9; then one that does not add up
        const std::string broken = record + "30 path=y\n";
        add("a pax record that does not add up",
            Archive({test::TarEntry(Fields("./PaxHeaders/x", broken.size(), test::kTarPax), Bytes(broken)),
                     file("x")}),
            "a record of an extended header does not add up at byte 0");
        add("a pax size that is no number",
            Archive({test::TarPaxEntry({"size=12a"}), file("x")}), "the size in an extended header is not a number");
        // Only the header is written; its 70000-byte size alone brings the refusal against the
        // 65536-byte limit.
        add("an oversized extended header",
            Archive({test::TarHeader(Fields("./PaxHeaders/x", 70000, test::kTarPax))}),
            "the extended header at byte 0: 70000 bytes, more than the 65536 it may have");
    }
    {
        std::vector<std::vector<uint8_t>> many;
        // i runs from 0 to 1024, which makes 1025 entries, one past the limit.
        for (int i = 0; i <= 1024; ++i) many.push_back(file("f" + std::to_string(i)));
        add("too many entries", Archive(many), "more than 1024 entries");
    }
    return damages;
}

TEST(DataSetArchive, RefusesEveryDamageWithTheEntryAndTheReason)
{
    // Every damage must be refused with a line that holds its words; an accepted archive yields
    // "(accepted)" and fails the match.
    for (const Damage& damage : Damages()) {
        const std::string said = Refusal(damage.archive);
        EXPECT_NE(said.find(damage.said), std::string::npos) << damage.name << ": said '" << said << "'";
    }
}

TEST(DataSetArchive, RefusesALargerArchiveThanASetMayHaveBeforeReadingIt)
{
    // One byte over the 67108864-byte cap, all zeros: the line must name the size, so the size is
    // checked before any header is.
    const std::vector<uint8_t> huge(kMaxDataSetArchiveBytes + 1, 0);
    EXPECT_NE(Refusal(huge).find("more than the 67108864 a data set's archive may have"), std::string::npos);
}

// Cut anywhere, an archive is refused, or - cut only in the zeros that pad
// its last record - read as whole.
TEST(DataSetArchive, NoCutOfAnArchiveIsTakenForLessOfTheSet)
{
    const DataSetFiles files = test::SmallSetFiles();
    const std::vector<uint8_t> archive = test::TarOfSet(files);
    std::size_t endOfMarker = 0;
    // Every proper prefix is tried, starting from the empty one; the whole archive itself is not
    // among them.
    for (std::size_t cut = 0; cut < archive.size(); ++cut) {
        ArchiveFault fault;
        const auto read = ReadDataSetArchive(std::span(archive.data(), cut), &fault);
        if (read) {
            EXPECT_EQ(*read, files) << "cut at " << cut;
            // Cuts rise, so the first accepted one is the shortest length the reader takes.
            if (endOfMarker == 0) endOfMarker = cut;
        }
    }
    // The first cut that reads is the end of the two zero blocks.
    std::size_t data = 512;
    // The count starts with the folder's own 512-byte header; each file then adds its header and
    // its data rounded up to whole blocks, so a 700-byte file takes 512 + 1024.
    for (const auto& [name, bytes] : files) data += 512 + (bytes.size() + 511) / 512 * 512;
    // The two zero blocks take 1024 bytes; any cut before their end is refused, and any cut inside
    // the padding after them reads the whole set.
    EXPECT_EQ(endOfMarker, data + 1024);
}

// A bit flipped in a header is refused - but in the checksum field's own
// padding, which carries nothing - and one in a file's data reaches the
// checks that follow (the manifest's hashes) as a changed file.
TEST(DataSetArchive, AFlippedBitInAHeaderIsRefused)
{
    const DataSetFiles files = test::SmallSetFiles();
    const std::vector<uint8_t> archive = test::TarOfSet(files);
    // Where the headers are: the folder's, then each file's before its data.
    std::vector<std::size_t> headers{0};
    // Header offsets follow the same sum: the folder's at 0, the first file's at 512, and each
    // later one after the previous file's padded data.
    std::size_t next = 512;
    for (const auto& [name, bytes] : files) {
        headers.push_back(next);
        next += 512 + (bytes.size() + 511) / 512 * 512;
    }
    for (const std::size_t header : headers) {
        for (std::size_t at = header; at < header + 512; ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                std::vector<uint8_t> flipped = archive;
                flipped[at] ^= static_cast<uint8_t>(1 << bit);
                ArchiveFault fault;
                const auto read = ReadDataSetArchive(flipped, &fault);
                // Bytes 148 to 155 of a header hold the checksum field; a flip there may still
                // parse to the same value, and if the archive is read it must give the same set.
                const bool inChecksum = at - header >= 148 && at - header < 156;
                if (inChecksum && read) EXPECT_EQ(*read, files) << "byte " << at << " bit " << bit;
                else EXPECT_FALSE(read.has_value()) << "byte " << at << " bit " << bit;
            }
        }
    }
}

// ---- an archive is checked exactly as its folder ---------------------------

class ArchiveAsFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        auto key = test::NewSigningKey(&error);
        // GTEST_SKIP in SetUp skips the test body, so a machine that cannot make a key skips these
        // tests rather than failing them.
        if (!key) GTEST_SKIP() << "no keys can be made here (" << error << ")";
        key_ = std::move(*key);
        policy_.keys.push_back(key_.trusted);
        // The folder is named after the running test, so each test gets its own folder.
        folder_ = fs::temp_directory_path() /
                  ("kestan-archive-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Errors are dropped, so a folder that was never made does not fail the teardown.
        fs::remove_all(folder_, ignored);
    }

    // The folder's line with the folder's path where the archive's name is.
    std::string FolderLine(const DataSetFiles& files, const TrustPolicy& policy)
    {
        // Cleared first, so files from an earlier case cannot stay behind in the folder.
        fs::remove_all(folder_);
        test::WriteFolder(folder_, files);
        const DataSetDirectoryLoad load = LoadDataSetDirectory(folder_, policy);
        if (load.set) return "(accepted)";
        std::string line = load.error;
        const std::string place = folder_.generic_string();
        // The folder's path leads the line; putting "set.tar" in its place lets the folder line
        // equal the line of the archive loaded under that name.
        if (line.compare(0, place.size(), place) == 0) line = "set.tar" + line.substr(place.size());
        return line;
    }

    test::SigningKey key_;
    TrustPolicy policy_;
    fs::path folder_;
};

TEST_F(ArchiveAsFolderTest, EachTamperingIsRefusedAsInTheFolderWithTheSameLine)
{
    // Signed with the fixture's trusted key; each case below changes one thing from this set.
    const DataSetFiles good = test::Signed(test::SmallSetFiles(), key_);
    std::string error;
    auto other = test::NewSigningKey(&error);
    ASSERT_TRUE(other.has_value()) << error;
    struct Case {
        const char* name;
        DataSetFiles files;
        RefusalCause cause;
    };
    std::vector<Case> cases;
    const auto changed = [&](const char* name, auto change, RefusalCause cause) {
        DataSetFiles files = good;
        change(files);
        cases.push_back({name, std::move(files), cause});
    };
    changed("a bit of an image", [](DataSetFiles& f) { f[test::kSmallSetFirstImage][40] ^= 0x01; },
            RefusalCause::FileDiffers);
    changed("a bit of the catalogue", [](DataSetFiles& f) { f[kCatalogueFile][30] ^= 0x01; },
            RefusalCause::FileDiffers);
    // The signature covers the manifest, so a changed manifest fails on the signature rather than
    // on a file hash.
    changed("a bit of the manifest", [](DataSetFiles& f) { f[kManifestFile][60] ^= 0x01; },
            RefusalCause::BadSignature);
    changed("no signature", [](DataSetFiles& f) { f.erase(kSignatureFile); }, RefusalCause::NoSignature);
    changed("a listed file missing", [](DataSetFiles& f) { f.erase(test::kSmallSetSecondImage); },
            RefusalCause::FileMissing);
    // Signed with a key the policy does not hold, so the signature matches but its signer is not
    // trusted.
    cases.push_back({"signed by another key", test::Signed(test::SmallSetFiles(), *other),
                     RefusalCause::UntrustedSigner});
    {
        // Signed with a manifest that leaves out an image the catalogue uses.
        DataSetFiles files = test::WithManifest(test::SmallSetFiles(), key_.fingerprint);
        std::string manifest(files[kManifestFile].begin(), files[kManifestFile].end());
        // A manifest line ends in a space, the name and a newline, which is how the second image's
        // line is found.
        const std::size_t line = manifest.find(std::string(" ") + test::kSmallSetSecondImage + "\n");
        ASSERT_NE(line, std::string::npos);
        // rfind goes back to the newline before that line; when it is the first line, npos + 1
        // wraps round to 0.
        const std::size_t start = manifest.rfind('\n', line) + 1;
        // Erases from the line's start through the space, the name and the newline, which is where
        // the + 2 comes from.
        manifest.erase(start, line + std::string(test::kSmallSetSecondImage).size() + 2 - start);
        files[kManifestFile] = Bytes(manifest);
        // Signing again keeps the signature good, so the missing listing is the only thing left to
        // refuse.
        auto signature = crypto::SignEcdsaP256Sha256(key_.privatePem, files[kManifestFile], &error);
        ASSERT_TRUE(signature.has_value()) << error;
        files[kSignatureFile] = *signature;
        cases.push_back({"a catalogue file not listed", files, RefusalCause::FileNotListed});
    }
    {
        // Signed as it is, with the End record missing from an image.
        DataSetFiles files = test::SmallSetFiles();
        // Dropping the last two bytes removes the image's End record; the set is signed
        // afterwards, so the hashes and signature hold and only the layout check refuses it.
        files[test::kSmallSetFirstImage].resize(files[test::kSmallSetFirstImage].size() - 2);
        cases.push_back({"the layout broken", test::Signed(files, key_), RefusalCause::SetFault});
    }
    for (const Case& c : cases) {
        // Each case is loaded as an archive, then written out and loaded as a folder; the cause
        // and the whole line must agree.
        const DataSetDirectoryLoad load = LoadDataSetArchive(test::TarOfSet(c.files), "set.tar", policy_);
        ASSERT_EQ(load.set, nullptr) << c.name;
        ASSERT_TRUE(load.refusal.has_value()) << c.name << ": " << load.error;
        EXPECT_EQ(load.refusal->cause, c.cause) << c.name << ": " << load.error;
        EXPECT_EQ(load.error, FolderLine(c.files, policy_)) << c.name;
    }
}

TEST_F(ArchiveAsFolderTest, AGoodArchiveGivesTheFoldersSetAndOrigin)
{
    const DataSetFiles good = test::Signed(test::SmallSetFiles(), key_);
    const DataSetDirectoryLoad load = LoadDataSetArchive(test::TarOfSet(good), "set.tar", policy_);
    ASSERT_NE(load.set, nullptr) << load.error;
    EXPECT_EQ(FolderLine(good, policy_), "(accepted)");
    const DataSetDirectoryLoad folder = LoadDataSetDirectory(folder_, policy_);
    ASSERT_NE(folder.set, nullptr) << folder.error;
    // The archive's set must carry the same digest, signer, name and filled slots as the folder's,
    // and its directory is the name it was loaded under.
    const DataSetProvenance& a = load.set->Provenance();
    const DataSetProvenance& b = folder.set->Provenance();
    EXPECT_TRUE(a.isSigned);
    EXPECT_EQ(a.digest, b.digest);
    EXPECT_EQ(a.signer, b.signer);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(load.set->FilledSlots(), folder.set->FilledSlots());
    EXPECT_EQ(load.set->Directory(), fs::path("set.tar"));
}

TEST(DataSetArchiveLoad, AnArchiveThatCannotBeReadIsNamedWithItsEntry)
{
    const auto archive = Archive({test::TarFileEntry("./set/catalogue.txt", Bytes("x"))});
    // Loaded with no policy given; a fault in reading the tar is not a refusal of the set, so
    // refusal stays empty and only error is filled.
    const DataSetDirectoryLoad load = LoadDataSetArchive(archive, "factory.tar");
    EXPECT_EQ(load.set, nullptr);
    EXPECT_FALSE(load.refusal.has_value());
    // rfind from position 0 checks that the line starts with the archive's name, a slash and the
    // entry as written, "./" included.
    EXPECT_EQ(load.error.rfind("factory.tar/./set/catalogue.txt: in a folder inside the archive", 0), 0u) << load.error;
}

}  // namespace
}  // namespace kestan
