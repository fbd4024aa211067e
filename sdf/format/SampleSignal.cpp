/*
 * Derives byte figures from bit figures: width 9 takes 2 bytes, offset 13 is byte 1, bit 5.
 */
#include "sdf/format/SampleSignal.h"

void SampleSignal::SetWidth(uint32_t bits)
{
    m_width = bits;
    m_widthInBytes = (bits + 7) / 8;
}

void SampleSignal::SetBitOffset(uint32_t bit)
{
    m_bitOffset = bit;
    m_byteOffset = bit / 8;
    m_bitInByte = bit % 8;
}
