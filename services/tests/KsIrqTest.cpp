/*
 * Drives KsIrq against notification clients on local ports that record what reaches them.
 * EnableIrq opens a channel for an address and port, and only then can SetIrqRouting give it unit
 * link numbers; the send calls choose channels by those numbers and return a result list that
 * stays empty when delivery worked. The snapshots are read right after a send returns, so the
 * tests count on delivery being finished by then.
 */
#include "testsupport/TestNotificationClient.h"

#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "services/KsIrq.h"

#include <gtest/gtest.h>

namespace {

const QHostAddress kLocal("127.0.0.1");

// Counts the entries with one code, so a test can ask for exactly one such failure whatever else
// the result holds.
int Errors(const VelRes& res, quint32 code)
{
    int count = 0;
    for (int i = 0; i < res.Count(); ++i)
        count += res.At(i)->getCode() == code ? 1 : 0;
    return count;
}

VelRes SendMsg(KsIrq& irq, quint32 uuid, const QString& text)
{
    HwMsgGenericMsg msg;
    msg.setUuid(uuid);
    msg.setMsgType(StatusSeverity::Info);
    msg.setMessage(text);
    return irq.SendHwUnitMsg(&msg);
}

class KsIrqTest : public ::testing::Test
{
protected:
    quint16 A() const { return quint16(a.getPort()); }
    quint16 B() const { return quint16(b.getPort()); }

