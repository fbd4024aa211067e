/*
 * Checks the command classes by themselves, without a resource manager: their type numbers, the
 * text they print, and what a copy shares with its original. The texts are compared literally, so
 * a changed order or blank line fails a test. The copy tests pin down who releases a waiting
 * caller. A wait belongs to a command and ends when VelCmd::End is called on the command that
 * carries it, so a copy either leaves the wait behind or takes part in it.
 */
#include "resmgmt/RmCmdAllocateUnitMemory.h"
#include "resmgmt/RmCmdCheckIp.h"
#include "resmgmt/RmCmdCloseProjectFile.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmCmdGetSessionInfo.h"
#include "resmgmt/RmCmdIpInfo.h"
#include "resmgmt/RmCmdIpLinkState.h"
#include "resmgmt/RmCmdLogicalUnit.h"
#include "resmgmt/RmCmdProjectFileChanged.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmCmdSessionAddRemove.h"
#include "resmgmt/RmCmdSessionCount.h"
#include "resmgmt/RmCmdSessionUpdate.h"
#include "resmgmt/RmCmdSessionUse.h"
#include "resmgmt/RmCmdShutDownApp.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <functional>
#include <memory>

namespace {

QString Text(const VelCmd& cmd)
{
    QString text;
    cmd.ToString(text);
    return text;
}

TEST(RmCmdTest, EveryCommandHasItsTypeAndThreadType)
{
    // The numbers are written out instead of taken from the classes' constants, so a changed
    // constant is noticed. They are not contiguous: 0x300E is followed by 0x301F.
    const QList<std::pair<std::function<KsCmd*()>, quint32>> table = {
        {[] { return new RmCmdSessionCount(); }, 0x3001},
        {[] { return new RmCmdGetSessionInfo(); }, 0x3002},
        {[] { return new RmCmdSessionUse(); }, 0x3003},
        {[] { return new RmCmdSessionUpdate(); }, 0x3004},
        {[] { return new RmCmdSessionAddRemove(); }, 0x3005},
        {[] { return new RmCmdUpdateProjectFile(); }, 0x3006},
        {[] { return new RmCmdProjectFileChanged(); }, 0x3007},
        {[] { return new RmCmdLogicalUnit(); }, 0x3008},
        {[] { return new RmCmdAllocateUnitMemory(); }, 0x3009},
        {[] { return new RmCmdReallocateLinkMemory(); }, 0x300A},
        {[] { return new RmCmdCreateDeleteLink(); }, 0x300B},
        {[] { return new RmCmdIpLinkState(); }, 0x300C},
        {[] { return new RmCmdCheckIp(); }, 0x300D},
        {[] { return new RmCmdIpInfo(); }, 0x300E},
        {[] { return new RmCmdShutDownApp(); }, 0x301F},
        {[] { return new RmCmdCloseProjectFile(); }, 0x3020},
    };
    for (const auto& row : table) {
        // A new command must start unhandled and without a result; the pointer frees it at the end
        // of each round.
        std::unique_ptr<KsCmd> cmd(row.first());
        EXPECT_EQ(cmd->getType(), row.second);
        EXPECT_EQ(cmd->getThreadType(), 0);
        EXPECT_FALSE(cmd->getHandled());
        EXPECT_EQ(cmd->getResult(), nullptr);
    }
}

TEST(RmCmdTest, SessionUseText)
{
    RmCmdSessionUse cmd;
    // Larger than 2147483647, so the text would show a negative number if the uuid were printed as
    // signed.
    cmd.setSessionUuid(3000000000u);
    cmd.setUserName("ann");
    cmd.setConnect(true);
    cmd.setClientName("Studio");
    cmd.setClientUuid(QUuid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
    cmd.setIpAddress(QHostAddress("127.0.0.1"));
    cmd.setIrqPort(5050);
    QString folder;
    // The folder pointer is set but has no line in the expected text. The client uuid, given in
    // capitals, is printed in lower case.
    cmd.setTargetFolder(&folder);
    cmd.setHandled(true);
    EXPECT_EQ(Text(cmd), "RmCmdSessionUse\n\n"
                         "type : 0x00003003\n"
                         "threadType : 0\n"
                         "handled : 1\n\n"
                         "sessionUuid : 3000000000\n"
                         "userName : ann\n\n"
                         "connect : 1\n"
                         "disconnect : 0\n\n"
                         "reconnect : 0\n\n"
                         "clientName : Studio\n"
                         "clientUuid : {0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}\n"
                         "ipAddress : 127.0.0.1\n\n"
                         "irqPort : 5050\n\n");
}

TEST(RmCmdTest, CreateDeleteLinkText)
{
    RmCmdCreateDeleteLink cmd;
    cmd.setUnitLinkUuid(258);
    cmd.setDeleteLink(true);
    cmd.setCreateLinkAfterDeleteLink(true);
    // A value outside the named types is printed as its signed number, -1, rather than replaced or
    // left out.
    cmd.setIpType(static_cast<IpType>(-1));
    EXPECT_EQ(Text(cmd), "RmCmdCreateDeleteLink\n\n"
                         "type : 0x0000300b\n"
                         "threadType : 0\n"
                         "handled : 0\n\n"
                         "unitLinkUuid : 258\n\n"
                         "createLink : 0\n"
                         "deleteLink : 1\n\n"
                         "allocateMemoryAfterDeleteLink : 0\n"
                         "createLinkAfterDeleteLink : 1\n\n"
                         "allocateLinkMemory : 0\n"
                         "ipType : -1\n");
}

TEST(RmCmdTest, MemoryConfigurationsAndTheOtherTexts)
{
    RmCmdReallocateLinkMemory realloc;
    EXPECT_TRUE(
        Text(realloc).endsWith("unitLinkUuid : 0\nmemConfig : \nretry : 0\nretries : 30\nretryDelay : 10\n"))
        << "an empty configuration prints its heading only";
    // Given as 9 then 3 and printed as 3 then 9: the text follows the capture unit number, not the
    // order of insertion.
    realloc.setMemConfig({{9, 128}, {3, 64}});
    EXPECT_TRUE(Text(realloc).contains("memConfig : \ncu 3 -> size 64\ncu 9 -> size 128\nretry"));

    RmCmdShutDownApp shutDown;
    shutDown.setDelay(-2);
    // Here the command's own fields come before the common block, the reverse of the two texts
    // tested above.
    EXPECT_EQ(Text(shutDown), "RmCmdShutDownApp\n\ndelay : -2\nforce : 0\n"
                              "type : 0x0000301f\nthreadType : 0\nhandled : 0\n\n");

    // These commands add neither a heading nor fields of their own, so only the common block
    // appears.
    const QString bare = "type : 0x0000300d\nthreadType : 0\nhandled : 0\n\n";
    EXPECT_EQ(Text(RmCmdCheckIp()), bare);
    EXPECT_EQ(Text(RmCmdSessionUpdate()), "type : 0x00003004\nthreadType : 0\nhandled : 0\n\n");

    RmCmdIpInfo info;
    info.setIpUuid("8c3e1f1a-0000-4000-8000-00000000cafe");
    info.setEcoId(0xFFFF);
    info.setEcoCompatible(true);
    EXPECT_TRUE(
        Text(info).endsWith("matchingIp : 0\nmatchingEco : 0\nipUuid : 8c3e1f1a-0000-4000-8000-00000000cafe\n"
                            "ecoId : 65535\nprojectUuid : \nprojectEcoId : 0\nlogicUnitUuid : 0\n"));

    RmCmdUpdateProjectFile project;
    project.setFileData("not printed");
    project.setMemConfig({{1, 2}});
    // The file's content is kept out of the text, while the memory configuration is shown.
    EXPECT_FALSE(Text(project).contains("not printed"));
    EXPECT_TRUE(Text(project).contains("equalizationType : 0\n\nmemConfig : \ncu 1 -> size 2\nipUuid : \n"));
    // Each size is 4294967295 and the sum 8589934590. Added in 32 bits it would wrap to 0xFFFFFFFE
    // and could slip under a memory limit.
    EXPECT_EQ(MemConfigTotal({{1, 0xFFFFFFFFu}, {2, 0xFFFFFFFFu}}), 0x1FFFFFFFEull);
}

TEST(RmCmdTest, ACreateDeleteLinkCopyTakesTheFieldsButNotTheCallersWait)
{
    VelRes result;
    std::future<void> ended;
    {
        auto original = std::make_unique<RmCmdCreateDeleteLink>();
        original->setUnitLinkUuid(7);
        original->setAllocateLinkMemory(true);
        original->setIpType(IpType::ExtendedWidth);
        original->setHandled(true);
        original->setResult(&result);
        // The future becomes ready when the command holding the wait is ended. It is declared
        // outside the block so that it can be checked after both commands are gone.
        ended = original->Await(&result);
        auto copy = std::make_unique<RmCmdCreateDeleteLink>(*original);
        EXPECT_EQ(copy->getUnitLinkUuid(), 7u);
        EXPECT_TRUE(copy->getAllocateLinkMemory());
        EXPECT_EQ(copy->getIpType(), IpType::ExtendedWidth);
        EXPECT_TRUE(copy->getHandled());
        // The copy has no result pointer, so work done through it can't write into a variable of a
        // caller that has already gone on.
        EXPECT_EQ(copy->getResult(), nullptr);
        EXPECT_FALSE(copy->isAwaited());
        EXPECT_EQ(copy->getType(), 0x300Bu);
        VelCmd::End(std::move(copy));
        // A wait of zero seconds only polls the state, so the test can't hang if the release never
        // comes.
        EXPECT_NE(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << "only the original releases the caller";
        VelCmd::End(std::move(original));
    }
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST(RmCmdTest, AReallocateLinkMemoryCopyCarriesTheCallersResultAndWait)
{
    VelRes result;
    auto original = std::make_unique<RmCmdReallocateLinkMemory>();
    original->setUnitLinkUuid(5);
    original->setMemConfig({{1, 64}});
    original->setRetry(true);
    original->setRetries(100);
    original->setResult(&result);
    std::future<void> ended = original->Await(&result);
    auto copy = std::make_unique<RmCmdReallocateLinkMemory>(*original);
    // Result and waiter both point at the caller's variable, unlike in a copied create or delete
    // command.
    EXPECT_EQ(copy->getResult(), &result);
    EXPECT_EQ(copy->getWaiter(), &result);
    EXPECT_EQ(copy->getMemConfig(), original->getMemConfig());
    EXPECT_EQ(copy->getRetries(), 100u);
    // The retry takes the wait off the original, so that only the copy releases the caller.
    original->DropWait();
    VelCmd::End(std::move(original));
    // Ending the original no longer wakes the caller, whose result must stay alive until the copy
    // is done with it.
    EXPECT_NE(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // Written after the original is gone: the entry reaches the caller's own variable through the
    // copy, which is why the count is 1 at the end.
    copy->getResult()->AddEntry(1, "retried");
    VelCmd::End(std::move(copy));
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(result.Count(), 1);
}

TEST(RmCmdTest, SessionCommandsCopyTheirRecords)
{
    RmCmdSessionAddRemove cmd;
    cmd.setAdd(true);
    cmd.setRemove(true);
    RmSessionProperties session{7, "name", "notes"};
    cmd.setSession(session);
    // Changed after the call, so the name read back shows that the command keeps its own record.
    session.name = "changed";
    cmd.setUsers({true, {"ann"}});
    cmd.setLogicalUnits({{1, "lu", {0, 1}, ""}, {2, "lu2", {3}, "n"}});
    EXPECT_EQ(cmd.getSession().name, "name");
    EXPECT_TRUE(cmd.getUsers().allowAllUsers);
    ASSERT_EQ(cmd.getLogicalUnits().size(), 2);
    EXPECT_EQ(cmd.getLogicalUnits().at(1).usedLanes, (QList<quint8>{3}));

    RmCmdGetSessionInfo info;
    // Both ways of searching can be set together; the command stores and prints them as they are
    // and does not choose between them.
    info.setByIndex(true);
    info.setByUuid(true);
    info.setIndex(4);
    EXPECT_TRUE(Text(info).endsWith("byIndex : 1\nindex : 4\n\nbyUuid : 1\nuuid : 0\n\n"));
}

} // namespace
