// Record ids: random version 4 UUIDs from the system's source (getrandom,
// BCryptGenRandom), their text, and the station's default name; on both
// systems.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "records/record_id.h"

namespace kestan::records {
namespace {

// Draws 1000 ids. Each must come back unchanged from CanonicalUuid, so it is already in the
// lowercase hyphenated form. Each must have the version digit '4' at index 14 and a variant digit
// from "89ab" at index 19. The set's size proves that no id came twice.
TEST(RecordIdTest, ANewIdIsAVersion4UuidAndNeverRepeats)
{
    constexpr int kIds = 1000;
    std::set<std::string> ids;
    for (int i = 0; i < kIds; ++i) {
        std::string error;
        const std::string id = NewRecordId(&error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(CanonicalUuid(id), id);
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kIds));
}

TEST(RecordIdTest, StampingSetsOnlyTheVersionAndVariantBits)
{
    UuidBytes ones;
    ones.fill(std::byte{0xFF});
    // With every byte 0xFF, the stamp clears only bits. The version digit becomes 4, the variant
    // digit becomes b (top bits 10), and every other digit stays f.
    EXPECT_EQ(UuidText(StampUuid(ones, 4)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    UuidBytes zeros{};
    // With every byte zero, the stamp sets only bits. The requested version 5 shows as given and
    // the variant digit becomes 8.
    EXPECT_EQ(UuidText(StampUuid(zeros, 5)), "00000000-0000-5000-8000-000000000000");
}

TEST(RecordIdTest, CanonicalForms)
{
    const struct {
        const char* text;
        // Only the 36-character hyphenated form is taken, in either case. Missing hyphens, braces,
        // a short string, a wrong separator, a non-hex digit and the empty string all give
        // nullopt.
        const char* canonical;  // null: not a UUID
    } cases[] = {
        {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
        {"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
        {"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", nullptr},
        {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", nullptr},
        {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", nullptr},
        {"0a1b2c3d-4e5f-4a6b-8c7d_9e0f1a2b3c4d", nullptr},
        {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto canonical = CanonicalUuid(c.text);
        if (c.canonical == nullptr) {
            EXPECT_EQ(canonical, std::nullopt) << c.text;
        } else {
            EXPECT_EQ(canonical, std::string(c.canonical)) << c.text;
        }
    }
}

TEST(RecordIdTest, TheStationHasADefaultName)
{
    std::string error;
    const std::string name = DefaultStationName(&error);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(name.empty());
    // The name must not carry a trailing or embedded NUL from a fixed-size system buffer.
    EXPECT_EQ(name.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace kestan::records
