/*
 * Picks one of three shared, stateless size calculators; level 0 is tested first, so one-bit
 * signals are raw there too.
 */
#include "sdf/format/internal/BlockDecoder.h"

const BlockDecoder& BlockDecoder::For(uint8_t level, uint32_t width)
{
    static const BlockDecoderRaw raw;
    static const BlockDecoderFoldedBit foldedBit;
    static const BlockDecoderFoldedBus foldedBus;
    if (level == 0)
        return raw;
    return width == 1 ? static_cast<const BlockDecoder&>(foldedBit) : foldedBus;
}
