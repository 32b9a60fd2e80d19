/*
 * Keeps how far a journal has been forwarded in a small text file, whose path is the journal's
 * with kPositionSuffix added. PositionText writes a header and four "key value" lines, and
 * ReadPositionText parses them back in exactly that order and checks that they agree. A position
 * is either the start, with all numbers zero and no digest, or past it, with the offset, the line
 * count and the last confirmed line's length and SHA-256 all set. LoadPosition reads at most 4096
 * bytes, and SavePosition hands the text to ReplaceFileDurably.
 */
#include "records/forward_position.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "os/linux/durable_file.h"

namespace kestan::records {
namespace {

constexpr std::string_view kHeader = "kestan-forwarded 1";
constexpr std::size_t kSha256HexDigits = 64;
// The keys in the order they are written, one "key value" a line.
constexpr std::string_view kOffsetKey = "offset";
constexpr std::string_view kLineKey = "line";
constexpr std::string_view kTailLengthKey = "tail-length";
constexpr std::string_view kTailKey = "tail-sha256";
// A position file is a few lines; anything much longer is not one.
constexpr std::streamsize kMostPositionBytes = 4096;

bool Number(std::string_view text, uint64_t* value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // The whole text must be digits: "", "12x", "-1", " 5" and values above uint64_t's range all
    // fail.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool IsHexDigest(std::string_view text)
{
    if (text.size() != kSha256HexDigits) return false;
    for (const char c : text) {
        // Only lower case is accepted, the form Sha256Hex writes.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The next line of `text` from `at`, without its end.
std::string_view NextLine(std::string_view text, std::size_t* at)
{
    const std::size_t end = text.find('\n', *at);
    // A last line without '\n' is still returned whole, and `at` moves to the end, so any later
    // call gets an empty line.
    const std::string_view line = text.substr(*at, end == std::string_view::npos ? end : end - *at);
    *at = end == std::string_view::npos ? text.size() : end + 1;
    return line;
}

bool Field(std::string_view text, std::size_t* at, std::string_view key, std::string_view* value)
{
    const std::string_view line = NextLine(text, at);
    // The key must be followed by a space and at least one more character: "offset" alone or
    // "offsets 5" is refused.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
    *value = line.substr(key.size() + 1);
    return true;
}

}  // namespace

std::filesystem::path PositionPathFor(const std::filesystem::path& journal)
{
    std::filesystem::path path = journal;
    path += kPositionSuffix;
    return path;
}

std::string PositionText(const ForwardPosition& position)
{
    std::ostringstream text;
    // An empty digest is written as "-", so its line still has a value for Field to read.
    text << kHeader << '\n'
         << kOffsetKey << ' ' << position.offset << '\n'
         << kLineKey << ' ' << position.line << '\n'
         << kTailLengthKey << ' ' << position.tailLength << '\n'
         << kTailKey << ' ' << (position.tailSha256.empty() ? "-" : position.tailSha256) << '\n';
    return text.str();
}

bool ReadPositionText(std::string_view text, ForwardPosition* position, std::string* problem)
{
    std::size_t at = 0;
    if (NextLine(text, &at) != kHeader) {
        *problem = "not a forwarding position (its first line is not \"" + std::string(kHeader) + "\")";
        return false;
    }
    ForwardPosition read;
    std::string_view offset, line, tailLength, tail;
    // Fields are read strictly in the written order; a file with its keys reordered is refused.
    if (!Field(text, &at, kOffsetKey, &offset) || !Number(offset, &read.offset) ||
        !Field(text, &at, kLineKey, &line) || !Number(line, &read.line) ||
        !Field(text, &at, kTailLengthKey, &tailLength) || !Number(tailLength, &read.tailLength) ||
        !Field(text, &at, kTailKey, &tail)) {
        *problem = "a line is missing or not a number";
        return false;
    }
    if (tail != "-") {
        if (!IsHexDigest(tail)) {
            *problem = "the last line's digest is not a SHA-256";
            return false;
        }
        read.tailSha256 = tail;
    }
    // At the start nothing is confirmed; past it, the last line is known.
    const bool atStart = read.offset == 0 && read.line == 0 && read.tailLength == 0 && read.tailSha256.empty();
    const bool past = read.offset > 0 && read.line > 0 && read.tailLength > 0 && read.tailLength <= read.offset &&
                      !read.tailSha256.empty();
    if (!atStart && !past) {
        *problem = "its offset, line and last line do not agree";
        return false;
    }
    *position = read;
    return true;
}

PositionLoad LoadPosition(const std::filesystem::path& path, ForwardPosition* position, std::string* error)
{
    std::error_code missing;
    // Only a clear "does not exist" counts as Missing; if the check itself fails, the open below
    // reports the file as Unreadable.
    if (!std::filesystem::exists(path, missing) && !missing) return PositionLoad::Missing;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path.string() + ": cannot be opened";
        return PositionLoad::Unreadable;
    }
    // A longer file is judged on its first 4096 bytes only.
    std::string text(static_cast<std::size_t>(kMostPositionBytes), '\0');
    in.read(text.data(), kMostPositionBytes);
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::string problem;
    // `*position` is changed only on success, since ReadPositionText assigns it last.
    if (!ReadPositionText(text, position, &problem)) {
        *error = path.string() + ": " + problem;
        return PositionLoad::Unreadable;
    }
    return PositionLoad::Read;
}

bool SavePosition(const std::filesystem::path& path, const ForwardPosition& position, std::string* error)
{
    return os::ReplaceFileDurably(path, PositionText(position), error);
}

}  // namespace kestan::records
