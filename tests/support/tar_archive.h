// Tar archives made byte by byte for the tests of the data-set archive
// reader: sound ones as GNU tar and bsdtar write them, and every kind of
// damage. Headers get a correct checksum unless a test spoils it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dataset/trust.h"

namespace kestan::test {

inline constexpr std::size_t kTarBlock = 512;
inline constexpr char kTarFile = '0';
inline constexpr char kTarFolder = '5';
inline constexpr char kTarPax = 'x';
inline constexpr char kTarGnuLongName = 'L';

enum class TarMagic { Posix, Gnu, None };

struct TarHeaderFields {
    std::string name;
    uint64_t size = 0;
    char type = kTarFile;
    TarMagic magic = TarMagic::Gnu;
    std::string prefix;     // POSIX only
    std::string sizeField;  // when set, written as the size field instead of `size`
};

// One 512-byte header.
std::vector<uint8_t> TarHeader(const TarHeaderFields& fields);
// Writes the checksum of a header changed after it was made.
void TarSeal(std::vector<uint8_t>* header);

// A header and its data, padded to whole blocks.
std::vector<uint8_t> TarEntry(const TarHeaderFields& fields, const std::vector<uint8_t>& data);
std::vector<uint8_t> TarFileEntry(const std::string& name, const std::vector<uint8_t>& data,
                                  TarMagic magic = TarMagic::Gnu);

// A pax extended header ('x') with these "key=value" records.
std::vector<uint8_t> TarPaxEntry(const std::vector<std::string>& records);

// Two blocks of zeros, then zeros up to a whole record of 10240 bytes, as
// GNU tar ends an archive.
std::vector<uint8_t> TarEnd(std::size_t archiveSoFar);

// The set's files as `tar -cf set.tar -C FOLDER .` archives them: the folder
// "./", then "./NAME" for every file, in name order.
std::vector<uint8_t> TarOfSet(const DataSetFiles& files, TarMagic magic = TarMagic::Gnu);

void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& bytes);

}  // namespace kestan::test
