/*
 * Formats a device record's identity, codes, version and times as the fixed-width text the report
 * shows, using snprintf with fixed patterns into stack buffers. It also maps the result, trust and
 * pair-position enums to the words the record uses. No function here keeps state.
 */
#include "records/device_record.h"

#include <cstdio>

namespace kestan::records {
namespace {

constexpr char kIdFormat[] = "%05u:%05u";
constexpr char kCodeFormat[] = "%04X";
constexpr char kVersionFormat[] = "%02X.%02X";
constexpr char kTimeFormat[] = "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ";

}  // namespace

std::string CodeText(uint32_t code)
{
    char text[16];
    // %04X pads to at least four digits; a code above 0xFFFF prints up to eight, which still fits
    // the buffer.
    std::snprintf(text, sizeof text, kCodeFormat, code);
    return text;
}

IdentityFields DescribeIdentity(const DeviceIdentity& identity)
{
    char id[32];
    // Each part is zero-padded to five digits: 7 and 123 give "00007:00123".
    std::snprintf(id, sizeof id, kIdFormat, identity.idFirst, identity.idSecond);
    return {id, CodeText(identity.hwCode), CodeText(identity.bootCode), CodeText(identity.swCode)};
}

std::string VersionText(const uint8_t version[2])
{
    char text[16];
    // The high byte, version[1], is printed first: {0x05, 0x02} gives "02.05".
    std::snprintf(text, sizeof text, kVersionFormat, version[1], version[0]);
    return text;
}

void SetResult(DeviceRecord* record, CycleResult result)
{
    record->resultCode = CycleResultNumber(result);
    record->resultMeaning = DescribeCycleResult(result).meaning;
}

std::string Iso8601Utc(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // floor rounds earlier times down even before the epoch, so ms - day always lies within one
    // day, as hh_mm_ss needs; for example, 14:07:09.250 gives hours 14, minutes 7, seconds 9 and
    // subseconds 250.
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    char text[40];
    std::snprintf(text, sizeof text, kTimeFormat, static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
                  static_cast<int>(clock.subseconds().count()));
    return text;
}

const char* TrustName(DataSetTrust trust)
{
    switch (trust) {
    case DataSetTrust::Signed: return "signed";
    // BuiltIn falls through to the shared return below, and so does any value outside the
    // enumerators.
    case DataSetTrust::BuiltIn: break;
    case DataSetTrust::Unsigned: return "unsigned";
    }
    return "built-in";
}

const char* PositionName(PairPosition position)
{
    return position == PairPosition::Behind ? "behind" : "bridge";
}

}  // namespace kestan::records
