/*
 * Checks SRecord::Parse and Format against fixed texts. Well-formed records must format back to
 * the text they were read from, wide addresses must get the matching byte count, and malformed
 * input must be refused with the status that names its fault.
 */
#include "base/SRecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

SRecord::Status ParseText(const char* text, SRecord& record)
{
    return SRecord::Parse(reinterpret_cast<const uint8_t*>(text), std::strlen(text), record);
}

// A classic image: header, three data records, the record count and the end record.
const char* const kGolden[] = {
    "S00F000068656C6C6F202020202000003C",
    "S11F00007C0802A6900100049421FFF07C6C1B787C8C23783C6000003863000026",
    "S11F001C4BFFFFE5398000007D83637880010014382100107C0803A64E800020E9",
    "S111003848656C6C6F20776F726C642E0A0042",
    "S5030003F9",
    "S9030000FC",
};

TEST(SRecordTest, GoldenRecordsParseAndFormatBackToTheSameText)
{
    for (const char* text : kGolden) {
        SRecord record;
        ASSERT_EQ(ParseText(text, record), SRecord::Status::Ok) << text;
        EXPECT_EQ(record.Format(), text);
    }
    SRecord header;
    ParseText(kGolden[0], header);
    EXPECT_EQ(header.type, 0);
    // The count 0x0F is 15 bytes: 2 of address, 12 of data and 1 checksum. The data begins with 68
    // 65 6C 6C 6F, "hello".
    EXPECT_EQ(std::string(header.data.begin(), header.data.begin() + 5), "hello");
    SRecord data;
    ParseText(kGolden[3], data);
    EXPECT_EQ(data.address, 0x38u);
    // 0x11 is 17 bytes, less 2 of address and 1 checksum.
    EXPECT_EQ(data.data.size(), 14u);
    SRecord count;
    ParseText(kGolden[4], count);
    EXPECT_EQ(count.type, 5);
    // An S5 record carries its number of records in the address field and has no data.
    EXPECT_EQ(count.address, 3u);
    EXPECT_TRUE(count.data.empty());
}

TEST(SRecordTest, WideAddressesTakeTheirTypesByteCounts)
{
    SRecord s3;
    s3.type = 3;
    s3.address = 0x12345678;
    s3.data = {0xAB};
    // The count 06 covers 4 address bytes, 1 data byte and the checksum. The bytes from the count
    // on add up to 0x1C5; the low byte C5 inverted is 3A.
    EXPECT_EQ(s3.Format(), "S30612345678AB3A");
    SRecord back;
    ASSERT_EQ(ParseText("S30612345678AB3A", back), SRecord::Status::Ok);
    EXPECT_EQ(back.address, 0x12345678u);
    SRecord s8;
    s8.type = 8;
    s8.address = 0x010203;
    EXPECT_EQ(s8.Format(), "S804010203F5");
    // Lower-case digits are read too.
    ASSERT_EQ(ParseText("s9030000fc", back), SRecord::Status::NoStart);
    // Only the hex digits may be lower case, not the leading S.
    ASSERT_EQ(ParseText("S9030000fc", back), SRecord::Status::Ok);
}

TEST(SRecordTest, MalformedRecordsAreRefusedWithTheirReason)
{
    // S9040000FC announces 4 bytes where 3 follow, and S90100FE announces 1 where 2 follow.
    // S9030000FD has the right form, but its checksum should be FC.
    const struct
    {
        const char* text;
        SRecord::Status status;
    } cases[] = {
        {"", SRecord::Status::NoStart},
        {"s9030000FC", SRecord::Status::NoStart},
        {"S", SRecord::Status::BadType},
        {"S4030000FC", SRecord::Status::BadType},
        {"SX030000FC", SRecord::Status::BadType},
        {"S9030000F", SRecord::Status::BadHex},
        {"S9030000FG", SRecord::Status::BadHex},
        {"S903 000FC", SRecord::Status::BadHex},
        {"S9030000FC\n", SRecord::Status::BadHex},
        {"S9040000FC", SRecord::Status::BadCount},
        {"S90100FE", SRecord::Status::BadCount},
        {"S9030000FD", SRecord::Status::BadChecksum},
        {"S111003848656C6C6F20776F726C642E0A0043", SRecord::Status::BadChecksum},
    };
    for (const auto& c : cases) {
        SRecord record;
        EXPECT_EQ(ParseText(c.text, record), c.status) << c.text;
    }
}

} // namespace
