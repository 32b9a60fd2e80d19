/*
 * Reads the journal through one ifstream opened by OpenAt. The size taken at opening bounds every
 * later read, so lines appended after it wait for the next OpenAt. Holds, ReadLines and
 * CountLineEnds each clear the stream state and seek first, so after OpenAt they may be called in
 * any order. The file is read in 64 KiB chunks and split on '\n'; a last run of bytes without one
 * is never returned as a line.
 */
#include "records/journal_file.h"

#include <cerrno>
#include <cstring>

#include "records/digests.h"
#include "records/record_row.h"

namespace kestan::records {
namespace {

constexpr std::size_t kChunkBytes = 1u << 16;
constexpr char kLineEnd = '\n';

}  // namespace

JournalFile::Open JournalFile::OpenAt(const std::filesystem::path& path, std::string* error)
{
    // Assigning a fresh stream closes any file opened by an earlier call.
    in_ = std::ifstream();
    std::error_code failure;
    const bool exists = std::filesystem::exists(path, failure);
    // When exists itself fails, the open is still tried, so that its errno can give the reason.
    if (!failure && !exists) return Open::Missing;
    errno = 0;
    in_.open(path, std::ios::binary);
    if (!in_) {
        *error = path.string() + ": " + (errno != 0 ? std::strerror(errno) : "cannot be opened");
        return Open::Failed;
    }
    // The size now: lines appended later are read on the next pass.
    in_.seekg(0, std::ios::end);
    size_ = static_cast<uint64_t>(in_.tellg());
    return Open::Opened;
}

bool JournalFile::Holds(const ForwardPosition& position)
{
    // Offset 0 means nothing is confirmed, and any file holds that.
    if (position.offset == 0) return true;
    // A tail of length 0, or longer than the offset, cannot be a line ending there, and a file
    // shorter than the offset cannot hold it.
    if (position.offset > size_ || position.tailLength == 0 || position.tailLength > position.offset) return false;
    // The byte before the last line is a line end, unless it is the first
    // line; the line itself ends in one and has the digest.
    const uint64_t start = position.offset - position.tailLength;
    in_.clear();
    char before = kLineEnd;
    if (start > 0) {
        in_.seekg(static_cast<std::streamoff>(start - 1));
        if (!in_.get(before) || before != kLineEnd) return false;
    } else {
        in_.seekg(0);
    }
    Sha256Stream digest;
    std::string chunk(kChunkBytes, '\0');
    uint64_t left = position.tailLength;
    char last = '\0';
    while (left > 0) {
        const auto want = static_cast<std::streamsize>(std::min<uint64_t>(kChunkBytes, left));
        if (!in_.read(chunk.data(), want)) return false;
        digest.Add(std::string_view(chunk.data(), static_cast<std::size_t>(want)));
        last = chunk[static_cast<std::size_t>(want) - 1];
        left -= static_cast<uint64_t>(want);
    }
    return last == kLineEnd && digest.FinishHex() == position.tailSha256;
}

std::vector<JournalLine> JournalFile::ReadLines(const ForwardPosition& from, std::size_t most, bool* torn)
{
    std::vector<JournalLine> lines;
    *torn = false;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(from.offset));
    ForwardPosition at = from;
    JournalLine current;
    uint64_t currentLength = 0;  // with the line end, however long
    std::string kept;            // the line's bytes while it fits
    Sha256Stream digest;         // of all its bytes
    std::string chunk(kChunkBytes, '\0');
    uint64_t offset = from.offset;
    while (lines.size() < most && offset < size_) {
        const auto want = static_cast<std::streamsize>(std::min<uint64_t>(kChunkBytes, size_ - offset));
        in_.read(chunk.data(), want);
        const auto got = static_cast<std::size_t>(in_.gcount());
        if (got == 0) break;
        std::size_t used = 0;
        while (used < got && lines.size() < most) {
            const char* begin = chunk.data() + used;
            const void* found = std::memchr(begin, kLineEnd, got - used);
            // take includes the line end when one is found; otherwise it is the rest of the chunk,
            // and the line carries on into the next chunk.
            const std::size_t take = found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) + 1
                                           : got - used;
            currentLength += take;
            digest.Add(std::string_view(begin, take));
            if (!current.overlong) {
                kept.append(begin, take);
                // kept includes the line end, hence the +1: a line of exactly kMaxRecordLineBytes
                // bytes plus '\n' is kept whole, and one byte more marks it overlong and stops the
                // keeping, while currentLength and the digest still cover the whole line.
                if (kept.size() > kMaxRecordLineBytes + 1) current.overlong = true;
            }
            used += take;
            if (!found) break;
            // A whole line: its digest guards the position after it.
            at.offset += currentLength;
            at.line += 1;
            at.tailLength = currentLength;
            at.tailSha256 = digest.FinishHex();
            // The text is the line without its line end, or the first kMaxRecordLineBytes bytes of
            // an overlong line; a trailing '\r' is dropped as well, so CRLF lines read like LF
            // ones.
            current.text.assign(kept, 0, current.overlong ? kMaxRecordLineBytes : kept.size() - 1);
            if (!current.text.empty() && current.text.back() == '\r') current.text.pop_back();
            current.after = at;
            lines.push_back(std::move(current));
            current = JournalLine();
            kept.clear();
            currentLength = 0;
        }
        offset += used;
        // used < got only when `most` lines were taken in the middle of a chunk. The stream is
        // then past `offset`, which is harmless because every call seeks first.
        if (used < got) break;  // the batch is full
    }
    // Bytes after the last whole line, read or not, are a line still coming
    // unless the batch stopped first.
    *torn = lines.size() < most && at.offset < size_;
    return lines;
}

uint64_t JournalFile::CountLineEnds(uint64_t offset, uint64_t* afterLast)
{
    uint64_t count = 0;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    std::string chunk(kChunkBytes, '\0');
    while (offset < size_) {
        const auto want = static_cast<std::streamsize>(std::min<uint64_t>(kChunkBytes, size_ - offset));
        in_.read(chunk.data(), want);
        const auto got = static_cast<std::size_t>(in_.gcount());
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] != kLineEnd) continue;
            ++count;
            *afterLast = offset + i + 1;
        }
        offset += got;
    }
    return count;
}

}  // namespace kestan::records