    testirq::NotificationClient a;
    testirq::NotificationClient b;
    // Declared after the clients and therefore destroyed before them, while both can still be
    // reached.
    KsIrq irq;
};

TEST_F(KsIrqTest, ChannelsAreKeptPerAddressAndPortWithTheirRouting)
{
    irq.SetIrqRouting(true, kLocal, A(), {1});
    irq.EnableIrq(true, kLocal, A());
    EXPECT_TRUE(irq.RoutingOf(kLocal, A()).isEmpty()) << "routing for a channel not yet open is lost";
    irq.SetIrqRouting(true, kLocal, A(), {1, 2});
    irq.EnableIrq(true, kLocal, A());
    EXPECT_EQ(irq.ChannelCount(), 1);
    EXPECT_EQ(irq.RoutingOf(kLocal, A()), (QList<quint32>{1, 2})) << "enabling again keeps the routing";

    irq.EnableIrq(true, kLocal, B());
    irq.SetIrqRouting(true, kLocal, B(), {2, 3});
    // Removal with a null address and port 0 applies to every open channel: taking out 2 leaves
    // {1} of {1, 2} and {3} of {2, 3}.
    irq.SetIrqRouting(false, QHostAddress(), 0, {2});
    EXPECT_EQ(irq.RoutingOf(kLocal, A()), QList<quint32>{1});
    EXPECT_EQ(irq.RoutingOf(kLocal, B()), QList<quint32>{3});

    irq.EnableIrq(false, kLocal, A());
    // Closing a channel that is closed already changes nothing; the count went from 2 to 1 with
    // the first call and stays there.
    irq.EnableIrq(false, kLocal, A());
    EXPECT_EQ(irq.ChannelCount(), 1);
}

TEST_F(KsIrqTest, HardwareMessagesGoToRoutingChannelsOrToAll)
{
    irq.EnableIrq(true, kLocal, A());
    irq.EnableIrq(true, kLocal, B());
    irq.SetIrqRouting(true, kLocal, B(), {5});
    // Uuid 0 reaches both channels, whatever their routing. 5 is routed by B alone, and 6 by
    // neither, which is not reported. That makes one message for A and two for B.
    EXPECT_TRUE(SendMsg(irq, 0, "all").IsEmpty());
    EXPECT_TRUE(SendMsg(irq, 5, "routed").IsEmpty());
    EXPECT_TRUE(SendMsg(irq, 6, "nobody").IsEmpty());
    ASSERT_EQ(a.Snapshot().hwUnitMsgs.size(), 1u);
    EXPECT_EQ(a.Snapshot().hwUnitMsgs[0].message(), "all");
    ASSERT_EQ(b.Snapshot().hwUnitMsgs.size(), 2u);
    EXPECT_EQ(b.Snapshot().hwUnitMsgs[1].message(), "routed");
}

TEST_F(KsIrqTest, InterruptsCarryEachChannelsOwnAddressAndPort)
{
    irq.EnableIrq(true, kLocal, A());
    irq.EnableIrq(true, kLocal, B());
    irq.SetIrqRouting(true, kLocal, A(), {9});
    irq.SetIrqRouting(true, kLocal, B(), {9});
    EXPECT_TRUE(irq.SendIrq(1, 2, 9, 42).IsEmpty());
    for (testirq::NotificationClient* client : {&a, &b}) {
        ASSERT_EQ(client->Snapshot().irqs.size(), 1u);
        EXPECT_EQ(client->Snapshot().irqs[0].ipaddress(), "127.0.0.1");
        EXPECT_EQ(client->Snapshot().irqs[0].portnr(), quint32(client->getPort()));
        EXPECT_EQ(client->Snapshot().irqs[0].irqsource(), 42u);
    }
    // An interrupt that no channel routes gives a warning, unlike the hardware message above that
    // nobody routes.
    const VelRes unrouted = irq.SendIrq(1, 2, 10, 42);
    ASSERT_EQ(unrouted.Count(), 1);
    EXPECT_EQ(unrouted.At(0)->getSeverity(), VelResEntry::Warning);
    EXPECT_EQ(unrouted.At(0)->getText(), QString("IRQ 42 was not sent because interrupts are not enbled for "
                                                 "HwUnit 1, HwSubUnitUuid 2, UnitLinkUuid 10."));

    // Sending to an address passes the routing by: B gets its second interrupt without a link
    // number being named, and A stays at one.
    EXPECT_TRUE(irq.SendIrqToAddress(kLocal, B(), 7).IsEmpty());
    EXPECT_EQ(b.Snapshot().irqs.size(), 2u);
    EXPECT_EQ(a.Snapshot().irqs.size(), 1u);
    // No channel is open for port 1. The caller gets one entry about it, which does not count as
    // an error.
    const VelRes none = irq.SendIrqToAddress(kLocal, 1, 7);
    ASSERT_EQ(none.Count(), 1);
    EXPECT_FALSE(none.HasError());
}

TEST_F(KsIrqTest, LogicalUnitNoticesReachOnlyTheFirstRoutingChannel)
{
    irq.EnableIrq(true, kLocal, A());
    irq.EnableIrq(true, kLocal, B());
    irq.SetIrqRouting(true, kLocal, A(), {30});
    irq.SetIrqRouting(true, kLocal, B(), {30});
    const VelRes unresolved = irq.SendIpLinkState(12, true);
    ASSERT_EQ(unresolved.Count(), 1) << "without a unit link nobody routes the logical unit";
    EXPECT_FALSE(unresolved.HasError());

    // Maps logical unit 12 to unit link 12 + 18 = 30, the number both channels route. Returning
    // false tells KsIrq that a logical unit has no link.
    irq.setUnitLinkResolver([](quint32 logicalUnit, quint32& link) {
        link = logicalUnit + 18;
        return logicalUnit == 12;
    });
    EXPECT_TRUE(irq.SendIpLinkState(12, true).IsEmpty());
    EXPECT_TRUE(irq.SendIpInfo(12, false, "1", true, false, 0x12345, "2", 3).IsEmpty());
    ASSERT_EQ(a.Snapshot().linkStates.size(), 1u);
    EXPECT_TRUE(a.Snapshot().linkStates[0].linkup());
    ASSERT_EQ(a.Snapshot().ipInfos.size(), 1u);
    // Only the low 16 bits arrive: 0x12345 becomes 0x2345.
    EXPECT_EQ(a.Snapshot().ipInfos[0].ecoid(), 0x2345u);
    EXPECT_TRUE(b.Snapshot().linkStates.empty());
    EXPECT_TRUE(b.Snapshot().ipInfos.empty());
}

TEST_F(KsIrqTest, AFailingClientCostsItsOwnEntryAndTheOthersStillGetTheirs)
{
    // Opening a channel succeeds even though nothing listens on its port; the failure first shows
    // when something is sent.
    const quint16 dead = quint16(testirq::ClosedPort());
    irq.EnableIrq(true, kLocal, dead);
    irq.EnableIrq(true, kLocal, A());
    irq.SetIrqRouting(true, kLocal, dead, {4});
    irq.SetIrqRouting(true, kLocal, A(), {4});

    EXPECT_EQ(Errors(SendMsg(irq, 0, "m"), KsErr::CommNetworkError), 1);
    EXPECT_EQ(
        Errors(irq.SendUsbProbeEvent(true, false, "Probe v2.0", 0x403, 0x601e), KsErr::CommNetworkError), 1);
    EXPECT_EQ(Errors(irq.SendIrq(0, 0, 4, 1), KsErr::CommNetworkError), 1);
    EXPECT_EQ(a.Snapshot().hwUnitMsgs.size(), 1u);
    ASSERT_EQ(a.Snapshot().usbProbeEvents.size(), 1u);
    EXPECT_EQ(a.Snapshot().usbProbeEvents[0].name(), "Probe v2.0");
    EXPECT_EQ(a.Snapshot().irqs.size(), 1u);
    EXPECT_EQ(irq.ChannelCount(), 2) << "a failing channel stays";
}

} // namespace
