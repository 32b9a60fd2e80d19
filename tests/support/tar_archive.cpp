/*
 * Builds tar archives byte by byte. TarHeader fills a 512-byte header and seals it with TarSeal,
 * TarEntry appends data padded to whole blocks, TarPaxEntry wraps pax records in an 'x' entry, and
 * TarEnd closes an archive. TarOfSet strings these together into a whole data set. A test that
 * edits a header after building it must call TarSeal again to get a correct checksum.
 */
#include "support/tar_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kestan::test {
namespace {

// Twenty blocks of 512 bytes.
constexpr std::size_t kRecord = 10240;
constexpr std::size_t kChecksumAt = 148;
constexpr std::size_t kChecksumWidth = 8;

void Put(std::vector<uint8_t>* block, std::size_t at, const std::string& text, std::size_t width)
{
    // Copies at most `width` bytes and adds no terminator. Shorter text is followed by zeros from
    // the zeroed block, text of exactly `width` fills the field, and longer text is cut.
    std::memcpy(block->data() + at, text.data(), std::min(text.size(), width));
}

std::string Octal(uint64_t value, std::size_t digits)
{
    char text[32];
    // Zero-padded octal, so Octal(0, 7) gives "0000000". A value needing more digits prints them
    // all, and Put then cuts the text to its field.
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(digits), static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& bytes)
{
    to->insert(to->end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> TarHeader(const TarHeaderFields& fields)
{
    std::vector<uint8_t> block(kTarBlock, 0);
    Put(&block, 0, fields.name, 100);
    Put(&block, 100, Octal(0644, 7), 8);   // mode
    Put(&block, 108, Octal(0, 7), 8);      // uid
    Put(&block, 116, Octal(0, 7), 8);      // gid
    // `sizeField` lets a test write a malformed size verbatim in place of the octal one.
    Put(&block, 124, fields.sizeField.empty() ? Octal(fields.size, 11) : fields.sizeField, 12);
    Put(&block, 136, Octal(1750000000, 11), 12);  // mtime
    block[156] = static_cast<uint8_t>(fields.type);
    switch (fields.magic) {
    case TarMagic::Posix:
        // The explicit length of 8 keeps the embedded NUL between "ustar" and "00".
        Put(&block, 257, std::string("ustar\0" "00", 8), 8);
        Put(&block, 345, fields.prefix, 155);
        break;
    case TarMagic::Gnu: Put(&block, 257, std::string("ustar  \0", 8), 8); break;
    case TarMagic::None: break;
    }
    Put(&block, 265, "root", 32);
    Put(&block, 297, "root", 32);
    TarSeal(&block);
    return block;
}

void TarSeal(std::vector<uint8_t>* header)
{
    // As the tar format requires, the checksum is summed with its own field as eight spaces, then
    // stored as six octal digits, a NUL and a space.
    std::fill(header->begin() + kChecksumAt, header->begin() + kChecksumAt + kChecksumWidth, uint8_t{' '});
    unsigned sum = 0;
    // The largest possible sum, 512 × 255 = 130560, stays below 8^6 = 262144, so six octal digits
    // always suffice.
    for (const uint8_t byte : *header) sum += byte;
    Put(header, kChecksumAt, Octal(sum, 6), 6);
    (*header)[kChecksumAt + 6] = 0;
    (*header)[kChecksumAt + 7] = ' ';
}

std::vector<uint8_t> TarEntry(const TarHeaderFields& fields, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> entry = TarHeader(fields);
    Append(&entry, data);
    // Pads to the next multiple of 512: 700 bytes of data get 324 zeros, and 512 bytes get none.
    entry.resize(entry.size() + (kTarBlock - data.size() % kTarBlock) % kTarBlock, 0);
    return entry;
}

std::vector<uint8_t> TarFileEntry(const std::string& name, const std::vector<uint8_t>& data, TarMagic magic)
{
    TarHeaderFields fields;
    fields.name = name;
    fields.size = data.size();
    fields.magic = magic;
    return TarEntry(fields, data);
}

std::vector<uint8_t> TarPaxEntry(const std::vector<std::string>& records)
{
    std::string text;
    for (const std::string& record : records) {
        // "LENGTH record\n", LENGTH counting its own digits.
        std::size_t length = record.size() + 2;
        length += std::to_string(length).size();
        if (std::to_string(length).size() + record.size() + 2 != length) ++length;
        text += std::to_string(length) + " " + record + "\n";
    }
    TarHeaderFields fields;
    fields.name = "./PaxHeaders/entry";
    fields.type = kTarPax;
    fields.size = text.size();
    fields.magic = TarMagic::Posix;
    return TarEntry(fields, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> TarEnd(std::size_t archiveSoFar)
{
    // After 1536 bytes, the two end blocks reach 2560, and 7680 more zeros fill the record to
    // 10240.
    std::size_t size = 2 * kTarBlock;
    const std::size_t total = archiveSoFar + size;
    size += (kRecord - total % kRecord) % kRecord;
    return std::vector<uint8_t>(size, 0);
}

std::vector<uint8_t> TarOfSet(const DataSetFiles& files, TarMagic magic)
{
    std::vector<uint8_t> archive;
    TarHeaderFields folder;
    // The "./" folder entry comes first, as `tar -C FOLDER .` writes it.
    folder.name = "./";
    folder.type = kTarFolder;
    folder.magic = magic;
    Append(&archive, TarHeader(folder));
    for (const auto& [name, bytes] : files) Append(&archive, TarFileEntry("./" + name, bytes, magic));
    Append(&archive, TarEnd(archive.size()));
    return archive;
}

}  // namespace kestan::test
