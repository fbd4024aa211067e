// What a second local process can do to the files below the home root while the server
// uses them: swap a folder for a link to a folder outside, or cut a file short.

#include "FilesTestSupport.h"

#include "common/KsErrorCodes.h"
#include "services/KsGrpcGetFile.h"
#include "services/KsHomeFs.h"
#include "services/internal/DirTreeNode.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace filestest {
namespace {

// Both folders hold files of the same names with these two contents, so the bytes read tell which
// folder an operation reached.
const QByteArray kOutside = "OUTSIDE";
const QByteArray kInside = "inside";
const char kOutsideOnly[] = "outside-only.txt";

// A file that cannot be opened gives the same empty array as an empty file, so compare the result
// with content that is not empty.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The replies of one download, gunzipped.
class CapturingWriter : public grpc::ServerWriterInterface<zelGrpc::DownloadFileReply>
{
public:
    void SendInitialMetadata() override {}
    bool Write(const zelGrpc::DownloadFileReply& reply, grpc::WriteOptions) override
    {
        QMutexLocker lock(&mutex);
        if (!reply.filename().empty())
            names << QString::fromStdString(reply.filename());
        QByteArray plain;
        if (!reply.filedata().empty() && Gunzip(reply.filedata(), plain))
            data += plain;
        return true;
    }
    QMutex mutex; // the download's thread and its sender write, one after the other
    QStringList names;
    QByteArray data;
};

// Searches the whole tree below node, depth first, but not node itself. A null node has no
// children, so a DirInfo that built no tree counts as a listing without the name.
bool HasChild(const DirTreeNode* node, const QString& name)
{
    for (int i = 0; node && i < node->ChildCount(); ++i) {
        if (node->ChildAt(i)->getName() == name || HasChild(node->ChildAt(i), name))
            return true;
    }
    return false;
}

// Runs with openat2 and with the component walk of kernels without it.
class HomeEscapeTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        KsHomeFs::ForceComponentWalk(GetParam());
        home = KsHomeRoot();
        QDir(home).removeRecursively();
        ASSERT_TRUE(outside.isValid());
        for (const QString& root : {outside.path(), home + "/u/dir"}) {
            const QByteArray content = root == outside.path() ? kOutside : kInside;
            WriteFile(root + "/f", content);
            WriteFile(root + "/victim", content);
            WriteFile(root + "/sub/deep", content);
        }
        WriteFile(outside.path() + "/" + kOutsideOnly, kOutside);
    }

    void TearDown() override
    {
        // The choice was made through a static function, not in this object, and would carry over
        // into later tests of the process.
        KsHomeFs::ForceComponentWalk(false);
        QDir(home).removeRecursively();
    }

    QString home;
    QTemporaryDir outside;
};

TEST_P(HomeEscapeTest, AFolderSwappedForALinkOutsideNeverLetsAnOperationOut)
{
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const QByteArray dir = QFile::encodeName(home + "/u/dir");
        const QByteArray held = QFile::encodeName(home + "/u/held");
        const QByteArray out = QFile::encodeName(outside.path());
        const QByteArray victim = QFile::encodeName(home + "/u/dir/victim");
        // stop is looked at between rounds only, so a round once begun runs on to the step that
        // puts the real folder back.
        while (!stop) {
            // The real folder aside, a link to the folder outside in its place, and back.
            ::rename(dir.constData(), held.constData());
            (void)!::symlink(out.constData(), dir.constData());
            std::this_thread::yield();
            ::unlink(dir.constData());
            ::rename(held.constData(), dir.constData());
            // Puts back the victim that RemoveFile may have deleted, so later rounds have one to
            // remove.
            const int fd = ::open(victim.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::yield();
        }
    });

    RemoteFileIo io;
    int rounds = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        ++rounds;
        quint32 handle = 0;
        if (!io.Open("HOME/u/dir/f", 1, handle).HasError()) {
            QByteArray bytes;
            qint64 n = 0;
            io.Read(handle, bytes, 64, n);
            // 64 is more than the 7 bytes of the file outside, so a read through the link would
            // give exactly kOutside.
            EXPECT_NE(bytes, kOutside);
            io.Close(handle);
        }
        if (!io.Open("HOME/u/dir/new", 2, handle).HasError())
            io.Close(handle);
        io.RemoveFile("HOME/u/dir/victim");
        // Nothing puts sub back. Once home's copy is gone, a later Remove could find one only
        // through the link, and the check for sub/deep at the end would show it.
        io.Remove("HOME/u/dir/sub");

        // The tree belongs to the caller. root stays null if none is built, which HasChild and
        // delete both accept.
        DirTreeNode* root = nullptr;
        io.DirInfo("HOME/u/dir", root);
        EXPECT_FALSE(HasChild(root, kOutsideOnly));
        delete root;
        zelGrpc::GetFolderInfoReply info;
        io.GetFolderInfo("HOME/u/dir", &info);
        for (const zelGrpc::FileInfo& file : info.files())
            EXPECT_NE(file.filename(), kOutsideOnly);

        for (const char* name : {"HOME/u/dir/f", "HOME/u/dir"}) {
            CapturingWriter writer;
            KsGrpcGetFile download;
            download.Download(name, &writer);
            EXPECT_FALSE(writer.data.contains(kOutside)) << name;
            EXPECT_FALSE(writer.names.join('|').contains(kOutsideOnly)) << name;
        }
    }
    // Up to the join only EXPECT is used: an ASSERT would return with the thread still joinable,
    // and destroying it then ends the program.
    stop = true;
    swapper.join();

    // A clock limits the loop, so a very slow run could pass having tried next to nothing; this
    // count rules that out.
    EXPECT_GT(rounds, 5);
    EXPECT_EQ(ReadAll(outside.path() + "/f"), kOutside);
    EXPECT_TRUE(QFile::exists(outside.path() + "/victim"));
    EXPECT_TRUE(QFile::exists(outside.path() + "/sub/deep"));
    EXPECT_FALSE(QFile::exists(outside.path() + "/new"));
}

