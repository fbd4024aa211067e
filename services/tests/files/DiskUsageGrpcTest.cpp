/*
 * Tests how disk figures, du output, permission bits and folder contents become replies. The first
 * three tests call static functions of RemoteFileIo directly; the others build a small tree below
 * the home root with WriteFile, ask the in-process server about it by a path starting with HOME,
 * and compare the reply with the tree. Listing bounds and the PATH variable are shared by the
 * whole process, server included, so a test that changes them puts them back before its first
 * assertion.
 */
#include "FilesTestSupport.h"
#include "common/KsErrorCodes.h"

#include <QDateTime>

#include <sys/statvfs.h>

namespace filestest {
namespace {

using DiskUsageGrpcTest = FilesGrpcTest;

TEST(DiskUsageFigures, UsedAndUsageFollowFromSizeAndFree)
{
    struct Case
    {
        // Usage is a whole percentage rounded down: size 3 with 1 free gives 2 used, and 200 / 3
        // becomes 66. A size of 0 must give 0 for both figures instead of a division by zero.
        qint64 size, free, used;
        qint32 usage;
    } cases[] = {{1000, 250, 750, 75}, {3, 1, 2, 66}, {100, 100, 0, 0}, {100, 0, 100, 100}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        // -1 is no expected result, so an output that is left unwritten fails the comparison.
        qint64 used = -1;
        qint32 usage = -1;
        RemoteFileIo::DiskFigures(c.size, c.free, used, usage);
        EXPECT_EQ(used, c.used) << c.size << "/" << c.free;
        EXPECT_EQ(usage, c.usage) << c.size << "/" << c.free;
    }
}

TEST(DiskUsageFigures, DuOutputParsing)
{
    struct Case
    {
        // The number ends at the first tab, and both the tab and some text before it are required.
        // Text that is no number, as in x12, still counts as parsed, with size 0.
        const char* output;
        bool ok;
        quint64 size;
    } cases[] = {
        {"4096\t/h/u\n", true, 4096},
        {"123456789012\t/h/a b\n", true, 123456789012ull},
        // A path may hold a tab itself.
        {"12\t/h/a\tb\n", true, 12},
        {"x12\t/h/u\n", true, 0},
        {"", false, 0},
        {"4096\n", false, 0},
        {"\t/h/u\n", false, 0},
    };
    for (const Case& c : cases) {
        // 99 is not among the expected sizes, so a call that returns true without setting the size
        // fails. After a false return the size is not looked at.
        quint64 size = 99;
        EXPECT_EQ(RemoteFileIo::ParseDuOutput(c.output, size), c.ok) << c.output;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.output;
        }
    }
}

TEST(DiskUsageFigures, PermissionText)
{
    EXPECT_EQ(RemoteFileIo::PermissionText(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
              "rwx------");
    // Three letters each for owner, group and others, with a dash for each right that is not set.
    EXPECT_EQ(RemoteFileIo::PermissionText(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                           QFile::ReadOther),
              "rw-r--r--");
    EXPECT_EQ(RemoteFileIo::PermissionText({}), "---------");
}

TEST_F(DiskUsageGrpcTest, DiskUsageReportsTheVolumeOfTheHomeRoot)
{
    const zelGrpc::DiskUsageReply r = Call(&Stub::DiskUsage, zelGrpc::Empty());
    ASSERT_TRUE(r.success());
    struct statvfs st = {};
    ASSERT_EQ(statvfs(QFile::encodeName(home).constData(), &st), 0);
    // f_blocks counts in units of f_frsize, not f_bsize. The total is compared with the file
    // system, but free space is not, since other programs can change it between the two calls.
    EXPECT_EQ(r.size(), qint64(st.f_blocks) * qint64(st.f_frsize));
    EXPECT_EQ(r.used(), r.size() - r.free());
    EXPECT_GE(r.usage(), 0);
    EXPECT_LE(r.usage(), 100);
    // The percentage must follow from the size and used values in the same reply, again rounded
    // down, so a change of free space during the test does no harm.
    EXPECT_EQ(r.usage(), qint32(r.used() * 100 / r.size()));
}

TEST_F(DiskUsageGrpcTest, GetFolderInfoListsFoldersWithTheirSizesThenFiles)
{
    // One folder holds its file directly, the other one level further down. The two hidden entries
    // must appear in neither list, which the exact counts below prove.
    WriteFile(home + "/u/one/a.bin", Pattern(3000));
    WriteFile(home + "/u/two/deep/b.bin", Pattern(5000));
    for (const char* name : {"x.txt", "y.txt", "z.txt"})
        WriteFile(home + "/u/" + name, "12345");
    WriteFile(home + "/u/.hidden", "h");
    QDir().mkpath(home + "/u/.hiddenfolder");

    const zelGrpc::GetFolderInfoReply r = FolderInfo("HOME/u");
    EXPECT_TRUE(r.success()) << LastErrorText().toStdString();
    ASSERT_EQ(r.folders_size(), 2);
    QMap<QString, qint64> sizes;
    for (const zelGrpc::FolderInfo& f : r.folders()) {
        sizes[QString::fromStdString(f.foldername())] = f.folderattributes().size();
        // Expected to be 0 even for two, which does hold the folder deep.
        EXPECT_EQ(f.nrofsubfolders(), 0);
        EXPECT_FALSE(f.folderattributes().readonly());
    }
    // du counts the folders themselves as well as the bytes of the files in them.
    EXPECT_GE(sizes.value("one"), 3000);
    EXPECT_GE(sizes.value("two"), 5000);
    ASSERT_EQ(r.files_size(), 3);
    QStringList names;
    for (const zelGrpc::FileInfo& f : r.files()) {
        names << QString::fromStdString(f.filename());
        EXPECT_EQ(f.fileattributes().size(), 5);
        const QString when = QString::fromStdString(f.fileattributes().modificationtime());
        // The server runs in this process, so both sides format the time with the same time zone.
        EXPECT_EQ(when, QFileInfo(home + "/u/" + names.last()).lastModified().toString(Qt::TextDate));
    }
    // The order of the files in the reply is not part of what is tested.
    names.sort();
    EXPECT_EQ(names, (QStringList{"x.txt", "y.txt", "z.txt"}));

    // A folder that does not exist lists nothing and is no failure.
    const zelGrpc::GetFolderInfoReply none = FolderInfo("HOME/none");
    EXPECT_TRUE(none.success());
    EXPECT_EQ(none.folders_size() + none.files_size(), 0);
}

TEST_F(DiskUsageGrpcTest, GetFolderInfoWithoutDuFailsButListsEverything)
{
    WriteFile(home + "/u/one/a.bin", "a");
    WriteFile(home + "/u/two/b.bin", "b");
    WriteFile(home + "/u/f.txt", "f");
    const QByteArray path = qgetenv("PATH");
    // The server shares this process's environment, so it no longer finds du by name. PATH is
    // restored right after the call, because a failing ASSERT returns at once and would leave
    // later tests without it.
    qputenv("PATH", "/nonexistent");
    const zelGrpc::GetFolderInfoReply r = FolderInfo("HOME/u");
    qputenv("PATH", path);
    EXPECT_FALSE(r.success());
    // Must stop the test on failure, as the next lines index both folders.
    ASSERT_EQ(r.folders_size(), 2);
    EXPECT_EQ(r.folders(0).folderattributes().size(), 0);
    EXPECT_EQ(r.folders(1).folderattributes().size(), 0);
    EXPECT_EQ(r.files_size(), 1);
    EXPECT_TRUE(LastErrorCodes().contains(KsErr::DiskUsageOutputInvalid));
}

TEST_F(DiskUsageGrpcTest, DirInfoGivesTheWholeTreeWithoutHiddenEntries)
{
    WriteFile(home + "/u/f.txt", "12345");
    WriteFile(home + "/u/sub/inner.txt", "1");
    WriteFile(home + "/u/.hidden", "h");
    // The rights of a new file depend on the umask, so they are set explicitly to get a known
    // text.
    QFile::setPermissions(home + "/u/f.txt", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const zelGrpc::DirInfoReply r = DirInfo("HOME/u");
    ASSERT_TRUE(r.success());
    const zelGrpc::DirInfoItem& root = r.dirinfoitem();
    // The root item carries the path as requested, while the items below it carry just their own
    // names.
    EXPECT_EQ(root.name(), "HOME/u");
    EXPECT_EQ(root.type(), zelGrpc::DirInfoItem::Directory);
    EXPECT_TRUE(root.attributes().empty());
    EXPECT_TRUE(root.datetime().empty());
    ASSERT_EQ(root.dirinfoitem_size(), 2);
    QMap<std::string, const zelGrpc::DirInfoItem*> byName;
    // The map points into r, which must therefore stay alive and unchanged while the map is used.
    for (const zelGrpc::DirInfoItem& item : root.dirinfoitem())
        byName[item.name()] = &item;
    // Stops before the dereferences below: operator[] of QMap would insert a null pointer for a
    // missing name.
    ASSERT_TRUE(byName.contains("f.txt") && byName.contains("sub"));
    const zelGrpc::DirInfoItem& file = *byName["f.txt"];
    EXPECT_EQ(file.type(), zelGrpc::DirInfoItem::File);
    EXPECT_EQ(file.size(), 5);
    EXPECT_EQ(file.attributes(), "rwx------");
    EXPECT_EQ(QString::fromStdString(file.datetime()),
              QFileInfo(home + "/u/f.txt").lastModified().toString("yyyy.MM.dd hh:mm:ss"));
    EXPECT_EQ(file.dirinfoitem_size(), 0);
    const zelGrpc::DirInfoItem& sub = *byName["sub"];
    EXPECT_EQ(sub.type(), zelGrpc::DirInfoItem::Directory);
    ASSERT_EQ(sub.dirinfoitem_size(), 1);
    EXPECT_EQ(sub.dirinfoitem(0).name(), "inner.txt");

    // From here on, home is this reply and hides the fixture's path of the same name. The home
    // root was emptied in SetUp, so u is the one entry in it.
    const zelGrpc::DirInfoReply home = DirInfo("HOME");
    ASSERT_TRUE(home.success());
    EXPECT_EQ(home.dirinfoitem().name(), "HOME");
    ASSERT_EQ(home.dirinfoitem().dirinfoitem_size(), 1);
    EXPECT_EQ(home.dirinfoitem().dirinfoitem(0).name(), "u");

    // A missing folder is only a warning: success and an item at its defaults.
    const zelGrpc::DirInfoReply none = DirInfo("HOME/none");
    EXPECT_TRUE(none.success());
    EXPECT_TRUE(none.has_dirinfoitem());
    EXPECT_EQ(none.dirinfoitem().ByteSizeLong(), 0u);
}

TEST_F(DiskUsageGrpcTest, DirInfoFollowsLinksInsideHomeButNotRoundACycle)
{
    WriteFile(home + "/u/a/file.txt", "x");
    WriteFile(home + "/v/shared.txt", "y");
    // A link to a folder above it, and one to a folder elsewhere below home.
    ASSERT_TRUE(QFile::link(home + "/u", home + "/u/a/up"));
    // The first argument of QFile::link is the target, the second the new link. With file.txt,
    // folder a now has three entries.
    ASSERT_TRUE(QFile::link(home + "/v", home + "/u/a/v"));

    const zelGrpc::DirInfoReply r = DirInfo("HOME/u");
    ASSERT_TRUE(r.success());
    ASSERT_EQ(r.dirinfoitem().dirinfoitem_size(), 1);
    const zelGrpc::DirInfoItem& a = r.dirinfoitem().dirinfoitem(0);
    QMap<std::string, const zelGrpc::DirInfoItem*> byName;
    for (const zelGrpc::DirInfoItem& item : a.dirinfoitem())
        byName[item.name()] = &item;
    ASSERT_EQ(byName.size(), 3);
    ASSERT_TRUE(byName.contains("up") && byName.contains("v"));
    EXPECT_EQ(byName["up"]->type(), zelGrpc::DirInfoItem::Directory);
    // The link up leads back to u, where the walk began, so it is listed as a directory but not
    // entered. The link v leads to a folder not yet visited, so its content does appear.
    EXPECT_EQ(byName["up"]->dirinfoitem_size(), 0);
    ASSERT_EQ(byName["v"]->dirinfoitem_size(), 1);
    EXPECT_EQ(byName["v"]->dirinfoitem(0).name(), "shared.txt");
}

// Eight folders, each holding a file and links to the seven others.
void MakeLinkedFolders(const QString& parent, int count)
{
    for (int i = 0; i < count; ++i)
        WriteFile(QString("%1/f%2/file.txt").arg(parent).arg(i), "x");
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < count; ++j) {
            if (i == j)
                continue;
            // A failed ASSERT returns from this helper alone; the calling test runs on, marked as
            // failed.
            ASSERT_TRUE(QFile::link(QString("%1/f%2").arg(parent).arg(j),
                                    QString("%1/f%2/to%3").arg(parent).arg(i).arg(j)));
        }
    }
}

// Counts the items below the given one at every depth, leaving out the item itself: a folder with
// one file and one subfolder that holds one file gives 3.
int CountItems(const zelGrpc::DirInfoItem& item)
{
    int n = item.dirinfoitem_size();
    for (const zelGrpc::DirInfoItem& child : item.dirinfoitem())
        n += CountItems(child);
    return n;
}

TEST_F(DiskUsageGrpcTest, FoldersThatLinkToEachOtherAreEnteredOnceEach)
{
    // Eight folders at the top plus 8 entries in each make 8 + 64 = 72 items. A walk that refused
    // just the folders on its current path would enter 109600 folders here, as each order of
    // visiting them is a path of its own.
    constexpr int kFolders = 8;
    MakeLinkedFolders(home + "/u", kFolders);
    const zelGrpc::DirInfoReply r = DirInfo("HOME/u");
    ASSERT_TRUE(r.success()) << LastErrorText().toStdString();
    // The eight folders, and in each real folder, entered once through whichever name came
    // first, its file and its seven links.
    EXPECT_EQ(CountItems(r.dirinfoitem()), kFolders + kFolders * kFolders);
    // The seven links count as folders here, beside the one real file.
    const zelGrpc::GetFolderInfoReply info = FolderInfo("HOME/u/f0");
    EXPECT_TRUE(info.success());
    EXPECT_EQ(info.folders_size(), kFolders - 1);
    EXPECT_EQ(info.files_size(), 1);
}

TEST_F(DiskUsageGrpcTest, AListingPastItsBoundsIsAnErrorNamingThem)
{
    for (int i = 0; i < 6; ++i)
        WriteFile(QString("%1/u/file%2.txt").arg(home).arg(i), "x");
    struct Case
    {
        // Six files are listed. A bound of 6 entries is still within limits and 5 is not; in the
        // last case the entries would fit, but the six together are counted as more than 384
        // bytes.
        qint64 entries;
        qint64 bytes;
        bool fits;
    } cases[] = {
        {6, RemoteFileIo::kMaxListingBytes, true},
        {5, RemoteFileIo::kMaxListingBytes, false},
        {100, 6 * 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        // The bounds are static, so they reach the server's RemoteFileIo without a call to the
        // instance.
        RemoteFileIo::SetListingBounds(c.entries, c.bytes);
        const zelGrpc::DirInfoReply tree = DirInfo("HOME/u");
        const zelGrpc::GetFolderInfoReply folder = FolderInfo("HOME/u");
        RemoteFileIo::SetListingBounds(RemoteFileIo::kMaxListingEntries, RemoteFileIo::kMaxListingBytes);
        EXPECT_EQ(tree.success(), c.fits);
        EXPECT_EQ(folder.success(), c.fits);
        if (c.fits) {
            EXPECT_EQ(tree.dirinfoitem().dirinfoitem_size(), 6);
            EXPECT_EQ(folder.files_size(), 6);
            continue;
        }
        // A listing that is too long gives no entries at all, not the first ones that fit.
        EXPECT_EQ(tree.dirinfoitem().dirinfoitem_size(), 0);
        EXPECT_EQ(folder.files_size(), 0);
        // Both calls failed, yet exactly one entry is expected. Asking for the codes must not
        // clear it, since the text is fetched by a second LastError call.
        EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::FileFolderInfoReadFailed});
        EXPECT_TRUE(
            LastErrorText().contains(QString("at most %1 entries and %2 bytes").arg(c.entries).arg(c.bytes)))
            << LastErrorText().toStdString();
    }
}

} // namespace
} // namespace filestest
