/*
 * Fills a session record by hand, converts it with FillSessionInfo and reads the protobuf message
 * back, above all the values whose form changes on the way.
 */
#include "services/internal/KsSessionInfoReply.h"
#include "resmgmt/RmSessionInfo.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace {

TEST(KsSessionInfoReply, ConnectorIdsLanesAndTheClientUuidAsClientsReadThem)
{
    RmSessionInfo info;
    info.uuid = 41;
    // The explicit length, 5 + 1 + 4 = 10, carries the embedded null into the QString. The reply
    // keeps only the text before it.
    info.name = QString::fromUtf8("bench\0tail", 10);
    info.allowedUsers = QStringList{QString("ann"), QString("bob")};
    RmSessionEntryInfo entry;
    entry.uuid = 7;
    entry.memory = 2048;
    entry.usedLanes = {0, 1, 2, 3};
    entry.connectorIds = {RmConnectorId{2, 5}, RmConnectorId{0xFFFF, 0xFFFF}};
    entry.captureUnits = {RmSessionCaptureUnit{900, 64, 1}};
    entry.projectFile = "design.prj";
    info.entries = {entry};
    info.state.inUse = true;
    info.state.userName = "ann";
    info.state.clientUuid = QUuid("{6C2FB3B6-4CD1-4B5E-9A3E-0B1F8A5D0C11}");

    zelGrpc::SessionInfo out;
    FillSessionInfo(&out, info);
    EXPECT_EQ(out.uuid(), 41u);
    EXPECT_EQ(out.name(), "bench");
    ASSERT_EQ(out.users().allowedusers_size(), 2);
    EXPECT_EQ(out.users().allowedusers(1), "bob");
    ASSERT_EQ(out.logicalunit_size(), 1);
    const zelGrpc::SessionInfo::LogicalUnit& unit = out.logicalunit(0);
    EXPECT_EQ(unit.memory(), 2048u);
    EXPECT_EQ(std::vector<uint32_t>(unit.usedlanes().begin(), unit.usedlanes().end()),
              (std::vector<uint32_t>{0, 1, 2, 3}));
    // A connector id packs two 16-bit numbers into one: {2, 5} becomes 2 * 65536 + 5 = 131077, and
    // {0xFFFF, 0xFFFF} fills all 32 bits.
    EXPECT_EQ(std::vector<uint32_t>(unit.connectorid().begin(), unit.connectorid().end()),
              (std::vector<uint32_t>{131077u, 0xFFFFFFFFu}));
    ASSERT_EQ(unit.captureunits_size(), 1);
    EXPECT_EQ(unit.captureunits(0).uuid(), 900u);
    EXPECT_EQ(unit.captureunits(0).memory(), 64u);
    EXPECT_EQ(unit.captureunits(0).index(), 1u);
    EXPECT_EQ(unit.projectfile(), "design.prj");
    EXPECT_TRUE(out.state().inuse());
    // QUuid writes its text in braces and lower case, whatever case it was parsed from.
    EXPECT_EQ(out.state().clientuuid(), "{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}");
}

} // namespace
