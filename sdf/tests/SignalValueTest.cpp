/*
 * Checks how signal values stored as little-endian bytes are turned into text, from 1-bit signals
 * to widths no QString can hold. The tables pair value bytes with the expected text per radix and
 * go through SignalValue::RenderText; zero and oversized values also go straight to
 * WideDecimalText. The last test feeds packed bytes to the folded and raw value classes through
 * Set and reads the fields back by selector, with the signal's width coming from a
 * SignalDefinition.
 */
#include "sdf/format/SignalValue.h"
#include "sdf/format/SignalDefinition.h"
#include "sdf/format/WideDecimalText.h"

#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The byte count is rounded up to whole bytes, so a 9-bit signal takes (9 + 7) / 8 = 2 bytes.
SignalDefinition Definition(uint32_t width)
{
    SignalDefinition d;
    d.id = 1;
    d.width = width;
    d.widthInBytes = (width + 7) / 8;
    return d;
}

TEST(SignalValue, TextInEveryRadix)
{
    const std::vector<uint8_t> ones100(13, 0xFF); // bits above 100 are ignored
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t width;
        // Indexed by radix - 1: binary, hex, unsigned, two's complement, sign-magnitude. For
        // 12-bit 0xABC these give 2748 unsigned, 2748 - 4096 = -1348, and -700 from the low 11
        // bits 0x2BC. A sign bit with no magnitude, as in 8-bit 0x80, reads "0" and not "-0".
        const char* text[5];
    } cases[] = {
        {"8-bit 0x80", {0x80}, 8, {"10000000", "80", "128", "-128", "0"}},
        {"8-bit 0xFF", {0xFF}, 8, {"11111111", "FF", "255", "-1", "-127"}},
        {"8-bit 0x7F", {0x7F}, 8, {"01111111", "7F", "127", "127", "127"}},
        {"12-bit 0xABC", {0xBC, 0x0A}, 12, {"101010111100", "ABC", "2748", "-1348", "-700"}},
        {"1-bit 1", {0x01}, 1, {"1", "1", "1", "-1", "0"}},
        {"9-bit 0x101", {0x01, 0x01}, 9, {"100000001", "101", "257", "-255", "-1"}},
        {"64-bit all ones",
         std::vector<uint8_t>(8, 0xFF),
         64,
         {"1111111111111111111111111111111111111111111111111111111111111111", "FFFFFFFFFFFFFFFF",
          "18446744073709551615", "-1", "-9223372036854775807"}},
        {"100-bit all ones",
         ones100,
         100,
         {"11111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111"
          "11",
          "FFFFFFFFFFFFFFFFFFFFFFFFF", "1267650600228229401496703205375", "-1",
          "-633825300114114700748351602687"}},
        {"100-bit top bit only",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08},
         100,
         {"10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
          "00",
          "8000000000000000000000000", "633825300114114700748351602688", "-633825300114114700748351602688",
          "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int radix = 1; radix <= 5; ++radix)
            EXPECT_EQ(SignalValue::RenderText(c.bytes.data(), c.width, radix), QString(c.text[radix - 1]))
                << radix;
        // The radixes just outside 1 to 5 give an empty text.
        EXPECT_EQ(SignalValue::RenderText(c.bytes.data(), c.width, 0), QString());
        EXPECT_EQ(SignalValue::RenderText(c.bytes.data(), c.width, 6), QString());
    }
}

TEST(SignalValue, WideDecimalTextOfZero)
{
    const uint8_t zero[2] = {};
    WideDecimalText text;
    EXPECT_EQ(text.UnsignedText(zero, 16), "0");
    EXPECT_EQ(text.TwosComplementText(zero, 16), "0");
    EXPECT_EQ(text.SignMagnitudeText(zero, 16), "0");
}

// A file may give a signal any 32-bit width; beyond what a text can hold
// (an int-sized QString) the text is empty rather than an overrun.
TEST(SignalValue, ValueTooWideForTextGivesEmptyText)
{
    // Makes 2^28 + 1 bytes with the lowest and the highest bit set. Binary would need 2^31 + 8
    // digits, more than an int counts; hex would need only 2^29 + 2, yet the text is expected to
    // be empty in every radix.
    const uint32_t width = (uint32_t(1) << 31) + 8;
    std::vector<uint8_t> bytes((width + 7) / 8);
    bytes[0] = 0x01;
    bytes.back() = 0x80;
    for (int radix = 1; radix <= 5; ++radix)
        EXPECT_EQ(SignalValue::RenderText(bytes.data(), width, radix), QString()) << radix;
    EXPECT_EQ(WideDecimalText::ForThread().UnsignedText(bytes.data(), width), QString());
}

TEST(SignalValue, FoldedFields)
{
    const SignalDefinition bit = Definition(1);
    SignalValueFoldedBit folded(&bit);
    const uint64_t sample = 32;
    const uint8_t bitValue = 0x06; // first 0, last 1, toggled
    folded.Set(reinterpret_cast<const uint8_t*>(&sample), &bitValue);
    EXPECT_EQ(folded.Sample(), 32u);
    // Selector 1 is the first value, 2 the last and 3 the toggle flag.
    const char* bitFields[] = {"1", "0", "1", "1"};
    for (int selector = 0; selector < 4; ++selector)
        EXPECT_EQ(folded.Text(selector, SignalValue::Binary), bitFields[selector]) << selector;
    EXPECT_EQ(folded.Field(4), nullptr);
    EXPECT_EQ(folded.Text(5, SignalValue::Binary), QString());

    const SignalDefinition bus = Definition(9);
    // A 9-bit field takes two bytes, so the four fields fill the eight bytes of busValue.
    SignalValueFoldedBus span(&bus);
    // first 0x001, last 0x1FF, minimum 0x000, maximum 0x1FF
    const uint8_t busValue[8] = {0x01, 0x00, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0x01};
    span.Set(reinterpret_cast<const uint8_t*>(&sample), busValue);
    // Selectors 4 and 5 add minimum and maximum. The flag at selector 3 is padded to the signal's
    // width, hence "001" and not "1".
    const char* busFields[] = {"1FF", "001", "1FF", "001", "000", "1FF"};
    for (int selector = 0; selector < 6; ++selector)
        EXPECT_EQ(span.Text(selector, SignalValue::Hex), busFields[selector]) << selector;
    // Above, selector 3 reads the same as the first value. Here all four fields are 5, so "0"
    // shows that it tells whether the value changed.
    const uint8_t flat[8] = {0x05, 0x00, 0x05, 0x00, 0x05, 0x00, 0x05, 0x00};
    span.Set(reinterpret_cast<const uint8_t*>(&sample), flat);
    EXPECT_EQ(span.Text(3, SignalValue::Unsigned), "0");

    // A raw value has no folded fields: every selector tried gives the value in the first 9 bits,
    // 0x001.
    SignalValueRaw raw(&bus);
    raw.Set(reinterpret_cast<const uint8_t*>(&sample), busValue);
    for (int selector = 0; selector < 6; ++selector)
        EXPECT_EQ(raw.Text(selector, SignalValue::Unsigned), "1");
}

} // namespace
