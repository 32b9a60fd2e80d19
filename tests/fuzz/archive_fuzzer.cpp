// The data-set archive reader, and the load of the set it holds, on
// arbitrary bytes: a tar archive as hostile as can be.
//
// Input: the archive itself.
//
// Whatever it holds, the reader stays inside the bytes given (the
// sanitizers watch) and either refuses with a reason and an entry name that
// is safe to show, or gives only what a folder of plain files can hold:
// plain names, each file within the size a set's file may have, no more
// bytes than the archive has. An archive it reads is written again by an
// independent, plain ustar writer and read back to the same files. The set's
// load on top (no key trusted) never fails without a one-line reason that
// names the archive.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dataset_archive.h"
#include "tests/fuzz/fuzz_check.h"

namespace kestan::fuzz {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kUstarName = 100;
constexpr const char* kShownName = "fuzz.tar";

bool PlainName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool SafeToShow(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) return false;
    }
    return true;
}

// A plain POSIX ustar archive of the files, written here without the
// reader's code; nothing when a name does not fit a ustar name field.
std::optional<std::vector<uint8_t>> Rewrite(const DataSetFiles& files)
{
    std::vector<uint8_t> out;
    for (const auto& [name, bytes] : files) {
        if (name.size() >= kUstarName) return std::nullopt;
        std::vector<uint8_t> header(kBlock, 0);
        std::copy(name.begin(), name.end(), header.begin());
        char field[16];
        std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(bytes.size()));
        std::copy(field, field + 11, header.begin() + 124);
        header[156] = '0';
        const std::string_view magic("ustar\0" "00", 8);
        std::copy(magic.begin(), magic.end(), header.begin() + 257);
        std::fill(header.begin() + 148, header.begin() + 156, uint8_t{' '});
        unsigned sum = 0;
        for (const uint8_t b : header) sum += b;
        std::snprintf(field, sizeof field, "%06o", sum);
        std::copy(field, field + 7, header.begin() + 148);  // six digits and the NUL
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.resize(out.size() + (kBlock - bytes.size() % kBlock) % kBlock, 0);
    }
    out.resize(out.size() + 2 * kBlock, 0);
    return out;
}

}  // namespace
}  // namespace kestan::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace kestan;
    using namespace kestan::fuzz;
    const std::span<const uint8_t> archive(data, size);
    ArchiveFault fault;
    const auto files = ReadDataSetArchive(archive, &fault);
    if (!files) {
        FUZZ_CHECK(!fault.what.empty(), "a refusal without a reason");
        FUZZ_CHECK(SafeToShow(fault.entry), "an entry shown with unsafe bytes: %s", fault.entry.c_str());
        const DataSetDirectoryLoad load = LoadDataSetArchive(archive, kShownName);
        FUZZ_CHECK(load.set == nullptr && load.error.rfind(kShownName, 0) == 0, "the load says: %s",
                   load.error.c_str());
        return 0;
    }
    FUZZ_CHECK(files->size() <= kMaxArchiveEntries, "%zu files", files->size());
    std::size_t total = 0;
    for (const auto& [name, bytes] : *files) {
        FUZZ_CHECK(PlainName(name), "a file named '%s' was taken", name.c_str());
        FUZZ_CHECK(bytes.size() <= kMaxDataSetFileBytes, "%s: %zu bytes", name.c_str(), bytes.size());
        total += bytes.size();
    }
    FUZZ_CHECK(total <= size, "%zu bytes of files from an archive of %zu", total, size);

    if (const auto rewritten = Rewrite(*files)) {
        ArchiveFault again;
        const auto read = ReadDataSetArchive(*rewritten, &again);
        FUZZ_CHECK(read.has_value(), "the rewritten archive is refused: %s", again.what.c_str());
        FUZZ_CHECK(*read == *files, "the rewritten archive holds other files");
    }
    const DataSetDirectoryLoad load = LoadDataSetArchive(archive, kShownName);
    FUZZ_CHECK(load.set != nullptr || load.error.rfind(kShownName, 0) == 0, "the load says: %s", load.error.c_str());
    return 0;
}
