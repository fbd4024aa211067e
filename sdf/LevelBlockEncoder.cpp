#include "sdf/LevelBlockEncoder.h"

#include <algorithm>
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
    view_ = list->MakeView();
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

uint32_t LevelBlockEncoder::EncodeValues()
{
    uint8_t* s = list_->Rewind();
    bool advanced = false;
    if (EncRecord::Valid(s) && list_->HasLastValue() && list_->LastValue().Equals(list_->Current())) {
        // The list itself stays as it is: the fold chain reads it next, and
        // the passed-over record still holds the value from its sample on.
        s = list_->Advance();
        advanced = true;
    }
    if (!EncRecord::Valid(s))
        return 0;

    const uint64_t base = EncRecord::Sample(s);
    firstSample_ = base;
    // Room for a delta and a value written with whole 8-byte stores.
    const size_t maxRecord = 8 + std::max<size_t>(valueSize_, 16);
    const uint8_t* last = s;
    const uint32_t vs = valueSize_;
    const bool bit = level_ > 0 && list_->Signal().width == 1;
    uint8_t* cur = cursor_;
    uint32_t count = 0;
    // Records from s on are contiguous within a chunk; walk the store from
    // the record found above without the views.
    bool started = false;
    list_->Store().ForEachValid([&](const uint8_t* rec) {
        if (!started) {
            if (rec != s)
                return;
            started = true;
        }
        if (size_t(end_ - cur) < maxRecord) {
            cursor_ = cur;
            Grow(maxRecord * 1024);
            cur = cursor_;
        }
        cur += PutVarInt(cur, EncRecord::Sample(rec) - base);
        const uint8_t* planes = EncRecord::Planes(rec);
        if (bit) {
            *cur++ = uint8_t((planes[0] & 1) | (planes[1] & 1) << 1 | (planes[2] ? 4 : 0));
        } else if (vs <= 8) {
            // Reading past the record stays inside the chunk's slack.
            std::memcpy(cur, planes, 8);
            cur += vs;
        } else if (vs <= 16) {
            std::memcpy(cur, planes, 16);
            cur += vs;
        } else {
            view_->SetRecord(const_cast<uint8_t*>(rec));
            cur += encode_->Encode(*view_, cur);
        }
        ++count;
        last = rec;
    });
    cursor_ = cur;
    count_ += count;
    if (count > 0 || advanced)
        list_->SetLastValue(last);
    return count_;
}

void LevelBlockEncoder::Reset()
{
    cursor_ = buf_;
    count_ = 0;
}
