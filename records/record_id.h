// The identity of a device record: its id, a random UUID (version 4) that
// makes the record unique wherever it is stored, so that a record sent twice
// (after a crash, from a copy of the journal) is kept once; and the
// station's default name.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestan::records {

using UuidBytes = std::array<std::byte, 16>;

// A new random UUID (RFC 9562 version 4) in its canonical text form, lower
// case: "xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx". Empty, with the system's
// reason, when the system's random source cannot be read.
std::string NewRecordId(std::string* error);

// The bytes marked as a version `version` UUID of the RFC 4122 variant.
UuidBytes StampUuid(UuidBytes bytes, unsigned version);
std::string UuidText(const UuidBytes& bytes);
// The canonical text of `text` (lower case) when it is a UUID written as
// 8-4-4-4-12 hexadecimal digits in either case; nullopt otherwise.
std::optional<std::string> CanonicalUuid(std::string_view text);

// The name a station gives its records when none is set: the host name.
// Empty, with the reason, when the system cannot tell it.
std::string DefaultStationName(std::string* error);

}  // namespace kestan::records
