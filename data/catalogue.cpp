/*
 * Keeps the data set in use behind a pointer that is never null, falling back to a static empty
 * set, and reads image headers.
 */
#include "data/catalogue.h"

namespace kestan {
namespace {

const Catalogue emptyCatalogue{};
const DataSet emptyDataSet{&emptyCatalogue, {}, {}};
const DataSet* activeDataSet = &emptyDataSet;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

ImageHeader ReadImageHeader(const uint8_t* image)
{
    // Kind is byte 0; the codes are at bytes 6, 8 and 10, each read low byte first.
    return ImageHeader{image[0], Le16(image + 6), Le16(image + 8), Le16(image + 10)};
}

const DataSet& ActiveDataSet() { return *activeDataSet; }

void UseDataSet(const DataSet* dataSet) { activeDataSet = dataSet ? dataSet : &emptyDataSet; }

}  // namespace kestan
