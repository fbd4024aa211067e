/*
 * Fills the raw IP ROM bytes by hand, parses them and checks the decoded record. GetRaw gives
 * direct access to the buffer, and a change shows in the record only after Parse. Multi-byte words
 * are stored low byte first.
 */
#include "probesw/links/IpRomInfo.h"

#include <gtest/gtest.h>

TEST(IpRomInfo, AnAllZeroRomParsesAndIsAvailable)
{
    IpRomInfo rom;
    EXPECT_FALSE(rom.IsAvailable());
    rom.Parse();
    EXPECT_TRUE(rom.IsAvailable());
    const IpRomRecord& r = rom.GetRecord();
    EXPECT_EQ(r.romWord, 0);
    EXPECT_EQ(r.ipUuid, std::string(32, '0'));
    EXPECT_EQ(r.ecoSupport, 0);
    EXPECT_EQ(r.romCount35, 1);
    EXPECT_TRUE(r.entries.empty());
}

TEST(IpRomInfo, FieldsAndEntriesAtTheirOffsets)
{
    IpRomInfo rom;
    auto& raw = rom.GetRaw();
    raw[0] = 0x34;
    raw[1] = 0x12;
    for (int i = 0; i < 16; ++i)
        raw[2 + i] = static_cast<uint8_t>(0x11 * i);
    raw[18] = 0x80;
    raw[32] = 0xF7;
    raw[33] = 0xCD;
    raw[34] = 0xAB;
    raw[35] = 0x3F; // bits 0-3 plus 1
    raw[36] = 0x01;
    raw[37] = 0x02;
    raw[47] = 0xF2; // two entries; the high nibble is not read
    // Bytes 0xAB and 0xCD share a nibble split: a takes 0xD above 0xAB, and c takes 0xEF above
    // 0xC. The high nibble of the sixth byte selects the size, here 2 for 0x400.
    const uint8_t entry0[8] = {0xAB, 0xCD, 0xEF, 0x5A, 0x03, 0x20, 0x01, 0x99};
    const uint8_t entry1[8] = {0, 0, 0, 0, 0, 0x90, 0, 0};
    std::copy(entry0, entry0 + 8, raw.begin() + 48);
    std::copy(entry1, entry1 + 8, raw.begin() + 56);
    rom.Parse();
    const IpRomRecord& r = rom.GetRecord();
    EXPECT_EQ(r.romWord, 0x1234);
    EXPECT_EQ(r.ipUuid, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(r.ecoSupport, 0x80);
    EXPECT_EQ(r.romNibble32, 7);
    EXPECT_EQ(r.romWord33, 0xABCD);
    EXPECT_EQ(r.romCount35, 0x10);
    EXPECT_EQ(r.romWord36, 0x0201);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].a, 0xDAB);
    EXPECT_EQ(r.entries[0].c, 0xEFC);
    EXPECT_EQ(r.entries[0].d, 0xA);
    EXPECT_EQ(r.entries[0].e, 0x5);
    EXPECT_EQ(r.entries[0].f, 1);
    EXPECT_EQ(r.entries[0].g, 1);
    EXPECT_EQ(r.entries[0].size, 0x400u);
    EXPECT_EQ(r.entries[1].size, 0u); // 9 is no size

    raw[47] = 15;
    // Parsing again replaces the entries, so the count is 15 and not 17.
    rom.Parse();
    EXPECT_EQ(rom.GetRecord().entries.size(), 15u); // bytes 48-167
}
