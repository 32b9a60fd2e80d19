/*
 * Picks the first catalogue slot whose image fits the device, and logs that slot's name row.
 * Accepts rejects an entry that is unfilled, shorter than the header, disabled, of an invalid
 * kind, or made for other hardware or boot codes. It also rejects an image whose version is older
 * than the device's firmware. SelectImage scans the slots in order and stops at the first accepted
 * one, marking it AlreadyCurrent when its software code equals the device's.
 */
#include "update/selection.h"

#include <cstdio>

#include "data/catalogue.h"
#include "protocol/identity.h"
#include "shell/status_log.h"

namespace kestan {
namespace {

constexpr char kInvalidKindFormat[] = "Error - pu[0]!=0x01 (%02X)";
constexpr std::size_t kLineBytes = 260;

// Whether the image in `entry` is to be programmed into a device with `id`;
// reports an invalid kind on the way.
bool Accepts(const CatalogueEntry& entry, const DeviceIdentity& id)
{
    if (!entry.Filled() || entry.imageSize < kImageHeaderSize) return false;
    const ImageHeader header = ReadImageHeader(entry.image);
    // A disabled kind is skipped silently; only other non-active kinds are logged.
    if (header.kind == kKindDisabled) return false;
    if (header.kind != kKindActive) {
        char line[kLineBytes];
        std::snprintf(line, sizeof line, kInvalidKindFormat, header.kind);
        AppendLogLine(line);
        return false;
    }
    if (header.hwCode != id.hwCode || header.bootCode != id.bootCode) return false;
    // The device code is cut to 16 bits before the comparison, so an image of equal or newer
    // version passes. The any-version code passes for every device version.
    return static_cast<uint16_t>(id.swCode) <= header.swCode || header.swCode == kSwCodeAnyVersion;
}

}  // namespace

ImageChoice SelectImage(const DeviceIdentity& id)
{
    const Catalogue& catalogue = *ActiveDataSet().catalogue;
    for (int slot = 0; slot < kCatalogueSlots; ++slot) {
        const CatalogueEntry& entry = catalogue.slots[slot];
        if (!Accepts(entry, id)) continue;
        char line[kLineBytes];
        // Prints version[1] before version[0].
        std::snprintf(line, sizeof line, kNameLineFormat, entry.name, entry.version[1], entry.version[0]);
        AppendLogLine(line);
        // A plain equality test, so an any-version image is Chosen unless its code happens to
        // equal the device's.
        const bool current = ReadImageHeader(entry.image).swCode == id.swCode;
        return {current ? SelectionResult::AlreadyCurrent : SelectionResult::Chosen, slot, &entry};
    }
    // The default choice: NoImageFits, slot -1 and no entry.
    return {};
}

}  // namespace kestan
