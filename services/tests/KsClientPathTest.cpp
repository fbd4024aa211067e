/*
 * Checks the mapping between client paths, which start with the word HOME, and real paths below
 * the server's home folder. The fixture builds that folder on disk, because links can be judged
 * only against what is really there. A refused client path gives an error and an empty value,
 * while a server path outside the home folder comes back as it was.
 */
#include "services/KsClientPath.h"
#include "base/VelVersion.h"
#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// These tests use the real home root, not a temporary folder, and delete it with its content both
// before and after each test. Nothing worth keeping may lie there, and two runs with the same root
// would disturb each other.
class KsClientPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = KsHomeRoot();
        QDir(root).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root + "/user1"));
        ASSERT_TRUE(outside.isValid());
    }
    void TearDown() override { QDir(root).removeRecursively(); }

    QString root;
    QTemporaryDir outside;
};

TEST_F(KsClientPathTest, HomeRootIsTheHomeFolderOfTheApplicationFolder)
{
    EXPECT_EQ(root, KsAppFolder() + "/home");
    EXPECT_TRUE(root.contains(QString("/halvern/%1/home").arg(kVelVersion)));
}

TEST_F(KsClientPathTest, PathsBelowHomeMapBothWays)
{
    struct Case
    {
        QString client;
        QString server;
    };
    const Case cases[] = {
        {"HOME", root},
        {"HOME/", root},
        {"HOME/user1/cap.sdf", root + "/user1/cap.sdf"},
        {"HOME/user1//a/./b.txt", root + "/user1/a/b.txt"},
        {"HOME/not/yet/there.sdf", root + "/not/yet/there.sdf"},
        // Only the leading word stands for the home root.
        {"HOME/a/HOME.txt", root + "/a/HOME.txt"},
    };
    for (const Case& c : cases) {
        VelResV<QString> res = MapClientPathToServer(c.client);
        EXPECT_FALSE(res.HasError()) << c.client.toStdString() << ": " << res.ToString().toStdString();
        EXPECT_EQ(res.getValue(), c.server) << c.client.toStdString();
    }
    EXPECT_EQ(MapServerPathToClient(root + "/user1/cap.sdf"), "HOME/user1/cap.sdf");
    EXPECT_EQ(MapServerPathToClient(root), "HOME");
}

TEST_F(KsClientPathTest, PathsThatCouldLeaveHomeAreRefused)
{
    struct Case
    {
        QString client;
        quint32 code;
    };
    // An absolute path has its own code; the other refusals share the prefix error.
    // "HOME/user1/../../x" goes down one folder and up two, which ends beside the home folder. The
    // embedded null character matters because system calls end a path there and would see just
    // "HOME/a".
    const Case cases[] = {
        {"/etc/passwd", KsErr::RemoteAbsolutePathUnsupported},
        {"relative/file.txt", KsErr::RemotePathPrefixError},
        {"home/user1/cap.sdf", KsErr::RemotePathPrefixError},
        {"HOMEuser/x", KsErr::RemotePathPrefixError},
        {"HOME/../secret", KsErr::RemotePathPrefixError},
        {"HOME/user1/../../x", KsErr::RemotePathPrefixError},
        {"HOME/..", KsErr::RemotePathPrefixError},
        {QString("HOME/a") + QChar(0) + "b", KsErr::RemotePathPrefixError},
        {"", KsErr::RemotePathPrefixError},
    };
    for (const Case& c : cases) {
        VelResV<QString> res = MapClientPathToServer(c.client);
        ASSERT_TRUE(res.HasError()) << c.client.toStdString();
        EXPECT_EQ(res.At(0)->getCode(), c.code) << c.client.toStdString();
        EXPECT_TRUE(res.getValue().isEmpty());
    }
}

TEST_F(KsClientPathTest, SymbolicLinksLeadingOutsideHomeAreRefused)
{
    // QFile::link takes the target first and the name of the link second.
    ASSERT_TRUE(QFile::link(outside.path(), root + "/user1/escape"));
    // The target of this link does not exist, so a check that merely asks whether the path exists
    // would take it for a new file and let a later write follow the link outside.
    ASSERT_TRUE(QFile::link(outside.path() + "/missing", root + "/user1/dangling"));
    ASSERT_TRUE(QDir().mkpath(root + "/user1/inner"));
    ASSERT_TRUE(QFile::link(root + "/user1/inner", root + "/user1/inside"));

    EXPECT_TRUE(MapClientPathToServer("HOME/user1/escape").HasError());
    EXPECT_TRUE(MapClientPathToServer("HOME/user1/escape/new.txt").HasError());
    EXPECT_TRUE(MapClientPathToServer("HOME/user1/dangling").HasError());
    VelResV<QString> inside = MapClientPathToServer("HOME/user1/inside/file.sdf");
    EXPECT_FALSE(inside.HasError());
    // A link that stays below the home folder is allowed, and the result keeps its name, "inside",
    // rather than the resolved "inner".
    EXPECT_EQ(inside.getValue(), root + "/user1/inside/file.sdf");
}

TEST_F(KsClientPathTest, ServerPathsOutsideHomeComeBackUnchanged)
{
    EXPECT_EQ(MapServerPathToClient("/tmp/other.sdf"), "/tmp/other.sdf");
    // A folder that only starts with the same letters is not below the root.
    EXPECT_EQ(MapServerPathToClient(root + "x/file"), root + "x/file");
}

} // namespace
