/*
 * Checks the register-access command from its text form through its translation to KCom up to the
 * handler that runs it, and the sample-data command's use of pool buffers. The Access helper
 * supplies the same field values to the tests, which vary only the target and the access type. No
 * hardware is involved: the handler test uses a unit without an encoder, so an access that really
 * runs shows itself by its error.
 */
#include "common/KsErrorCodes.h"
#include "hwlink/core/BufferPool.h"
#include "hwlink/msg/Hw2KcMmrAccess.h"
#include "hwlink/msg/HwCmdMmrAccess.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsgMmrAccess.h"
#include "hwlink/unit/HwCmdHandler.h"
#include "hwlink/unit/HwUnit.h"
#include "kcom/KComCommands.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every field gets a different value, so a translation that swaps two of them fails a check.
HwCmdMmrAccess Access(bool probe, bool ip, quint32 type)
{
    HwCmdMmrAccess cmd;
    cmd.setProbeAccess(probe);
    cmd.setIpAccess(ip);
    cmd.setBank(2);
    cmd.setIndex(0x1f);
    cmd.setAccessType(type);
    cmd.setMode(3);
    cmd.setAddress(0xabc);
    cmd.setData(0x1234);
    cmd.setMask(0xffff);
    return cmd;
}

TEST(HwCmdMmrAccess, PrintsItsFields)
{
    HwCmdMmrAccess cmd = Access(true, false, 0);
    // The write flag is separate from the access type: the text shows write : 1 next to type : 0.
    cmd.setWrite(true);
    QString text;
    cmd.ToString(text);
    EXPECT_EQ(text, "type : 0x00011001\nthreadType : 0\nhandled : 0\n\n"
                    "write : 1\nprobeAccess : 1\nipAccess : 0\n\n"
                    "bank : 2\nindex : 1f\ntype : 0\nmode : 3\n\n"
                    "address : abc\ndata : 1234\nmask : ffff\n");
}

TEST(HwMsgMmrAccess, PrintsItsData)
{
    HwMsgMmrAccess msg(7);
    msg.setData(6699);
    QString text;
    msg.ToString(text);
    EXPECT_EQ(text, "type : 0x00021001\nsequenceNr : 7\nuuid : 0\nhandled : 0\n\ndata : 0x00001a2b\n");
}

// Type 0 is a read, so its single data slot goes out with value and mask 0 although the command
// holds 0x1234 and 0xffff. Types 1 and 2 send the command's data. For an IP access the index 0x1f
// becomes the link.
TEST(Hw2KcMmrAccess, TranslatesProbeAndIpAccesses)
{
    {
        const auto kcom = Hw2KcMmrAccess().ToKComCmd(Access(true, false, 0));
        auto* probe = dynamic_cast<KComCmd_ProbeRegisterAccess*>(kcom.get());
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->Payload().getBank(), 2);
        EXPECT_EQ(probe->Payload().getIndex(), 0x1f);
        EXPECT_EQ(probe->Payload().getType(), 0);
        EXPECT_EQ(probe->Payload().getMode(), 3);
        EXPECT_EQ(probe->Payload().getAddr(), 0xabc);
        // A read carries the slot the probe software fills.
        ASSERT_EQ(probe->Payload().NrOfData(), 1u);
        EXPECT_EQ(probe->Payload().DataAt(0).getValue(), 0u);
        EXPECT_EQ(probe->Payload().DataAt(0).getMask(), 0u);
    }
    {
        const auto kcom = Hw2KcMmrAccess().ToKComCmd(Access(true, false, 1));
        auto* probe = dynamic_cast<KComCmd_ProbeRegisterAccess*>(kcom.get());
        ASSERT_NE(probe, nullptr);
        ASSERT_EQ(probe->Payload().NrOfData(), 1u);
        EXPECT_EQ(probe->Payload().DataAt(0).getValue(), 0x1234u);
        EXPECT_EQ(probe->Payload().DataAt(0).getMask(), 0xffffu);
    }
    {
        const auto kcom = Hw2KcMmrAccess().ToKComCmd(Access(false, true, 2));
        auto* ip = dynamic_cast<KComCmd_IpRegisterAccess*>(kcom.get());
        ASSERT_NE(ip, nullptr);
        EXPECT_EQ(ip->Payload().getLink(), 0x1f);
        EXPECT_EQ(ip->Payload().getType(), 2);
        EXPECT_EQ(ip->Payload().getAddr(), 0xabc);
        ASSERT_EQ(ip->Payload().NrOfData(), 1u);
        EXPECT_EQ(ip->Payload().DataAt(0).getValue(), 0x1234u);
    }
    // Null is the answer both for an access that names no target and for a command of another
    // type; MmrAccess turns it into an error result.
    EXPECT_EQ(Hw2KcMmrAccess().ToKComCmd(Access(false, false, 0)), nullptr);
    EXPECT_EQ(Hw2KcMmrAccess().ToKComCmd(KsCmd(0x11002)), nullptr);
}

TEST(HwCmdSampleData, KeepsACopyInAPoolBuffer)
{
    std::vector<uint8_t> source(3000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i);
    BufferPool& pool = BufferPool::Instance();
    // The pool is shared by the whole process, so the test compares with the count it found and
    // does not expect 0.
    const uint32_t before = pool.InUse(3000);
    auto* cmd = new HwCmdSampleData(42, source.data(), 3000, 1, true);
    EXPECT_EQ(pool.InUse(3000), before + 1);
    // Overwrites the source, so the old bytes can only come from the command's own copy. Byte 2999
    // was filled with 2999 modulo 256, which is 183.
    source.assign(source.size(), 0xEE);
    EXPECT_EQ(cmd->getData()[0], 0);
    EXPECT_EQ(cmd->getData()[2999], uint8_t(2999));
    EXPECT_EQ(cmd->getType(), HwCmd::kTypeSampleData);

    QString text;
    cmd->ToString(text);
    EXPECT_EQ(text, "type : 0x00013007\nthreadType : 0\nhandled : 0\n\n"
                    "captureUnitUuid : 42\ndata length : 3000\ndataType : 1\nlastPacket : 1");
    delete cmd;
    EXPECT_EQ(pool.InUse(3000), before);
}

TEST(HwCmdHandler, RunsOnlyUnhandledRegisterAccesses)
{
    HwUnit unit(nullptr);
    HwCmdHandler handler(&unit);

    KsCmd other(HwCmd::kTypeSampleData);
    handler.Handle(&other);
    EXPECT_FALSE(other.isHandled());

    HwCmdMmrAccess done = Access(true, false, 0);
    done.setHandled(true);
    handler.Handle(&done);
    // A missing result proves the command was skipped: had it run, the absent encoder would have
    // added an error.
    EXPECT_EQ(done.getResult(), nullptr);

    // Without an encoder the access fails, but it is finished.
    HwCmdMmrAccess access = Access(true, false, 0);
    handler.Handle(&access);
    EXPECT_TRUE(access.isHandled());
    ASSERT_NE(access.getResult(), nullptr);
    EXPECT_EQ(access.getResult()->At(0)->getCode(), KsErr::PciKComInterfaceNotFound);
}

} // namespace
