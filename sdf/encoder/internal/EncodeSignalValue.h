#pragma once

#include "sdf/encoder/internal/EncSignalValueBase.h"

#include <cstring>

// Writes the on-disk form of one value record's planes (after its sample
// delta) into a data block. Returns the number of bytes written.
class EncodeSignalValue
{
public:
    virtual ~EncodeSignalValue() = default;
    virtual uint32_t Encode(const EncSignalValueBase& view, uint8_t* dst) const = 0;
};

class EncodeRaw : public EncodeSignalValue
{
public:
    uint32_t Encode(const EncSignalValueBase& view, uint8_t* dst) const override
    {
        std::memcpy(dst, view.Plane(0), view.PlaneSize());
        return view.PlaneSize();
    }
};

class EncodeFoldedBit : public EncodeSignalValue
{
public:
    uint32_t Encode(const EncSignalValueBase& view, uint8_t* dst) const override
    {
        *dst = uint8_t((*view.Plane(0) & 1) | (*view.Plane(1) & 1) << 1 | (*view.Plane(2) ? 4 : 0));
        return 1;
    }
};

class EncodeFoldedBus : public EncodeSignalValue
{
public:
    uint32_t Encode(const EncSignalValueBase& view, uint8_t* dst) const override
    {
        std::memcpy(dst, view.Plane(0), 4 * view.PlaneSize());
        return 4 * view.PlaneSize();
    }
};
