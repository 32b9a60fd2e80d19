/*
 * Reads and writes the line-based text that lists a data set's name, version, creation time,
 * optional signer and files. ParseManifest first checks the whole text: its size, that it has no
 * CR, and that it ends in LF. It then pulls lines one at a time through a Reader that counts them,
 * so every refusal carries the line it concerns. The Is... predicates check single values and are
 * exported through the header. FormatManifest emits the lines in the same order ParseManifest
 * expects.
 */
#include "dataset/manifest.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace kestan {
namespace {

constexpr std::string_view kNameKey = "name";
constexpr std::string_view kVersionKey = "version";
constexpr std::string_view kCreatedKey = "created";
constexpr std::string_view kSignerKey = "signer";
constexpr std::string_view kFileKey = "file";
constexpr std::size_t kSha256HexDigits = 64;
constexpr std::string_view kTimeShape = "0000-00-00T00:00:00Z";  // '0' stands for a digit
constexpr std::size_t kMaxSizeDigits = 15;  // a petabyte: no data-set file comes near

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only called on spans already checked to be digits, so for example "07" gives 7.
int Number(std::string_view text)
{
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// Splits "KEY VALUE" at the first blank; false when the line is not "key ...".
bool Keyed(std::string_view line, std::string_view key, std::string_view* value)
{
    // The key must be followed by a blank, so "names x" does not match key "name". "name " matches
    // with an empty value, which the validators then refuse.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
    *value = line.substr(key.size() + 1);
    return true;
}

std::optional<uint64_t> ParseSize(std::string_view text)
{
    // At most 15 digits are allowed, so the value fits in uint64_t and from_chars below cannot
    // overflow. Its result therefore goes unchecked.
    if (text.empty() || text.size() > kMaxSizeDigits || !std::all_of(text.begin(), text.end(), IsDigit)) {
        return std::nullopt;
    }
    // "0" is accepted but "007" is not, so each size has one spelling.
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The next line without its LF; false at the end.
    bool Next(std::string_view* line)
    {
        // ParseManifest only passes text ending in LF, so find always meets an LF and at_ lands on
        // the next line's start. at_ reaching the size means every line has been read.
        if (at_ >= text_.size()) return false;
        const std::size_t end = text_.find('\n', at_);
        *line = text_.substr(at_, end - at_);
        at_ = end + 1;
        // After each Next, number_ is the 1-based number of the line just returned.
        ++number_;
        return true;
    }
    int Number() const { return number_; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    int number_ = 0;
};

}  // namespace

// A linear scan. The returned pointer points into files and stays valid only until that vector
// changes.
const ManifestFile* Manifest::Find(std::string_view file) const
{
    for (const auto& entry : files) {
        if (entry.name == file) return &entry;
    }
    return nullptr;
}

std::string ManifestFault::Text() const { return line > 0 ? "line " + std::to_string(line) + ": " + what : what; }

bool IsManifestValue(std::string_view value)
{
    if (value.empty() || value.size() > kMaxManifestValueLength) return false;
    if (value.front() == ' ' || value.back() == ' ') return false;
    // Only 0x20 to 0x7E pass, so tabs, control bytes and non-ASCII bytes are refused.
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool IsManifestTime(std::string_view value)
{
    if (value.size() != kTimeShape.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The shape is checked first: each '0' in kTimeShape must face a digit and every other
        // character must match exactly, so the substrings below are all digits. Example:
        // "2025-06-01T12:00:00Z" gives month 6, day 1 and hour 12, and the year may be any four
        // digits.
        if (kTimeShape[i] == '0' ? !IsDigit(value[i]) : value[i] != kTimeShape[i]) return false;
    }
    const int month = Number(value.substr(5, 2));
    const int day = Number(value.substr(8, 2));
    const int hour = Number(value.substr(11, 2));
    const int minute = Number(value.substr(14, 2));
    const int second = Number(value.substr(17, 2));
    // 60 seconds: a leap second.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second <= 60;
}

bool IsManifestFileName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxManifestFileName || name == "." || name == "..") return false;
    if (name == kManifestFile || name == kSignatureFile) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes at or below 0x20 cover the blank and the control characters. Bytes 0x80 and above
        // are not refused.
        return u <= 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':';
    });
}

bool IsSha256Hex(std::string_view text)
{
    // Only lower-case letters pass, so each hash has a single accepted spelling.
    return text.size() == kSha256HexDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); });
}

