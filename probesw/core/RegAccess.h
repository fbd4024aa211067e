#pragma once

#include <cstdint>
#include <vector>

// One register-access command of the server: values and masks at a start
// address (relative to the selected area), or slots for the values read.
class RegAccess
{
public:
    struct Entry
    {
        uint32_t value = 0;
        uint32_t mask = 0;
    };

    virtual ~RegAccess() = default;

    void AddEntry(uint32_t value, uint32_t mask) { entries_.push_back({value, mask}); }
    // The indexed accessors throw std::out_of_range beyond the list.
    uint32_t GetValue(uint32_t index) const { return entries_.at(index).value; }
    uint32_t GetMask(uint32_t index) const { return entries_.at(index).mask; }
    void SetValue(uint32_t index, uint32_t value, uint32_t mask) { entries_.at(index) = {value, mask}; }
    void Resize(uint32_t count) { entries_.resize(count); }
    uint32_t EntryCount() const { return static_cast<uint32_t>(entries_.size()); }

    int32_t getType() const { return type_; } // 1 write, anything else read
    void setType(int32_t type) { type_ = type; }
    int32_t getMode() const { return mode_; } // 1 address increments per entry
    void setMode(int32_t mode) { mode_ = mode; }
    uint32_t getAddress() const { return address_; }
    void setAddress(uint32_t address) { address_ = address; }
    int32_t getSeqNr() const { return seqNr_; }
    void setSeqNr(int32_t seqNr) { seqNr_ = seqNr; }

private:
    int32_t type_ = 0;
    int32_t mode_ = 0;
    uint32_t address_ = 0;
    std::vector<Entry> entries_;
    int32_t seqNr_ = 0;
};
