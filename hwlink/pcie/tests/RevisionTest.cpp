/*
 * Checks how hardware and embedded software revisions are parsed from text, decoded from register
 * values, compared and read from a board. The first three tests work on plain values. The last
 * puts OneRegister, which answers every address with the same value or error code, behind the read
 * functions and checks the returned value, the error entries and the addresses asked for.
 */
#include "common/KsErrorCodes.h"
#include "hwlink/core/EmbSwRevision.h"
#include "hwlink/core/HwRevision.h"
#include "hwlink/pcie/PciBoardAccess.h"

#include <gtest/gtest.h>

namespace {

TEST(Revision, ParsesTexts)
{
    // Missing, empty, negative or non-numeric parts count as 0, and parts beyond the third are
    // ignored. Larger numbers are cut to the width of their field: 300 is 256 + 44 and gives major
    // 44, 65537 is 65536 + 1 and gives patch 1.
    const struct
    {
        const char* text;
        unsigned major, minor, patch;
        unsigned embMajor, embMinor;
    } cases[] = {
        {"1.5.0", 1, 5, 0, 1, 5},   {"2", 2, 0, 0, 2, 0},         {"", 0, 0, 0, 0, 0},
        {"1.5.0.7", 1, 5, 0, 1, 5}, {"300.1", 44, 1, 0, 44, 1},   {"1..5", 1, 5, 0, 1, 5},
        {"1.x.3", 1, 0, 3, 1, 0},   {"1.2.65537", 1, 2, 1, 1, 2}, {"-1.2", 0, 2, 0, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const HwRevision hw = HwRevision::FromString(c.text);
        EXPECT_EQ(hw.getMajor(), c.major);
        EXPECT_EQ(hw.getMinor(), c.minor);
        EXPECT_EQ(hw.getPatch(), c.patch);
        EXPECT_FALSE(hw.isGolden());
        const EmbSwRevision emb = EmbSwRevision::FromString(c.text);
        EXPECT_EQ(emb.getMajor(), c.embMajor);
        EXPECT_EQ(emb.getMinor(), c.embMinor);
    }
    EXPECT_EQ(HwRevision::FromString("1.5.0").ToString(), "1.5.0");
    EXPECT_EQ(EmbSwRevision::FromString("2").ToString(), "2.0");
}

TEST(Revision, DecodesRegisters)
{
    // 0x01058003 splits into major 0x01, minor 0x05 and a lower half of 0x8003, whose top bit is
    // the golden flag and whose other 15 bits are patch 3.
    const HwRevision golden = HwRevision::FromRegister(0x01058003);
    EXPECT_EQ(golden.ToString(), "1.5.3");
    EXPECT_TRUE(golden.isGolden());
    const HwRevision application = HwRevision::FromRegister(0x01050003);
    EXPECT_EQ(application.ToString(), "1.5.3");
    EXPECT_FALSE(application.isGolden());
    // With all bits set the patch still stops at 15 bits, because the flag takes the sixteenth.
    EXPECT_EQ(HwRevision::FromRegister(0xFFFFFFFF).getPatch(), 0x7FFF);

    // Only the lower half counts: 0x02 is the major and 0x03 the minor, whatever the upper half
    // holds.
    EXPECT_EQ(EmbSwRevision::FromRegister(0xABCD0203), EmbSwRevision(2, 3));
    EXPECT_EQ(EmbSwRevision::FromRegister(0x00000203), EmbSwRevision(2, 3));
}

TEST(Revision, ComparesWithoutTheGoldenFlag)
{
    EXPECT_TRUE(HwRevision(1, 5, 0) < HwRevision(1, 5, 1));
    // Fields compare as numbers from the major down, so minor 10 beats 9 although the patch 255 is
    // larger. A comparison of texts would put 1.10 before 1.9.
    EXPECT_FALSE(HwRevision(1, 10, 0) < HwRevision(1, 9, 255));
    EXPECT_TRUE(HwRevision(1, 9, 255) < HwRevision(1, 10, 0));
    EXPECT_TRUE(HwRevision(1, 255, 0) < HwRevision(2, 0, 0));

    const HwRevision golden(1, 5, 0, true);
    const HwRevision application(1, 5, 0, false);
    // Neither is lower than the other, so the two rank as equal in spite of their different flags.
    EXPECT_FALSE(golden < application);
    EXPECT_FALSE(application < golden);

    // A configured patch above what the register can show is higher than any board.
    EXPECT_TRUE(HwRevision::FromRegister(0x01057FFF) < HwRevision::FromString("1.5.32768"));

    EXPECT_NE(EmbSwRevision(1, 2), EmbSwRevision(1, 3));
    EXPECT_FALSE(EmbSwRevision(1, 2) != EmbSwRevision::FromString("1.2"));
}

// A register space of one value; reads fail with the code when it is set.
class OneRegister : public PciBoardAccess
{
public:
    quint32 ReadRegister(quint32 address, quint32& out) override
    {
        // Noted before the code is looked at, so failing reads are recorded as well.
        addresses.push_back(address);
        if (code == 0)
            out = value;
        return code;
    }
    quint32 WriteRegister(quint32, quint32) override { return 0; }
    quint32 Write(const quint8*, quint32) override { return 0; }

    quint32 value = 0;
    quint32 code = 0;
    std::vector<quint32> addresses;
};

TEST(Revision, ReadsTheBoardsRegistersIntoAResult)
{
    OneRegister board;
    board.value = 0x01058003;
    const VelResV<HwRevision> hw = ReadHwRevision(&board);
    EXPECT_TRUE(hw.IsEmpty());
    EXPECT_EQ(hw.getValue().ToString(), "1.5.3");
    EXPECT_TRUE(hw.getValue().isGolden());
    board.value = 0x0204;
    EXPECT_EQ(ReadEmbSwRevision(&board).getValue(), EmbSwRevision(2, 4));
    // One read for each revision: 0x10 for the hardware, then 0x0C for the embedded software.
    EXPECT_EQ(board.addresses, (std::vector<quint32>{0x10, 0x0C}));

    board.code = KsErr::HwPciUnsupportedOnWindows;
    const VelResV<EmbSwRevision> failed = ReadEmbSwRevision(&board);
    // A failed read yields exactly one entry, carrying the text and code of the error, and the
    // value stays default-constructed.
    ASSERT_EQ(failed.Count(), 1);
    EXPECT_EQ(failed.At(0)->getText(), "PCI is not supported on Windows. (ERROR : 0x90030003)");
    EXPECT_EQ(failed.getValue(), EmbSwRevision());

    // A slot without a board never reaches one.
    const VelResV<HwRevision> none = ReadHwRevision(nullptr);
    // A null board is a valid argument: it comes back as an error result and is not dereferenced.
    ASSERT_TRUE(none.HasError());
    EXPECT_EQ(none.At(0)->getCode(), KsErr::HwPcieDriverStartFailed);
}

} // namespace
