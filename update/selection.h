// Which built-in image a device gets: the first filled, active slot made for
// its hardware and boot loader whose version is not older than the device's
// firmware. The chosen entry's name row is logged; an entry of an invalid
// kind passed on the way is reported with its kind.
#pragma once

#include "data/catalogue.h"
#include "protocol/identity.h"

namespace kestan {

// The row that names the chosen image, for the checks that read the log.
inline constexpr char kNameLineFormat[] = "%s ver. %02X.%02X";

enum class SelectionResult {
    Chosen,          // an image newer than the device's firmware
    AlreadyCurrent,  // the matching image is the version the device runs
    NoImageFits,     // no image is made for this device
};

struct ImageChoice {
    SelectionResult result = SelectionResult::NoImageFits;
    int slot = -1;                          // the matching slot, unless NoImageFits
    const CatalogueEntry* entry = nullptr;  // its entry, unless NoImageFits
};

// Chooses from the active data set's catalogue for the device `id`.
ImageChoice SelectImage(const DeviceIdentity& id);

}  // namespace kestan
