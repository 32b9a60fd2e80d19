// A first-in first-out queue of bytes that keeps its storage: taking bytes
// from the front moves an index, and the storage is compacted only now and
// then, so a long run costs no allocation per byte and no quadratic copying.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestan::sim {

class ByteFifo {
public:
    std::size_t Size() const { return data_.size() - head_; }
    bool Empty() const { return head_ == data_.size(); }
    uint8_t Front() const { return data_[head_]; }

    void Push(uint8_t byte) { data_.push_back(byte); }
    void Push(const uint8_t* bytes, std::size_t count) { data_.insert(data_.end(), bytes, bytes + count); }

    uint8_t Pop()
    {
        const uint8_t byte = data_[head_++];
        Compact();
        return byte;
    }

    // Moves up to `count` bytes into `out` and returns how many.
    std::size_t Pop(uint8_t* out, std::size_t count)
    {
        count = std::min(count, Size());
        if (count > 0) std::memcpy(out, data_.data() + head_, count);
        head_ += count;
        Compact();
        return count;
    }

    void Clear()
    {
        data_.clear();
        head_ = 0;
    }

private:
    // Below this many consumed bytes the front is left in place.
    static constexpr std::size_t kCompactAfter = 4096;

    void Compact()
    {
        if (head_ == data_.size()) {
            Clear();  // keeps the capacity
        } else if (head_ >= kCompactAfter && head_ * 2 >= data_.size()) {
            data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

    std::vector<uint8_t> data_;
    std::size_t head_ = 0;
};

}  // namespace kestan::sim
