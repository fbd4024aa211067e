/*
 * Checks how users get their home folders: made on the first connection, kept when already there,
 * refused for unusable names or links, and recorded even when creation fails. MakeUserHomeFolder
 * works on the disk and returns a path together with its errors, while GetOrCreateUserHome also
 * keeps the path in a table. Each test starts with an empty table and without the application
 * folder.
 */
#include "RmTestSupport.h"

#include "common/KsErrorCodes.h"

#include "common/KsAppFolder.h"
#include "resmgmt/UserHomes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class UserHomesTest : public ::testing::Test
{
protected:
    void SetUp() override { QDir(KsAppFolder()).removeRecursively(); }

    UserHomes table;
};

TEST_F(UserHomesTest, AUsersFirstConnectionMakesTheFolderWithTheApplicationFolder)
{
    ASSERT_FALSE(QFileInfo::exists(KsAppFolder()));
    EXPECT_TRUE(GetOrCreateUserHome(table, "ann").IsEmpty());
    const QString path = KsAppFolder() + "/home/ann";
    EXPECT_EQ(table.getUserHome("ann"), path);
    EXPECT_TRUE(QFileInfo(path).isDir());

    // The second connection changes nothing, also when the folder went meanwhile.
    QDir(path).removeRecursively();
    // With ann in the table, the folder is not made a second time.
    EXPECT_TRUE(GetOrCreateUserHome(table, "ann").IsEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(table.getCount(), 1);
    EXPECT_TRUE(table.getUserHome("bob").isEmpty());
}

TEST_F(UserHomesTest, AFolderFromAnEarlierRunIsTaken)
{
    const QString path = UserHomes::RootFolder() + "/Zoë Smith";
    ASSERT_TRUE(QDir().mkpath(path));
    // The file shows that the existing folder is reused and not replaced.
    WriteBytes(path + "/kept.txt", "x");
    const VelResV<QString> made = MakeUserHomeFolder("Zoë Smith");
    EXPECT_TRUE(made.IsEmpty());
    EXPECT_EQ(made.getValue(), path);
    EXPECT_TRUE(QFile::exists(path + "/kept.txt"));
}

TEST_F(UserHomesTest, ANameThatIsNoSingleFolderNameIsRefused)
{
    // Control characters are refused as well as separators and dots. The limit is 255 bytes, not
    // characters: 128 times U+00E9 is 256 bytes in UTF-8.
    const QList<QString> names = {
        "",
        ".",
        "..",
        "a/b",
        "../x",
        "a\\b",
        QString("a") + QChar(0) + "b",
        "tab\there",
        QString("bell") + QChar(0x7),
        QString(QChar(0x85)),
        QString(256, 'x'),
        QString(128, QChar(0xE9)),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const VelResV<QString> made = MakeUserHomeFolder(name);
        EXPECT_TRUE(made.getValue().isEmpty());
        ASSERT_EQ(made.Count(), 1);
        EXPECT_EQ(made.At(0)->getCode(), KsErr::AcctHomeFolderCreateFailed);
        EXPECT_EQ(made.At(0)->getText(), QString("Failed to create home folder for user %1.").arg(name));
        EXPECT_EQ(Codes(GetOrCreateUserHome(table, name)), QList<quint32>{KsErr::AcctHomeFolderCreateFailed});
    }
    EXPECT_EQ(table.getCount(), 0);
    // Checked before the next line, whose 255-byte name makes the root folder.
    EXPECT_FALSE(QFileInfo::exists(UserHomes::RootFolder())) << "nothing made for a refused name";
    EXPECT_FALSE(MakeUserHomeFolder(QString(255, 'x')).HasError()) << "255 bytes still fit";
}

TEST_F(UserHomesTest, AHomeThatLeadsOutOfTheHomeFolderIsRefused)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(UserHomes::RootFolder()));
    // The name is acceptable here; it is the link's target outside the root that gets it refused.
    ASSERT_TRUE(QFile::link(elsewhere.path(), UserHomes::RootFolder() + "/eve"));
    EXPECT_EQ(Codes(GetOrCreateUserHome(table, "eve")), QList<quint32>{KsErr::AcctHomeFolderCreateFailed});
    EXPECT_EQ(table.getCount(), 0);
}

TEST_F(UserHomesTest, AFolderThatCannotBeMadeIsRecordedAllTheSame)
{
    ASSERT_TRUE(QDir().mkpath(KsAppFolder()));
    // A plain file in the root's place makes the creation fail. The path still comes back beside
    // the error and is recorded, unlike that of a refused name, which is empty.
    WriteBytes(UserHomes::RootFolder(), "a file where the home folder goes");
    const VelResV<QString> made = MakeUserHomeFolder("ann");
    EXPECT_EQ(made.getValue(), UserHomes::RootFolder() + "/ann");
    EXPECT_EQ(Codes(made), QList<quint32>{KsErr::AcctHomeFolderCreateFailed});
    EXPECT_TRUE(GetOrCreateUserHome(table, "ann").IsEmpty());
    EXPECT_EQ(table.getUserHome("ann"), UserHomes::RootFolder() + "/ann");
}

} // namespace
