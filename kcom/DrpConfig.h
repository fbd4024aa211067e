#pragma once

#include <cstdint>
#include <vector>

// Register list of one transceiver DRP configuration: three 16-bit words per
// entry (address, value, mask) and the two SDM values.
//
// The unit of count depends on the builder: resource management's DRP-file
// reader counts 16-bit words (three per entry), the CreateLink reader counts
// entries. The CreateLink writer sends 2 x count bytes, so a file-built list
// goes out whole, and the probe-side users work in entries.
class DrpConfig
{
public:
    DrpConfig() = default;

    uint16_t getCount() const { return count_; }
    void setCount(uint16_t count) { count_ = count; }
    const std::vector<uint16_t>& getWords() const { return words_; }
    void setWords(std::vector<uint16_t> words) { words_ = std::move(words); }
    // Index 0 or 1; other indexes are ignored (get returns 0).
    int32_t getSdm(int index) const { return index == 0 || index == 1 ? sdm_[index] : 0; }
    void setSdm(int index, int32_t value)
    {
        if (index == 0 || index == 1)
            sdm_[index] = value;
    }

    bool operator==(const DrpConfig& o) const
    {
        return count_ == o.count_ && words_ == o.words_ && sdm_[0] == o.sdm_[0] && sdm_[1] == o.sdm_[1];
    }

private:
    uint16_t count_ = 0;
    std::vector<uint16_t> words_;
    int32_t sdm_[2] = {0, 0};
};
