#include "sdf/LevelBlockEncoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

LevelBlockEncoder::LevelBlockEncoder(SignalList* list, uint32_t level) : list_(list), level_(level)
{
    const EncSignalInfo& s = list->Signal();
    if (level == 0) {
        encode_ = std::make_unique<EncodeRaw>();
        valueSize_ = s.width == 1 ? 1 : s.widthBytes;
    } else if (s.width == 1) {
        encode_ = std::make_unique<EncodeFoldedBit>();
        valueSize_ = 1;
    } else {
        encode_ = std::make_unique<EncodeFoldedBus>();
        valueSize_ = 4 * s.widthBytes;
    }
    Grow(size_t(1024) * (valueSize_ + 9));
}

LevelBlockEncoder::~LevelBlockEncoder()
{
    std::free(buf_);
}

void LevelBlockEncoder::Grow(size_t need)
{
    const size_t used = size_t(cursor_ - buf_);
    size_t cap = size_t(end_ - buf_);
    if (cap == 0)
        cap = need;
    while (cap < used + need)
        cap *= 2;
    auto* nb = static_cast<uint8_t*>(std::realloc(buf_, cap));
    if (!nb)
        throw std::bad_alloc();
    buf_ = nb;
    cursor_ = nb + used;
    end_ = nb + cap;
}

uint32_t LevelBlockEncoder::PutVarInt(uint8_t* dst, uint64_t v)
{
    uint32_t k = v == 0 ? 0 : uint32_t(63 - __builtin_clzll(v)) / 8;
    const uint32_t top = uint32_t(v >> (8 * k)) & 0xFF;
    uint32_t n = 0;
    if (top <= 15) {
        dst[n++] = uint8_t(0x10 | k << 5 | top);
    } else {
        dst[n++] = uint8_t((k + 1) << 5);
        ++k;
    }
    for (uint32_t i = k; i-- > 0;)
        dst[n++] = uint8_t(v >> (8 * i));
    return n;
}

uint32_t LevelBlockEncoder::EncodeValues()
{
    uint8_t* s = list_->Rewind();
    EncSignalValueBase& cur = list_->Current();
    bool advanced = false;
    if (EncRecord::Valid(s) && list_->HasLastValue() && list_->LastValue().Equals(cur)) {
        // The list itself stays as it is: the fold chain reads it next, and
        // the passed-over record still holds the value from its sample on.
        s = list_->Advance();
        advanced = true;
    }
    if (!EncRecord::Valid(s))
        return 0;

    const uint64_t base = EncRecord::Sample(s);
    firstSample_ = base;
    const size_t maxRecord = 9 + valueSize_;
    uint8_t* last = s;
    // Raw values are copied directly: the hot path of level 0.
    const bool raw = level_ == 0;
    while (EncRecord::Valid(s)) {
        if (size_t(end_ - cursor_) < maxRecord)
            Grow(maxRecord * 256);
        cursor_ += PutVarInt(cursor_, EncRecord::Sample(s) - base);
        if (raw) {
            std::memcpy(cursor_, EncRecord::Planes(s), valueSize_);
            cursor_ += valueSize_;
        } else {
            cursor_ += encode_->Encode(cur, cursor_);
        }
        ++count_;
        last = s;
        s = list_->Advance();
        advanced = true;
    }
    if (advanced)
        list_->SetLastValue(last);
    return count_;
}

void LevelBlockEncoder::Reset()
{
    cursor_ = buf_;
    count_ = 0;
}
