/*
 * Checks the arithmetic that turns capture settings into page counts, trigger offsets and transfer
 * sizes. Payload() builds the settings, Compute() derives the per-capture values from them, and
 * Size() or Update() then works out totals for a number of captures. Compute() therefore has to
 * come first on an object.
 */
#include "kcom/CaptureUnitConfig.h"
#include "probesw/links/MemWriteParams.h"
#include "probesw/links/TransferParams.h"

#include <gtest/gtest.h>

namespace {

CaptureUnitConfig Payload(IpType ipType, int32_t mode, int64_t triggerPosition, int32_t probes,
                          int64_t samples, int64_t captures)
{
    CaptureUnitConfig p;
    p.setIpType(ipType);
    p.setNrProbes(probes);
    CaptureControlSettings& c = p.GetCaptureControlSettings();
    c.setTransferMode(mode);
    c.setTriggerPosition(triggerPosition);
    c.setSamplesPerCapture(samples);
    c.setNrOfCaptures(captures);
    return p;
}

} // namespace

TEST(MemWriteParams, FlagPagesAndTriggerOffset)
{
    struct Case
    {
        const char* name;
        CaptureUnitConfig payload;
        uint32_t flag, words, pages;
        uint64_t triggerOffset;
    };
    // In mode 2 the trigger position decides the flag, which turns on between 254 and 255 here.
    // With the flag set, one word gives (1 * 1280 * 2 + 4095) >> 12 = 1, plus 1, so 2 pages.
    // Without it, 4 * 1024 * 1 * 2 = 8192 bytes are 2 pages as well. Trigger offsets are position
    // times words, 100 * 2 = 200, and IP type 1 adds 8 in mode 1.
    const Case cases[] = {
        // 4 captures of 1024 samples of 2 words: 16384 bytes, 4 pages.
        {"ip type 0", Payload(IpType::Default, 1, 100, 32, 1024, 4), 0, 2, 4, 200},
        // (2 * 1280 * 2 + 4095) >> 12 = 2, plus 1.
        {"ip type 1", Payload(IpType::ExtendedWidth, 1, 100, 17, 1024, 4), 1, 2, 3, 208},
        {"mode 2, trigger late", Payload(IpType::Default, 2, 255, 16, 1024, 4), 1, 1, 2, 255},
        {"mode 2, trigger early", Payload(IpType::Default, 2, 254, 16, 1024, 4), 0, 1, 2, 254},
        {"one probe takes a word", Payload(IpType::Default, 1, 0, 1, 4096, 1), 0, 1, 2, 0},
    };
    for (const Case& c : cases) {
        MemWriteParams m;
        m.Compute(c.payload);
        EXPECT_EQ(m.flag, c.flag) << c.name;
        EXPECT_EQ(m.words, c.words) << c.name;
        EXPECT_EQ(m.pages, c.pages) << c.name;
        EXPECT_EQ(m.triggerOffset, c.triggerOffset) << c.name;
    }
}

TEST(TransferParams, WordsBlocksAndSize)
{
    // Transfer flag only in mode 2, also for IP type 1.
    TransferParams t;
    t.Compute(Payload(IpType::ExtendedWidth, 1, 0, 32, 1024, 4));
    EXPECT_EQ(t.flag, 0);
    EXPECT_EQ(t.uuid, 0xDEADu);
    EXPECT_EQ(t.Size(0), 0u);
    // F = 1024 * 32 = 32768 bits; 4 captures: 4 * 8 * (512 + 4) bytes.
    EXPECT_EQ(t.Size(4), 4u * 8 * (512 + 4));
    // 32768 bits are 512 words of 64 bits. Mode 1 counts the words of all 4 captures, 2048, while
    // mode 2 below counts 512 for the same Size().
    EXPECT_EQ(t.sampleWords, 512u * 4);
    EXPECT_EQ(t.infoWords, 16u);
    EXPECT_EQ(t.blocks, 4u);

    TransferParams late;
    late.Compute(Payload(IpType::ExtendedWidth, 2, 0, 32, 1024, 4));
    EXPECT_EQ(late.flag, 1);
    EXPECT_EQ(late.Size(4), 4u * 8 * (512 + 4)) << "the same bytes in both modes";
    EXPECT_EQ(late.sampleWords, 512u);
    // (40960 + 32767) >> 15 is 2, so 3 blocks with the extra one.
    EXPECT_EQ(late.blocks, ((1280u * 32 + 0x7FFF) >> 15) + 1);
    EXPECT_EQ(late.Size(0), 0u);

    TransferParams one;
    one.Compute(Payload(IpType::Default, 1, 0, 1, 64, 1));
    one.Update(1);
    EXPECT_EQ(one.words, 1u);
    EXPECT_EQ(one.sampleWords, 16u) << "64 samples of 16 bits";
}
