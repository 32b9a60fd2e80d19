// Whole-file reading and writing for the data-set tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestan {

// The bytes of a regular file, or nothing when there is no such file or it
// cannot be read.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path);

// The bytes of a regular file, at most `limit` of them; otherwise nothing and,
// in `error`, why: "No such file or directory", "not a regular file", "larger
// than N bytes", or the system's reason.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, uintmax_t limit,
                                                  std::string* error);

// Writes the file unless it already holds exactly these bytes, so that an
// unchanged output keeps its time stamp and the build does not redo the work
// that depends on it. Returns false, with a message in `error`, on failure.
bool WriteFileIfChanged(const std::filesystem::path& path, const std::string& bytes, std::string* error);

}  // namespace kestan
