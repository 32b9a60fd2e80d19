// Frames, images and data sets in the boot loader's format
// (docs/device-frames.md), built by the tests themselves: requests with
// their check, responses as a device sends them, and whole images that
// program a firmware through BEGIN, UNLOCK, WRITE, VERIFY and COMMIT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "support/test_catalogue.h"

namespace kestan::test {

// A request: 0x35, key, command, length, `args` zero-padded, check. Length 0
// makes the shortest frame the boot loader takes (at least 11 bytes).
std::vector<uint8_t> RequestFrame(uint8_t key, uint8_t command, const std::vector<uint8_t>& args = {},
                                  std::size_t length = 0);

// The canned requests are 40 bytes long in every data set.
inline constexpr std::size_t kCannedLength = 40;
std::vector<uint8_t> IdentifyRequest(uint8_t key = TestDataSet::kInfoKey, std::size_t length = kCannedLength);
std::vector<uint8_t> BridgeRequest(uint8_t key = TestDataSet::kBridgeKey, std::size_t length = kCannedLength);
std::vector<uint8_t> BeginRequest(uint8_t key, uint16_t hw, uint16_t boot, uint16_t sw, uint32_t imageLength,
                                  uint32_t crc, std::size_t length = 0);
std::vector<uint8_t> UnlockRequest(uint8_t key, uint16_t hw, uint16_t boot, std::size_t length = 0);
std::vector<uint8_t> WriteRequest(uint8_t key, uint32_t offset, const uint8_t* data, std::size_t count);
std::vector<uint8_t> VerifyRequest(uint8_t key, std::size_t length = 0);
std::vector<uint8_t> CommitRequest(uint8_t key, uint16_t sw, uint32_t crc, std::size_t length = 0);

// A response as the device puts it on the line: 0xAD, key, length, the
// payload scrambled, check.
std::vector<uint8_t> ResponseFrame(uint8_t key, const std::vector<uint8_t>& payload);
// A response whose payload is only the reply code "R<digit>".
std::vector<uint8_t> ReplyFrame(uint8_t key, char digit);

// A canned request record: 0x01, the frame length, the frame.
std::vector<uint8_t> CannedRecord(const std::vector<uint8_t>& frame);

// Firmware bytes that differ from one seed to the next.
std::vector<uint8_t> Firmware(std::size_t size, uint32_t seed = 1);

struct FirmwareImage {
    uint8_t kind = kKindActive;
    uint16_t hwCode = 0x0611;
    uint16_t bootCode = 0x0203;
    uint16_t swCode = 0x033F;
    std::vector<uint8_t> firmware;
    // Data bytes per WRITE; 159 gives the 170-byte frames of the demo set.
    std::size_t chunk = 159;
};

// BEGIN (RequestR8), UNLOCK (RequestR5), the WRITEs (RequestR8), VERIFY
// (SlowRequestR8) and COMMIT (Commit), each with a key of its own.
std::vector<TestRecord> ProgrammingRecords(const FirmwareImage& planned);
// The header, those records and the End record.
std::vector<uint8_t> BuildImage(const FirmwareImage& planned);

// A catalogue of test images with canned requests that a simulated boot
// loader understands (IDENTIFY and BRIDGE).
class DeviceDataSet {
public:
    DeviceDataSet();
    DeviceDataSet(const DeviceDataSet&) = delete;
    DeviceDataSet& operator=(const DeviceDataSet&) = delete;

    void Put(int slot, std::vector<uint8_t> image, std::string name = "", uint8_t v0 = 0x12, uint8_t v1 = 0x03);
    const DataSet& Get() const { return dataSet_; }

private:
    TestDataSet images_;
    std::vector<uint8_t> infoRecord_;
    std::vector<uint8_t> bridgeRecord_;
    DataSet dataSet_;
};

}  // namespace kestan::test
