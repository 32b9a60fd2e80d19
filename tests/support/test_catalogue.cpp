/*
 * Builds test images and catalogues in memory. Frame makes request frames, and Image lays out an
 * image header followed by its records. TestDataSet owns the byte buffers, and the DataSet it
 * hands out points into them. Put keeps each image and name behind a unique_ptr, so the
 * catalogue's pointers stay valid as the vectors grow.
 */
#include "support/test_catalogue.h"

namespace kestan::test {

std::vector<uint8_t> Frame(uint8_t key, std::size_t length, uint8_t fill)
{
    std::vector<uint8_t> f(length, fill);
    f[0] = 0x35;
    // A one-byte frame holds only 0x35, with no key.
    if (length > 1) f[1] = key;
    return f;
}

std::vector<uint8_t> Image(uint8_t kind, uint16_t hw, uint16_t boot, uint16_t sw, const std::vector<TestRecord>& records,
                           bool endRecord)
{
    // The header is the kind byte, five zero bytes, then hw, boot and sw low byte first, then four
    // 0xFF bytes: 16 bytes before the first record.
    std::vector<uint8_t> image{kind, 0, 0, 0, 0, 0};
    for (uint16_t v : {hw, boot, sw}) {
        image.push_back(static_cast<uint8_t>(v));
        image.push_back(static_cast<uint8_t>(v >> 8));
    }
    image.insert(image.end(), 4, 0xFF);
    for (const auto& r : records) {
        if (r.frame.empty()) {
            // A frameless record repeats `upperBits` in byte 0's top nibble and in byte 1, where a
            // framed record keeps its length.
            image.push_back(static_cast<uint8_t>(r.type | r.upperBits << 4));
            image.push_back(r.upperBits);
            continue;
        }
        const auto length = r.frame.size();
        // The type goes in the low nibble and the length's bits above 8 in the high nibble, then
        // the low length byte follows. A 300-byte (0x12C) frame of type 1 gives 0x11, 0x2C.
        image.push_back(static_cast<uint8_t>(r.type | (length >> 8) << 4));
        image.push_back(static_cast<uint8_t>(length));
        image.insert(image.end(), r.frame.begin(), r.frame.end());
    }
    // Two zero bytes end the records unless the test leaves them off.
    if (endRecord) image.insert(image.end(), {0, 0});
    return image;
}

TestDataSet::TestDataSet() : catalogue_(std::make_unique<Catalogue>())
{
    // Both canned records are lead 0x01, length 40, then a zero-filled 40-byte frame with the key,
    // for 42 bytes each.
    for (auto [record, key] : {std::pair{&infoRecord_, kInfoKey}, std::pair{&bridgeRecord_, kBridgeKey}}) {
        *record = {0x01, 40};
        auto frame = Frame(key, 40, 0x00);
        record->insert(record->end(), frame.begin(), frame.end());
    }
    dataSet_.catalogue = catalogue_.get();
    // The spans point into the member vectors, so those records must not be resized afterwards.
    dataSet_.deviceInfoRequest = {infoRecord_.data(), static_cast<uint32_t>(infoRecord_.size())};
    dataSet_.bridgeModeRequest = {bridgeRecord_.data(), static_cast<uint32_t>(bridgeRecord_.size())};
}

void TestDataSet::Put(int slot, std::vector<uint8_t> image, std::string name, uint8_t v0, uint8_t v1)
{
    images_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(image)));
    // Without a name, slot 3 is named "slot3_EN".
    names_.push_back(std::make_unique<std::string>(name.empty() ? "slot" + std::to_string(slot) + "_EN" : name));
    CatalogueEntry& entry = catalogue_->slots[slot];
    entry.image = images_.back()->data();
    entry.imageSize = static_cast<uint32_t>(images_.back()->size());
    entry.name = names_.back()->c_str();
    entry.version[0] = v0;
    entry.version[1] = v1;
}

}  // namespace kestan::test
