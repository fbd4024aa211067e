// A client's road to a capture, against the program itself with a simulated probe: a user
// connection, a session taken up, a project file that brings the link up, then the capture
// unit's features and ranges, the register accesses on the session's capture port and its
// refusal of a logical unit it does not know.

#include "app/tests/CaptureProcessFixture.h"
#include "common/KsErrorCodes.h"

#include <gtest/gtest.h>

namespace {

using namespace proctest;

using CaptureRoadProcessTest = CaptureProcessFixture;

TEST_F(CaptureRoadProcessTest, AProjectFileBringsTheLinkUpAndTheCapturePortAnswersFromTheProbe)
{
    TakeUpSession();
    ASSERT_NE(unit, nullptr);

    BringLinkUp();

    // The probe's channel group and its ranges; asked twice, the same answers, so the first
    // questions left nothing behind.
    zelGrpc::CaptureFeaturesRequest features;
    features.set_logicalunituuid(logicalUnit);
    zelGrpc::CaptureRangesRequest ranges;
    ranges.set_logicalunituuid(logicalUnit);
    ranges.set_samplewidth(64);
    ranges.set_ipmemory(4096);
    ranges.set_init(true);
    for (int round = 0; round < 2; ++round) {
        const auto groups = Call(*unit, &Stub::CaptureFeatures, features);
        ASSERT_EQ(groups.channelgroup_size(), 1) << LastError(*unit);
        EXPECT_EQ(groups.channelgroup(0).name(), "QSFP0");
        EXPECT_EQ(groups.channelgroup(0).indices_size(), 4);
        const auto answer = Call(*unit, &Stub::CaptureRanges, ranges);
        ASSERT_TRUE(answer.success()) << LastError(*unit);
        EXPECT_EQ(answer.nrofcapturesrange().min(), 1u);
        EXPECT_GT(answer.nrofcapturesrange().max(), 1u);
        EXPECT_EQ(answer.samplespercapturerange().max(), 4096u);
        EXPECT_GT(answer.samplespercapturelist_size(), 0);
    }

    // A probe read gives exactly one value.
    zelGrpc::MmrAccesProbeRequest probeRead;
    probeRead.set_bank(0);
    probeRead.mutable_mmracces()->set_type(0);
    probeRead.mutable_mmracces()->set_addr(0);
    const auto probeReply = Call(*unit, &Stub::MmrAccesProbe, probeRead);
    EXPECT_TRUE(probeReply.success()) << LastError(*unit);
    EXPECT_EQ(probeReply.data_size(), 1);

    // Written, then read back from the scratch register (the platform registers are 16 bits wide).
    for (bool write : {true, false}) {
        zelGrpc::MmrAccessRequest access;
        access.set_write(write);
        access.set_address(0);
        access.set_data(write ? 0xC35Au : 0);
        access.set_mask(0xFFFFFFFF);
        const auto reply = Call(*unit, &Stub::MmrAccess, access);
        ASSERT_TRUE(reply.success()) << LastError(*unit);
        if (!write) {
            EXPECT_EQ(reply.data(), 0xC35Au);
        }
    }

    // A logical unit the server does not know: the lookup's code, and no answer invented.
    zelGrpc::CaptureFeaturesRequest unknown;
    zelGrpc::CaptureFeaturesReply none;
    unknown.set_logicalunituuid(logicalUnit + 0x1000);
    none = Call(*unit, &Stub::CaptureFeatures, unknown);
    EXPECT_EQ(none.channelgroup_size(), 0);
    EXPECT_NE(LastError(*unit).find("0x8003000c"), std::string::npos);
    zelGrpc::CaptureRangesRequest unknownRanges;
    unknownRanges.set_logicalunituuid(logicalUnit + 0x1000);
    EXPECT_FALSE(Call(*unit, &Stub::CaptureRanges, unknownRanges).success());
    EXPECT_NE(LastError(*unit).find("0x8003000c"), std::string::npos);
    // A probe read the probe software refuses (a bank it does not have) fails with the probe's
    // code at once, not with the port's reply time-out.
    zelGrpc::MmrAccesProbeRequest refusedRead = probeRead;
    refusedRead.set_bank(3);
    EXPECT_FALSE(Call(*unit, &Stub::MmrAccesProbe, refusedRead).success());
    EXPECT_NE(LastError(*unit).find("0xf00d0002"), std::string::npos) << LastError(*unit);
    // The port still answers the probe after the refusals.
    EXPECT_EQ(Call(*unit, &Stub::MmrAccesProbe, probeRead).data_size(), 1);
}

} // namespace
