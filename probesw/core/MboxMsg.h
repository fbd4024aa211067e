#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A mailbox message: index and type (4 bits each on the wire) and a payload
// whose size travels as a 16-bit count.
class MboxMsg
{
public:
    static constexpr uint8_t kTypeKComCmd = 11;
    static constexpr uint8_t kTypeKComMsg = 12;
    static constexpr uint8_t kTypeIpStatus = 13;
    static constexpr uint8_t kTypeIpEvent = 14;

    MboxMsg() = default;
    MboxMsg(const MboxMsg&) = default;
    MboxMsg& operator=(const MboxMsg&) = default;
    virtual ~MboxMsg() = default;

    uint16_t PayloadSize() const { return static_cast<uint16_t>(payload_.size()); }
    void ResizePayload(uint16_t size) { payload_.resize(size); }
    void ClearPayload() { payload_.clear(); }
    // Both throw std::out_of_range beyond the payload (a programming error).
    void SetByte(std::size_t index, uint8_t value) { payload_.at(index) = value; }
    uint8_t At(std::size_t index) const { return payload_.at(index); }

    const std::vector<uint8_t>& Payload() const { return payload_; }
    std::vector<uint8_t>& Payload() { return payload_; }
    void SetPayload(const uint8_t* bytes, std::size_t size);

    uint8_t getIndex() const { return index_; }
    void setIndex(uint8_t index) { index_ = index; }
    uint8_t getType() const { return type_; }
    void setType(uint8_t type) { type_ = type; }

private:
    uint8_t index_ = 0;
    uint8_t type_ = 15;
    std::vector<uint8_t> payload_;
};
