#include "base/KsCmd.h"
#include "hwlink/msg/HwCmdMmrAccess.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgCmdAckValue.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgSystemInfo.h"
#include "hwlink/unit/HwReplyWait.h"
#include "resmgmt/RmCmdSessionCount.h"
#include "services/KsCmdKeepAlive.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The ids are the tables': the commands' two tables share none, and the acknowledgement with a
// value derives from the plain one.
static_assert(KsCmdKindKnown(KsCmdKeepAlive::kType) && !HwCmdKindKnown(KsCmdKeepAlive::kType));
static_assert(HwCmdKindKnown(HwCmd::kTypeMmrAccess) && !KsCmdKindKnown(HwCmd::kTypeMmrAccess));
static_assert(RmCmdSessionCount::kType == quint32(KsCmdKind::RmCmdSessionCount));
static_assert(HwMsgParentKind(HwMsgCmdAckValue::kType) == HwMsgCmdAck::kType);
static_assert(HwMsgParentKind(HwMsgCmdAck::kType) == 0 && HwMsgParentKind(0x7FFF) == 0);

TEST(KindCastTest, AnObjectIsItsClassAndTheClassesItsTableDerivesItFrom)
{
    HwMsgCmdAckValue value(7);
    HwMsg* msg = &value;
    EXPECT_EQ(dyn_cast<HwMsgCmdAckValue>(msg), &value);
    EXPECT_EQ(dyn_cast<HwMsgCmdAck>(msg), &value);
    EXPECT_EQ(dyn_cast<HwMsgGenericMsg>(msg), nullptr);
    HwMsgCmdAck ack(8);
    EXPECT_TRUE(isa<HwMsgCmdAck>(static_cast<HwMsg&>(ack)));
    EXPECT_FALSE(isa<HwMsgCmdAckValue>(static_cast<HwMsg&>(ack)));

    RmCmdSessionCount count;
    KsCmd* cmd = &count;
    EXPECT_EQ(dyn_cast<RmCmdSessionCount>(cmd), &count);
    EXPECT_FALSE(isa<KsCmdKeepAlive>(cmd));
    EXPECT_FALSE(isa<HwCmd>(cmd));
    HwCmdMmrAccess access;
    cmd = &access;
    EXPECT_EQ(dyn_cast<HwCmd>(cmd), &access);
    EXPECT_EQ(dyn_cast<HwCmdMmrAccess>(cmd), &access);
    VelCmd* any = &access;
    EXPECT_EQ(dyn_cast<KsCmd>(any), &access);
    EXPECT_EQ(&cast<HwCmdMmrAccess>(*any), &access);

    // Constness carries over, and nothing casts to something.
    const HwMsg& constant = value;
    static_assert(std::is_same_v<decltype(dyn_cast<HwMsgCmdAck>(constant)), const HwMsgCmdAck*>);
    EXPECT_EQ(dyn_cast<HwMsgCmdAck>(constant), &value);
    EXPECT_EQ(dyn_cast<HwMsgCmdAck>(static_cast<HwMsg*>(nullptr)), nullptr);
    EXPECT_FALSE(isa<RmCmdSessionCount>(static_cast<const KsCmd*>(nullptr)));
}

// The id alone does not make the class: a base built with a class's id, or a copy cut down to
// its base, is not that class, though a static_cast on the id would take it for one.
TEST(KindCastTest, ABaseThatCarriesAClassesIdIsNotThatClass)
{
    const HwMsg plainAck(HwMsgCmdAck::kType, 1, 0);
    const HwMsg plainValue(HwMsgCmdAckValue::kType, 1, 0);
    const KsCmd plainCount(RmCmdSessionCount::kType);
    const KsCmd plainAccess(HwCmd::kTypeMmrAccess, 0);
    const RmCmdSessionCount count;
    const KsCmd sliced(count);
    ASSERT_EQ(sliced.getType(), RmCmdSessionCount::kType);

    EXPECT_EQ(dyn_cast<HwMsgCmdAck>(plainAck), nullptr);
    EXPECT_EQ(dyn_cast<HwMsgCmdAck>(plainValue), nullptr);
    EXPECT_EQ(dyn_cast<HwMsgCmdAckValue>(plainValue), nullptr);
    EXPECT_EQ(dyn_cast<RmCmdSessionCount>(plainCount), nullptr);
    EXPECT_EQ(dyn_cast<RmCmdSessionCount>(sliced), nullptr);
    EXPECT_EQ(dyn_cast<HwCmd>(plainAccess), nullptr);
    EXPECT_EQ(dyn_cast<HwCmdMmrAccess>(plainAccess), nullptr);
}

// A reply wait, which used to take any message with an acknowledgement's id for one, completes
// with either acknowledgement and with nothing that only carries its id.
TEST(KindCastTest, AReplyWaitCompletesWithAnAcknowledgementOnly)
{
    HwReplyWait wait;
    wait.Arm(5);
    EXPECT_FALSE(wait.CompleteAck(HwMsg(HwMsgCmdAck::kType, 5, 0)));
    EXPECT_FALSE(wait.CompleteAck(HwMsg(HwMsgCmdAckValue::kType, 5, 0)));
    EXPECT_FALSE(wait.CompleteAck(HwMsgSystemInfo(SystemInfo(), 5)));
    EXPECT_EQ(wait.Pending(), 5u);
    HwMsgCmdAckValue value(5);
    value.setSuccess(true);
    EXPECT_TRUE(wait.CompleteAck(value));
    EXPECT_EQ(wait.Wait(std::chrono::milliseconds(0)), HwReplyWait::Outcome::Answered);

    wait.Arm(6);
    HwMsgCmdAck refused(6);
    EXPECT_TRUE(wait.CompleteAck(refused));
    EXPECT_EQ(wait.Wait(std::chrono::milliseconds(0)), HwReplyWait::Outcome::Refused);
}

} // namespace
