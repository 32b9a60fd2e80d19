/*
 * Reads whole files into byte vectors and replaces a file's contents only when they differ.
 * ReadFileBytes is the lenient reader and gives nothing on any problem. ReadWholeFile adds a byte
 * limit and a stated reason for each refusal. WriteFileIfChanged uses ReadFileBytes to compare,
 * then writes a sibling file and renames it over the target rather than truncating the target in
 * place.
 */
#include "dataset/file_io.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kestan {

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path)
{
    std::error_code error;
    // The error_code overload makes a missing or unreadable path yield false instead of throwing.
    // Directories and other non-regular files are refused the same way.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end sets eof and fail but not bad, so only a real read error discards the
    // bytes.
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, uintmax_t limit,
                                                  std::string* error)
{
    std::error_code failure;
    const auto status = std::filesystem::status(path, failure);
    if (failure) {
        *error = failure.message();
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        *error = "not a regular file";
        return std::nullopt;
    }
    const uintmax_t size = std::filesystem::file_size(path, failure);
    // A file_size failure is not fatal, because the read loop below still enforces the limit.
    if (!failure && size > limit) {
        *error = "larger than " + std::to_string(limit) + " bytes";
        return std::nullopt;
    }
    // Cleared so that a stale errno left by earlier calls is not reported as the reason the open
    // failed.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = errno != 0 ? std::generic_category().message(errno) : std::string("cannot be opened");
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    // Read up to one byte past the limit, so that a file that grew after
    // its size was taken is still caught.
    char buffer[1 << 16];
    // The last read is short, so it fails yet leaves gcount above zero, and the second condition
    // keeps that tail. Example: a 70000-byte file gives reads of 65536 and 4464 bytes, then stops
    // when gcount is 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > limit) {
            *error = "larger than " + std::to_string(limit) + " bytes";
            return std::nullopt;
        }
    }
    if (in.bad()) {
        *error = errno != 0 ? std::generic_category().message(errno) : std::string("cannot be read");
        return std::nullopt;
    }
    return bytes;
}

bool WriteFileIfChanged(const std::filesystem::path& path, const std::string& bytes, std::string* error)
{
    if (const auto old = ReadFileBytes(path)) {
        if (old->size() == bytes.size() && std::equal(old->begin(), old->end(), bytes.begin(),
                                                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); })) {
            return true;
        }
    }
    // The temporary is the target's name plus ".tmp", so "out/manifest" becomes "out/manifest.tmp"
    // in the same folder.
    const auto temporary = std::filesystem::path(path).concat(".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing before the check makes a failed flush show up in the stream's state.
        out.close();
        if (!out) {
            *error = "cannot write " + temporary.string();
            return false;
        }
    }
    std::error_code failure;
    std::filesystem::rename(temporary, path, failure);
    if (failure) {
        *error = "cannot replace " + path.string() + ": " + failure.message();
        return false;
    }
    return true;
}

}  // namespace kestan
