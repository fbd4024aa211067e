/*
 * Checks the variable-length integer coding in both directions against fixed byte strings, then
 * the inputs it must refuse. The top three bits of the first byte count the bytes that follow, and
 * bit 0x10 says that the low nibble holds the value's highest bits. Encode and the Decode
 * functions return the number of bytes written or read, and 0 for a refusal.
 */
#include "sdf/format/VarInt.h"

#include "SdfTestFiles.h"

#include <gtest/gtest.h>

namespace {

struct VarIntCase
{
    uint64_t value;
    const char* bytes;
};

// The rows sit at the edges where the form changes: 4095 is 3F FF, one following byte plus nibble
// F, while 4096 needs two following bytes and no nibble. The last row is the largest value, with 4
// + 7 * 8 = 60 bits.
const VarIntCase kCases[] = {
    {0, "10"},
    {15, "1F"},
    {16, "20 10"},
    {255, "20 FF"},
    {256, "31 00"},
    {1024, "34 00"},
    {4095, "3F FF"},
    {4096, "40 10 00"},
    {65535, "40 FF FF"},
    {65536, "51 00 00"},
    {0xFFFFFFFFull, "80 FF FF FF FF"},
    {uint64_t(1) << 56, "F1 00 00 00 00 00 00 00"},
    {(uint64_t(1) << 60) - 1, "FF FF FF FF FF FF FF FF"},
};

TEST(VarInt, EncodesShortestFormAndDecodesBack)
{
    for (const VarIntCase& c : kCases) {
        SCOPED_TRACE(c.value);
        const QByteArray expected = Hex(c.bytes);
        uint8_t out[9] = {};
        const int n = VarInt::Encode(c.value, 8, out);
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), n).toHex(' '), expected.toHex(' '));
        EXPECT_EQ(VarInt::EncodedSize(c.value), expected.size());

        // Neither start value is a result in the table, so a decode that leaves them untouched
        // fails.
        uint64_t value = 12345;
        int valueBytes = -1;
        const auto* p = reinterpret_cast<const uint8_t*>(expected.constData());
        EXPECT_EQ(VarInt::Decode(p, size_t(expected.size()), &value, &valueBytes), expected.size());
        EXPECT_EQ(value, c.value);
        // n following bytes, plus one for a set nibble flag.
        EXPECT_EQ(valueBytes, (p[0] >> 5) + ((p[0] & 0x10) ? 1 : 0));
    }
}

TEST(VarInt, DecodesTheBareZeroByteAndIgnoresUnflaggedNibble)
{
    uint64_t value = 7;
    const uint8_t zero[] = {0x00};
    EXPECT_EQ(VarInt::Decode(zero, 1, &value), 1);
    EXPECT_EQ(value, 0u);
    // 0x2F announces one following byte but has bit 0x10 clear, so its nibble F does not count.
    const uint8_t noisy[] = {0x2F, 0x42};
    EXPECT_EQ(VarInt::Decode(noisy, 2, &value), 2);
    EXPECT_EQ(value, 0x42u);
}

TEST(VarInt, RefusesWhatDoesNotFit)
{
    uint8_t out[9];
    EXPECT_EQ(VarInt::Encode(uint64_t(1) << 60, 8, out), 0);
    // The limit counts value bytes, the nibble as one and the header not at all: 256 needs two,
    // while 0xFFFFFFFF fits in four and takes five bytes of output.
    EXPECT_EQ(VarInt::Encode(256, 1, out), 0);
    EXPECT_EQ(VarInt::Encode(uint64_t(1) << 32, 4, out), 0);
    EXPECT_EQ(VarInt::Encode(0xFFFFFFFFull, 4, out), 5);

    uint64_t value = 0;
    // The header announces two following bytes and only one is there.
    const uint8_t cut[] = {0x40, 0x10};
    EXPECT_EQ(VarInt::Decode(cut, 2, &value), 0);
    EXPECT_EQ(VarInt::Decode(cut, 0, &value), 0);
    const uint8_t wide[] = {0x31, 0x00};
    EXPECT_EQ(VarInt::DecodeField(wide, 2, 1, &value), 0);
    EXPECT_EQ(VarInt::DecodeField(wide, 2, 4, &value), 2);
    EXPECT_EQ(value, 256u);
}

} // namespace
