#pragma once

#include <cstdint>

// The size of one encoded value in the data blocks of a signal at a level.
class BlockDecoder
{
public:
    virtual ~BlockDecoder() = default;
    virtual uint64_t ValueSize(uint32_t width) const = 0;

    // Raw at level 0, folded-bit for one-bit signals, folded-bus otherwise.
    static const BlockDecoder& For(uint8_t level, uint32_t width);
};

class BlockDecoderRaw : public BlockDecoder
{
public:
    uint64_t ValueSize(uint32_t width) const override { return (uint64_t(width) + 7) / 8; }
};

class BlockDecoderFoldedBit : public BlockDecoder
{
public:
    uint64_t ValueSize(uint32_t) const override { return 1; }
};

class BlockDecoderFoldedBus : public BlockDecoder
{
public:
    uint64_t ValueSize(uint32_t width) const override { return 4 * ((uint64_t(width) + 7) / 8); }
};