std::optional<Manifest> ParseManifest(std::string_view text, ManifestFault* fault)
{
    // The lambda's deduced return type is std::nullopt_t, which converts to ParseManifest's
    // std::optional<Manifest> at each return.
    auto refuse = [&](int line, std::string what) {
        *fault = {line, std::move(what)};
        return std::nullopt;
    };
    // These whole-text checks run before any line is read, which gives Reader the final LF it
    // depends on.
    if (text.size() > kMaxManifestBytes) {
        return refuse(0, "larger than " + std::to_string(kMaxManifestBytes) + " bytes: not a manifest");
    }
    if (text.empty()) return refuse(0, "empty");
    if (const std::size_t cr = text.find('\r'); cr != std::string_view::npos) {
        const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cr), '\n'));
        return refuse(line, "a carriage return: the manifest's lines end with LF alone");
    }
    if (text.back() != '\n') return refuse(0, "the last line does not end with LF: the manifest may be cut short");

    Reader reader(text);
    std::string_view line;
    // The text is known to be non-empty, so this first Next always yields a line.
    reader.Next(&line);
    std::string_view value;
    const std::string formatLine = std::string(kManifestFormatWord) + " " + std::to_string(kManifestFormatVersion);
    if (line != formatLine) {
        // A first line with the format word but another version gets its own message naming the
        // version found.
        if (Keyed(line, kManifestFormatWord, &value)) {
            return refuse(1, "format " + std::string(value) + ", which this program does not read (it reads " +
                                 std::to_string(kManifestFormatVersion) + ")");
        }
        return refuse(1, "not a data-set manifest: the first line is not '" + formatLine + "'");
    }

    Manifest manifest;
    struct Header {
        std::string_view key;
        std::string* value;
        bool (*valid)(std::string_view);
        const char* rule;
    };
    // The three required lines, in the order they must appear. Each entry pairs a key with the
    // field it fills, the check its value must pass and the rule quoted in a refusal.
    const Header headers[] = {
        {kNameKey, &manifest.name, IsManifestValue, "1 to 128 printable ASCII characters, no blank at either end"},
        {kVersionKey, &manifest.version, IsManifestValue,
         "1 to 128 printable ASCII characters, no blank at either end"},
        {kCreatedKey, &manifest.created, IsManifestTime, "a UTC time as YYYY-MM-DDTHH:MM:SSZ"},
    };
    for (const Header& header : headers) {
        if (!reader.Next(&line) || !Keyed(line, header.key, &value)) {
            return refuse(reader.Number(), "expected '" + std::string(header.key) + " ...'");
        }
        if (!header.valid(value)) {
            return refuse(reader.Number(), "the " + std::string(header.key) + " must be " + header.rule);
        }
        header.value->assign(value);
    }

    std::set<std::string, std::less<>> names;
    while (reader.Next(&line)) {
        const int number = reader.Number();
        // A signer line is accepted only before any file line and only once. A second signer, or
        // one after a file, falls through to the file-line error.
        if (manifest.files.empty() && manifest.signer.empty() && Keyed(line, kSignerKey, &value)) {
            if (!IsSha256Hex(value)) {
                return refuse(number, "the signer must be a key fingerprint: 64 lower-case hexadecimal digits");
            }
            manifest.signer.assign(value);
            continue;
        }
        if (!Keyed(line, kFileKey, &value)) {
            return refuse(number, line.empty() ? std::string("an empty line")
                                               : "expected 'file SHA256 SIZE NAME'" +
                                                     std::string(manifest.files.empty() ? " or 'signer ...'" : ""));
        }
        // The value is split at its first two blanks into hash, size and name, with the name
        // taking the rest of the line. A name that holds a blank is then refused by
        // IsManifestFileName.
        const std::size_t hashEnd = value.find(' ');
        const std::size_t sizeEnd = hashEnd == std::string_view::npos ? hashEnd : value.find(' ', hashEnd + 1);
        if (sizeEnd == std::string_view::npos) return refuse(number, "expected 'file SHA256 SIZE NAME'");
        ManifestFile file;
        const std::string_view hash = value.substr(0, hashEnd);
        const std::string_view size = value.substr(hashEnd + 1, sizeEnd - hashEnd - 1);
        const std::string_view name = value.substr(sizeEnd + 1);
        if (!IsSha256Hex(hash)) return refuse(number, "the SHA-256 must be 64 lower-case hexadecimal digits");
        const auto parsedSize = ParseSize(size);
        if (!parsedSize) return refuse(number, "the size must be a decimal number of bytes");
        if (!IsManifestFileName(name)) {
            return refuse(number, "'" + std::string(name) +
                                      "' is not a plain file name (no blank, control character, '/', '\\' or ':'; "
                                      "not the manifest or its signature)");
        }
        // insert returns false for a name already seen, which catches duplicates anywhere in the
        // list.
        if (!names.insert(std::string(name)).second) {
            return refuse(number, "'" + std::string(name) + "' is listed twice");
        }
        file.sha256.assign(hash);
        file.size = *parsedSize;
        file.name.assign(name);
        file.line = number;
        manifest.files.push_back(std::move(file));
    }
    if (manifest.files.empty()) return refuse(reader.Number() + 1, "expected 'file SHA256 SIZE NAME': no file listed");
    return manifest;
}

std::string FormatManifest(const Manifest& manifest)
{
    std::string text = std::string(kManifestFormatWord) + " " + std::to_string(kManifestFormatVersion) + "\n";
    text += std::string(kNameKey) + " " + manifest.name + "\n";
    text += std::string(kVersionKey) + " " + manifest.version + "\n";
    text += std::string(kCreatedKey) + " " + manifest.created + "\n";
    // An empty signer writes no line, matching the signer line being optional in ParseManifest.
    if (!manifest.signer.empty()) text += std::string(kSignerKey) + " " + manifest.signer + "\n";
    // When every field passes its Is... check, the names are unique and at least one file is
    // listed, ParseManifest reads this text back to the same values.
    for (const auto& file : manifest.files) {
        text += std::string(kFileKey) + " " + file.sha256 + " " + std::to_string(file.size) + " " + file.name + "\n";
    }
    return text;
}

}  // namespace kestan
