// Small catalogues and canned requests built by the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/catalogue.h"

namespace kestan::test {

struct TestRecord {
    uint8_t type;
    std::vector<uint8_t> frame;  // empty for types without a frame
    uint8_t upperBits = 0;       // for records without a frame: what byte 0's upper bits and byte 1 hold
};

// A frame of `length` bytes beginning 0x35, `key`.
std::vector<uint8_t> Frame(uint8_t key, std::size_t length = 8, uint8_t fill = 0);

std::vector<uint8_t> Image(uint8_t kind, uint16_t hw, uint16_t boot, uint16_t sw, const std::vector<TestRecord>& records,
                           bool endRecord = true);

// Owns the bytes of a data set and hands out a DataSet that points into them.
class TestDataSet {
public:
    TestDataSet();
    // Puts `image` into `slot` with a name and version.
    void Put(int slot, std::vector<uint8_t> image, std::string name = "", uint8_t v0 = 0x12, uint8_t v1 = 0x03);
    const DataSet& Get() const { return dataSet_; }
    // Canned request frames begin 0x35 and carry these keys.
    static constexpr uint8_t kInfoKey = 0x49;
    static constexpr uint8_t kBridgeKey = 0x42;

private:
    std::unique_ptr<Catalogue> catalogue_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> images_;
    std::vector<std::unique_ptr<std::string>> names_;
    std::vector<uint8_t> infoRecord_;
    std::vector<uint8_t> bridgeRecord_;
    DataSet dataSet_;
};

}  // namespace kestan::test
