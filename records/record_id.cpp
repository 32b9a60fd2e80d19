/*
 * Builds and checks UUID text for record ids. StampUuid sets the version and variant bits on raw
 * bytes, and UuidText renders them as lower-case 8-4-4-4-12 text. NewRecordId feeds them random
 * bytes from the system, and CanonicalUuid normalises ids read back from text. When a system
 * source fails, the result is an empty string with the reason in *error.
 */
#include "records/record_id.h"

#include <span>

#include "records/system_identity.h"

namespace kestan::records {
namespace {

constexpr std::size_t kVersionByte = 6;
constexpr std::size_t kVariantByte = 8;
constexpr unsigned kVersionShift = 4;
constexpr unsigned kLowNibble = 0x0F;
constexpr unsigned kVariantMask = 0x3F;  // the low six bits stay random
constexpr unsigned kVariantBits = 0x80;  // 10xxxxxx: RFC 4122's variant

// Where the dashes stand in the 36-character text.
constexpr std::size_t kTextLength = 36;
constexpr std::size_t kDashes[] = {8, 13, 18, 23};
constexpr char kDigits[] = "0123456789abcdef";

bool IsDash(std::size_t at)
{
    for (const std::size_t dash : kDashes) {
        if (dash == at) return true;
    }
    return false;
}

}  // namespace

UuidBytes StampUuid(UuidBytes bytes, unsigned version)
{
    const auto byte = [](unsigned value) { return static_cast<std::byte>(value); };
    const auto value = [](std::byte b) { return std::to_integer<unsigned>(b); };
    // Byte 6's high nibble becomes the version and byte 8's top two bits become 10. So 0xA7 at
    // byte 6, stamped as version 4, gives 0x47, and 0xFF at byte 8 gives 0xBF.
    bytes[kVersionByte] = byte((version << kVersionShift) | (value(bytes[kVersionByte]) & kLowNibble));
    bytes[kVariantByte] = byte(kVariantBits | (value(bytes[kVariantByte]) & kVariantMask));
    return bytes;
}

std::string UuidText(const UuidBytes& bytes)
{
    std::string text;
    text.reserve(kTextLength);
    for (const std::byte b : bytes) {
        // Dash positions are counted in the output, dashes included. After four bytes the text is
        // 8 characters long, so a dash goes in before the fifth byte; 16 bytes give 32 digits and
        // 4 dashes, 36 characters in all.
        if (IsDash(text.size())) text.push_back('-');
        const unsigned v = std::to_integer<unsigned>(b);
        text.push_back(kDigits[v >> kVersionShift]);
        text.push_back(kDigits[v & kLowNibble]);
    }
    return text;
}

std::optional<std::string> CanonicalUuid(std::string_view text)
{
    if (text.size() != kTextLength) return std::nullopt;
    std::string canonical(text);
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        char& c = canonical[i];
        if (IsDash(i)) {
            if (c != '-') return std::nullopt;
        } else if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return canonical;
}

std::string NewRecordId(std::string* error)
{
    constexpr unsigned kRandomVersion = 4;
    UuidBytes bytes{};
    std::string reason;
    if (!FillFromSystemRandom(std::span<std::byte>(bytes), &reason)) {
        *error = "record id: the system's random source: " + reason;
        return {};
    }
    return UuidText(StampUuid(bytes, kRandomVersion));
}

std::string DefaultStationName(std::string* error)
{
    std::string name;
    std::string reason;
    // An empty host name counts as a failure too.
    if (!SystemHostName(&name, &reason) || name.empty()) {
        *error = "station name: the host name: " + (reason.empty() ? std::string("the system gave none") : reason);
        return {};
    }
    return name;
}

}  // namespace kestan::records