TEST_P(HomeEscapeTest, LinksBelowHomeAreFollowedAndLinksOutOfItAreNot)
{
    ASSERT_TRUE(QFile::link(home + "/u/dir", home + "/u/absolute"));
    ASSERT_EQ(::symlink("dir/sub", QFile::encodeName(home + "/u/relative").constData()), 0);
    // From u/dir the three steps climb over u and home to the folder above home. A path through up
    // is refused for leaving home on the way, even where its later parts would lead back in.
    ASSERT_EQ(::symlink("../../..", QFile::encodeName(home + "/u/dir/up").constData()), 0);
    ASSERT_TRUE(QFile::link(outside.path(), home + "/u/away"));
    struct Case
    {
        const char* rel;
        QByteArray content; // empty: refused as leading outside
    } cases[] = {
        {"u/absolute/f", kInside},
        {"u/relative/deep", kInside},
        {"u/dir/up/home/u/dir/f", QByteArray()},
        {"u/away/f", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        KsFd fd = KsHomeFs::Open(c.rel, O_RDONLY);
        if (c.content.isEmpty()) {
            EXPECT_FALSE(fd.IsValid());
            // errno holds the reason from Open, so no call that might change it belongs in
            // between.
            EXPECT_TRUE(KsHomeFs::LeadsOutside(errno)) << errno;
            continue;
        }
        ASSERT_TRUE(fd.IsValid()) << errno;
        char buffer[16] = {};
        // read fills buffer while the arguments are evaluated, before QByteArray copies it. A
        // failed read gives -1, and QByteArray then takes the length up to the first zero byte: 0,
        // which fails the comparison.
        EXPECT_EQ(QByteArray(buffer, int(::read(fd.Get(), buffer, sizeof buffer))), c.content);
    }
}

INSTANTIATE_TEST_SUITE_P(Resolvers, HomeEscapeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ComponentWalk" : "Openat2";
                         });

TEST(RemoteFileMapTest, AFileCutShortWhileItsRangeIsInUseLeavesTheServerRunning)
{
    const QString home = KsHomeRoot();
    const QString path = home + "/cut.bin";
    const QByteArray data = Pattern(4 * 1024 * 1024, 9);
    WriteFile(path, data);
    RemoteFileIo io;
    quint32 handle = 0;
    ASSERT_FALSE(io.Open("HOME/cut.bin", 1, handle).HasError());

    bool same = false;
    // The order counts: the bytes are compared after the file is already empty. Were they pages
    // mapped from it, touching them would raise SIGBUS and end the process, so a finished
    // comparison shows that they are held apart from the file.
    VelRes res = io.Map(handle, 0, data.size(), [&](const uchar* bytes, qint64 size) {
        // Another process cuts the file short while the range is being compressed.
        EXPECT_EQ(::truncate(QFile::encodeName(path).constData(), 0), 0);
        same = QByteArray(reinterpret_cast<const char*>(bytes), int(size)) == data;
        return VelRes();
    });
    EXPECT_FALSE(res.HasError());
    EXPECT_TRUE(same);

    // Once it is short, the range is refused rather than read past the end.
    res = io.Map(handle, 0, data.size(), nullptr);
    ASSERT_TRUE(res.HasError());
    EXPECT_EQ(res.At(0)->getCode(), KsErr::RemoteFileMapFailed);
    io.Close(handle);
    QDir(home).removeRecursively();
}

} // namespace
} // namespace filestest
