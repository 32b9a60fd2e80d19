/*
 * Tests SelectImage. Each case fills catalogue slots with images built from a kind byte and
 * hardware, boot and software codes, reads a scripted identity, and turns the choice into the
 * chosen slot number or one of two negative codes. The rows appended during selection are compared
 * as well: the image's name and version when one is chosen or already current, and an error row
 * for each invalid kind passed over before a match.
 */
#include "update/selection.h"

#include <gtest/gtest.h>

#include "data/catalogue.h"
#include "protocol/identity.h"
#include "support/core_fixture.h"
#include "support/scripted_device.h"
#include "support/test_catalogue.h"

namespace kestan {
namespace {

// One image to place: its slot index, kind byte and three codes.
struct Slot {
    int slot;
    uint8_t kind;
    uint16_t hw, boot, sw;
};

// The slot chosen, or what selection found instead, as one number per case.
constexpr int kAlreadyCurrent = -2;
// Both codes are negative so they never collide with a slot index, which starts at 0.
constexpr int kNoImageFits = -1;

int Outcome(const ImageChoice& choice)
{
    switch (choice.result) {
    case SelectionResult::Chosen: return choice.slot;
    case SelectionResult::AlreadyCurrent: return kAlreadyCurrent;
    case SelectionResult::NoImageFits: break;
    }
    // NoImageFits breaks out of the switch and returns from here, as would any value the switch
    // does not list.
    return kNoImageFits;
}

struct SelectCase {
    const char* name;
    std::vector<Slot> slots;
    uint16_t hw, boot, sw;  // the device
    int expected;
    std::vector<std::string> rows;
};

class Selection : public test::CoreTest, public ::testing::WithParamInterface<SelectCase> {
protected:
    // Reads the identity from a scripted device, as a cycle does.
    void Identify(uint16_t hw, uint16_t boot, uint16_t sw)
    {
        test::ScriptedDevice device(adapter, clock);
        // Every request, the identity read included, is answered with an identity built from the
        // case's codes.
        device.respond = [&](const auto&) { return test::IdentityPayload({hw, boot, sw, 1, 2}); };
        OpenAdapterQuietly();
        ASSERT_EQ(GetDeviceInfo(), IdentityResult::Read);
        // Drops the rows the identity read wrote, so Appended holds only what selection adds.
        ClearLog();
    }
};

TEST_P(Selection, PicksTheFirstAcceptableSlot)
{
    const auto& c = GetParam();
    test::TestDataSet data;
    // Each image is named after its slot, for example "m3_EN" for slot 3.
    for (const auto& s : c.slots) data.Put(s.slot, test::Image(s.kind, s.hw, s.boot, s.sw, {}), "m" + std::to_string(s.slot) + "_EN");
    UseDataSet(&data.Get());
    Identify(c.hw, c.boot, c.sw);
    EXPECT_EQ(Outcome(SelectImage(CurrentIdentity())), c.expected);
    EXPECT_EQ(Appended(), c.rows);
}

const std::vector<Slot> kOne{{0, 0x01, 0x0611, 0x0203, 0x033F}};
const std::vector<Slot> kTwo{{3, 0x01, 0x0611, 0x0203, 0x0300}, {7, 0x01, 0x0611, 0x0203, 0x0400}};
const std::vector<Slot> kFeed{{0, 0x01, 0x0611, 0x0203, 0xFEED}};

// Worked cases: a device at 0x0340 is newer than the 0x033F image, so nothing fits and nothing is
// shown. A device at 0x0200 takes slot 3 (0x0300) before slot 7, while one at 0x0350 passes slot 3
// and takes slot 7. Kind 0x00 in slot 1 is reported before slot 2 matches, and slot 5's kind 0x07
// after the match is never reported. Kind 0xFE is skipped without a row.
INSTANTIATE_TEST_SUITE_P(
    Cases, Selection,
    ::testing::Values(
        SelectCase{"newer_image", kOne, 0x0611, 0x0203, 0x0300, 0, {"m0_EN ver. 03.12"}},
        SelectCase{"equal_is_up_to_date", kOne, 0x0611, 0x0203, 0x033F, kAlreadyCurrent, {"m0_EN ver. 03.12"}},
        SelectCase{"device_newer", kOne, 0x0611, 0x0203, 0x0340, kNoImageFits, {}},
        SelectCase{"feed_matches_any_version", kFeed, 0x0611, 0x0203, 0xFFFF, 0, {"m0_EN ver. 03.12"}},
        SelectCase{"feed_on_feed_is_current", kFeed, 0x0611, 0x0203, 0xFEED, kAlreadyCurrent, {"m0_EN ver. 03.12"}},
        SelectCase{"first_match_wins", kTwo, 0x0611, 0x0203, 0x0200, 3, {"m3_EN ver. 03.12"}},
        SelectCase{"older_slot_passed_over", kTwo, 0x0611, 0x0203, 0x0350, 7, {"m7_EN ver. 03.12"}},
        SelectCase{"invalid_kind_before_match",
                   {{1, 0x00, 0x0999, 0x0203, 0x0300}, {2, 0x01, 0x0611, 0x0203, 0x0400}, {5, 0x07, 0x0611, 0x0203, 0x0400}},
                   0x0611, 0x0203, 0x0100, 2, {"Error - pu[0]!=0x01 (00)", "m2_EN ver. 03.12"}},
        SelectCase{"disabled_match_never_chosen", {{0, 0xFE, 0x0611, 0x0203, 0x0400}}, 0x0611, 0x0203, 0x0100,
                   kNoImageFits, {}},
        SelectCase{"match_in_slot_64", {{64, 0x01, 0x0611, 0x0203, 0x0400}}, 0x0611, 0x0203, 0x0100, 64,
                   {"m64_EN ver. 03.12"}},
        SelectCase{"boot_code_mismatch", kOne, 0x0611, 0x0204, 0x0100, kNoImageFits, {}},
        SelectCase{"invalid_kind_reported_every_pass_over",
                   {{0, 0x80, 0x0611, 0x0203, 0x0400}, {10, 0xFF, 0x0611, 0x0203, 0x0400}}, 0x0611, 0x0203, 0x0100,
                   kNoImageFits, {"Error - pu[0]!=0x01 (80)", "Error - pu[0]!=0x01 (FF)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Selection, ShowsVersionByteOneFirst)
{
    test::TestDataSet data;
    // The two version bytes are 0xAB and 0x0C; the row shows "0C.AB", byte one first.
    data.Put(0, test::Image(0x01, 0x0611, 0x0203, 0x0400, {}), "KX40_FR", 0xAB, 0x0C);
    UseDataSet(&data.Get());
    Identify(0x0611, 0x0203, 0x0100);
    EXPECT_EQ(Outcome(SelectImage(CurrentIdentity())), 0);
    EXPECT_EQ(Appended(), (std::vector<std::string>{"KX40_FR ver. 0C.AB"}));
}

}  // namespace
}  // namespace kestan
