// The fuzz input read front to back as a stream of small numbers and byte
// runs. Reading past the end gives zeros and empty runs, so every input, even
// an empty one, describes a complete run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestan::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    std::size_t Remaining() const { return size_ - at_; }

    uint8_t Byte() { return Empty() ? 0 : data_[at_++]; }
    // Two bytes, high byte first.
    uint16_t Word()
    {
        const uint16_t high = Byte();
        return static_cast<uint16_t>(high << 8 | Byte());
    }
    // Up to `count` bytes; fewer when the input ends first.
    std::span<const uint8_t> Take(std::size_t count)
    {
        const std::size_t n = count < Remaining() ? count : Remaining();
        std::span<const uint8_t> run(data_ + at_, n);
        at_ += n;
        return run;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace kestan::fuzz
