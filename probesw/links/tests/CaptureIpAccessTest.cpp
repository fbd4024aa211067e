#include "probesw/links/CaptureIpAccess.h"
#include "probesw/core/IpHwAccess.h"
#include "probesw/core/IpMboxDrvSw.h"
#include "probesw/links/CaptureStatusDecoder.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CaptureIpAccessTest, PendingWritesMergeByMask)
{
    IpMboxDrvSw mbox;
    IpHwAccess hw(mbox);
    CaptureIpAccess access(hw);
    access.SetPending(8, 0x02, 0x02);
    access.SetPending(8, 0x20, 0x20);
    EXPECT_EQ(access.Pending().at(8), 0x22);
    access.SetPending(8, 0x00, 0x02);
    EXPECT_EQ(access.Pending().at(8), 0x20);
    access.SetPending(9, 0xFF, 0x0F); // only the mask's bits are kept
    EXPECT_EQ(access.Pending().at(9), 0x0F);

    CaptureIpAccess idle(hw);
    const VelResStd nothing = idle.FlushPending(); // no access at all
    EXPECT_EQ(nothing.MsgCount(), 0u);
    EXPECT_EQ(mbox.getSendCounter(), 0);
}

TEST(CaptureStatusDecoderTest, FieldsOfTheStatusVector)
{
    // Default IP, 16 probes, IP memory of 1024 samples: A 10 bits, B 31, C 34,
    // then state, overflow and complete: 80 bits in 10 bytes.
    CaptureStatusDecoder d(IpType::Default, 1024, 64, 16);
    EXPECT_EQ(d.CaptureWidth(), 10u);
    EXPECT_EQ(d.BlockWidth(), 31u);
    EXPECT_EQ(d.SampleWidth(), 34u);
    EXPECT_EQ(d.StatusBytes(), 10u);
    // A = 17, B = 0, C = 1, state 2, overflow 0, complete 0.
    const std::vector<uint8_t> running{0x11, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x10};
    CaptureIpStatus s = d.Decode(running);
    EXPECT_EQ(s.ipState, 2u);
    EXPECT_EQ(s.sampleNr, 17u);
    EXPECT_EQ(s.captureNr, 1u);
    EXPECT_EQ(s.complete, 0);
    // Complete with 2 captures: the sample count reads 0.
    const std::vector<uint8_t> done{0x11, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x80};
    s = d.Decode(done);
    EXPECT_EQ(s.captureNr, 2u);
    EXPECT_EQ(s.sampleNr, 0u);
    EXPECT_EQ(s.complete, 1);
    EXPECT_EQ(s.ipState, 0u);

    // A capture bigger than the IP's memory counts blocks of 256 in B.
    CaptureStatusDecoder big(IpType::Default, 1024, 4096, 16);
    const std::vector<uint8_t> blocks{0x05, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(big.Decode(blocks).sampleNr, 3u * 256 + 5);
    // The extended-width IP counts up to 256 captures.
    EXPECT_EQ(CaptureStatusDecoder(IpType::ExtendedWidth, 0, 0, 16).CaptureWidth(), 8u);
}
