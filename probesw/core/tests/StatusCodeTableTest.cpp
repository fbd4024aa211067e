#include "probesw/core/StatusCodeTable.h"

#include <gtest/gtest.h>

#include <map>

TEST(StatusCodeTable, HoldsEveryCodeOnceWithTheSeverityMix)
{
    StatusCodeTable table;
    std::size_t count = 0;
    const StatusCodeEntry* entries = StatusCodeTable::Entries(count);
    EXPECT_EQ(count, 195u);
    EXPECT_EQ(table.Size(), 195u); // no duplicate codes

    std::map<int, int> bySeverity;
    std::map<uint32_t, int> byFamily;
    for (std::size_t i = 0; i < count; ++i) {
        ++bySeverity[entries[i].severity];
        ++byFamily[entries[i].code >> 16];
        const uint32_t family = entries[i].code >> 16;
        if (family >= 0xF001 && family <= 0xF01E) {
            const std::string text = entries[i].text;
            ASSERT_EQ(text[0], '<') << std::hex << entries[i].code;
            EXPECT_NE(text.find(">:: "), std::string::npos) << std::hex << entries[i].code;
        }
    }
    EXPECT_EQ(bySeverity[1], 6);
    EXPECT_EQ(bySeverity[2], 31);
    EXPECT_EQ(bySeverity[3], 125);
    EXPECT_EQ(bySeverity[4], 33);

    const std::map<uint32_t, int> expectedFamilies = {
        {0xF001, 32}, {0xF002, 3}, {0xF003, 6},  {0xF004, 4},  {0xF005, 12}, {0xF006, 3},
        {0xF007, 8},  {0xF008, 7}, {0xF009, 8},  {0xF00A, 4},  {0xF00B, 14}, {0xF00C, 5},
        {0xF00D, 2},  {0xF00E, 5}, {0xF00F, 4},  {0xF010, 15}, {0xF011, 19}, {0xF012, 1},
        {0xF014, 1},  {0xF015, 1}, {0xF016, 1},  {0xF017, 2},  {0xF018, 5},  {0xF019, 6},
        {0xF01A, 1},  {0xF01B, 1}, {0xF01C, 16}, {0xF01D, 5},  {0xF01E, 3},  {0xFFFF, 1}};
    EXPECT_EQ(byFamily, expectedFamilies);
}

TEST(StatusCodeTable, LookupCombinesTableTextAndDetail)
{
    struct Case
    {
        uint32_t code;
        std::string detail;
        int32_t severity;
        std::string text;
    };
    const Case cases[] = {
        {0xF0010010, "", 1, "<LINK>:: Link synchronised and enabled."},
        {0xF0010010, "x", 1, "<LINK>:: Link synchronised and enabled. (x)"},
        {0xF0000001, "free text", 1, "free text"},
        {0xF0000001, "", 1, ""},
        {0xF0070007, "", 3, "Unknown error code received."},
        {0xF0070007, "detail is dropped", 3, "Unknown error code received."},
        {0xFFFF0000, "", 3, "Unexpected error condition encountered."},
        {0xF0070001, "", 4, "<PLATFORM>:: Access to memory mapped register failed."},
        {0xF0030004, "", 2,
         "<QPLL>:: QPLL not locked. QPLL has been configured but does not lock defore end of locking time "
         "period."},
        {0xF01C0007, "a", 3, "<FLASH>:: Page discontiuity detected. Some data may be lost. (a)"},
    };
    StatusCodeTable table;
    for (const auto& c : cases) {
        int32_t severity = 0;
        std::string text;
        table.Lookup(c.code, c.detail, severity, text);
        EXPECT_EQ(severity, c.severity) << std::hex << c.code;
        EXPECT_EQ(text, c.text) << std::hex << c.code;
    }
}

TEST(StatusCodeTable, FamilyF013DoesNotExist)
{
    StatusCodeTable table;
    for (uint32_t low = 0; low < 0x20; ++low)
        EXPECT_EQ(table.Find(0xF0130000 | low), nullptr);
    EXPECT_NE(table.Find(0xF0110013), nullptr);
}
