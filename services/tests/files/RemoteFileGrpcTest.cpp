/*
 * Sends the file requests over gRPC and checks the reply together with what is on disk below home
 * and what the server notes as its last error. The handle from an open links the later calls:
 * reads and writes go on from the file's position, maps take an offset of their own, and a close
 * ends the handle for everyone who holds it. A failed call replaces the noted errors, so a test
 * asks for them straight after the call they belong to. RemoteFileIo runs inside the test's
 * process, which lets tests listen to its log and look at the process's memory mappings.
 */
#include "FilesTestSupport.h"
#include "common/KsErrorCodes.h"

#include <QMutex>
#include <QTemporaryDir>

#include <chrono>
#include <limits>
#include <thread>

namespace filestest {
namespace {

class RemoteFileGrpcTest : public FilesGrpcTest
{
protected:
    zelGrpc::FileMapReply Map(quint32 handle, qint64 offset, qint32 size)
    {
        return Call(&Stub::FileMap, MapRequest(handle, offset, size));
    }

    // size travels apart from data, so a test can claim another length than it sends, such as 4096
    // for the 3 bytes of "abc".
    bool Write(quint32 handle, const std::string& data, qint64 size)
    {
        zelGrpc::FileWriteRequest q;
        q.set_handle(handle);
        q.set_data(data);
        q.set_size(size);
        return Call(&Stub::FileWrite, q).success();
    }

    // The kernel lists the process's mappings with the path of the mapped file, so searching for
    // the path is enough. If the list cannot be opened the answer is false, the same as for a file
    // not mapped.
    static bool Mapped(const QString& path)
    {
        QFile maps("/proc/self/maps");
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(path));
    }
};

TEST_F(RemoteFileGrpcTest, OpenModes)
{
    // Mode 0 names neither reading nor writing.
    WriteFile(home + "/there", "abc");
    zelGrpc::FileOpenReply r = Open("HOME/there", 0);
    EXPECT_EQ(r.handle(), 0u);
    EXPECT_FALSE(r.success());

    r = Open("HOME/missing", 1);
    EXPECT_EQ(r.handle(), 0u);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::RemoteFileOpenFailed});
    EXPECT_TRUE(LastErrorText().contains("Failed to open remote file HOME/missing."))
        << LastErrorText().toStdString();

    // Mode 2 creates a missing file, where mode 1 failed above. The handle must differ from 0,
    // which stands for no file.
    r = Open("HOME/created", 2);
    EXPECT_NE(r.handle(), 0u);
    EXPECT_TRUE(r.success());
    EXPECT_TRUE(QFileInfo::exists(home + "/created"));
    EXPECT_EQ(QFileInfo(home + "/created").size(), 0);
    EXPECT_TRUE(Close(r.handle()));

    // A folder is no file to open by handle.
    QDir().mkpath(home + "/folder");
    EXPECT_FALSE(Open("HOME/folder", 1).success());
}

TEST_F(RemoteFileGrpcTest, OnePathSharesOneHandleAndClosingTwiceChangesNothing)
{
    WriteFile(home + "/shared", "x");
    const zelGrpc::FileOpenReply first = Open("HOME/shared", 1);
    // Another mode is not applied: the path is open already, which is only a warning.
    const zelGrpc::FileOpenReply second = Open("HOME/shared", 3);
    ASSERT_TRUE(first.success());
    EXPECT_TRUE(second.success());
    EXPECT_EQ(second.handle(), first.handle());

    // Opens are not counted: the path was opened twice, yet one close ends the handle for both.
    EXPECT_TRUE(Close(first.handle()));
    zelGrpc::FileIsOpenRequest q;
    q.set_handle(first.handle());
    const zelGrpc::FileIsOpenReply r = Call(&Stub::FileIsOpen, q);
    EXPECT_FALSE(r.isopen());
    EXPECT_TRUE(r.success());

    // Neither a second close nor handle 0 fails, and neither frees a number again: the
    // next two opens get two different handles.
    EXPECT_TRUE(Close(first.handle()));
    EXPECT_TRUE(Close(0));
    EXPECT_TRUE(LastErrorCodes().isEmpty());
    WriteFile(home + "/other1", "x");
    WriteFile(home + "/other2", "x");
    const quint32 h1 = Open("HOME/other1", 1).handle();
    const quint32 h2 = Open("HOME/other2", 1).handle();
    EXPECT_NE(h1, 0u);
    EXPECT_NE(h2, 0u);
    EXPECT_NE(h1, h2);
}

TEST_F(RemoteFileGrpcTest, ReadsInSequenceAndAShortReadKeepsItsBytes)
{
    const QByteArray data = Pattern(100);
    WriteFile(home + "/f.bin", data);
    const quint32 h = Open("HOME/f.bin", 1).handle();
    ASSERT_NE(h, 0u);

    zelGrpc::FileReadReply r = Read(h, 90);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.bytesread(), 90);
    EXPECT_EQ(QByteArray::fromStdString(r.data()), data.left(90));

    // The first read left the position at 90, so only 10 of the 100 bytes asked for remain. The
    // reply then fails and still carries them, so a caller has to look at bytesread as well as
    // success.
    r = Read(h, 100);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.bytesread(), 10);
    EXPECT_EQ(QByteArray::fromStdString(r.data()), data.mid(90));
    EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::RemoteFileReadFailed});
    EXPECT_TRUE(LastErrorText().contains("Failed to read 100 bytes from file HOME/f.bin."))
        << LastErrorText().toStdString();

    EXPECT_TRUE(Close(h));
    r = Read(h, 10);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.bytesread(), 0);
    EXPECT_TRUE(r.data().empty());
    EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::RemoteFileNotOpen});
}

TEST_F(RemoteFileGrpcTest, HugeOrNegativeReadLengthsAreRefusedWithoutAllocating)
{
    WriteFile(home + "/small", Pattern(16));
    const quint32 h = Open("HOME/small", 1).handle();
    ASSERT_NE(h, 0u);
    // Under the sanitizer an allocation of any of these sizes would end the test.
    for (qint64 maxLen :
         {std::numeric_limits<qint64>::max(), qint64(1) << 40, RemoteFileIo::kMaxTransferLength + 1,
          qint64(-1), std::numeric_limits<qint64>::min()}) {
        // Three of the lengths are above the bound, the last of them by one byte, and two are
        // negative. A failed call replaces the last error, so the list holds one code each time
        // round.
        const zelGrpc::FileReadReply r = Read(h, maxLen);
        EXPECT_FALSE(r.success()) << maxLen;
        EXPECT_EQ(r.bytesread(), 0) << maxLen;
        EXPECT_TRUE(r.data().empty()) << maxLen;
        EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::RemoteFileReadFailed}) << maxLen;
    }
    // A length within the bound but beyond the file reads what there is, nothing more.
    const zelGrpc::FileReadReply r = Read(h, RemoteFileIo::kMaxTransferLength);
    EXPECT_EQ(r.bytesread(), 16);
    EXPECT_EQ(QByteArray::fromStdString(r.data()), Pattern(16));
    EXPECT_TRUE(Close(h));
}

TEST_F(RemoteFileGrpcTest, WriteNeverGoesPastTheDataGiven)
{
    const quint32 h = Open("HOME/w.bin", 2).handle();
    ASSERT_NE(h, 0u);
    // Honouring 4096 would take 4093 bytes from behind the 3 that were sent. The write is refused
    // as a whole: the file stays at 0 bytes, not 3.
    EXPECT_FALSE(Write(h, "abc", 4096));
    EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::RemoteFileWriteFailed});
    EXPECT_FALSE(Write(h, "abc", -1));
    EXPECT_EQ(QFileInfo(home + "/w.bin").size(), 0);

    // A size below the data's length cuts it: 4 of "abcdef" gives "abcd", "xyz" follows it, and a
    // write of 0 bytes succeeds without adding anything, which makes "abcdxyz".
    EXPECT_TRUE(Write(h, "abcdef", 4));
    EXPECT_TRUE(Write(h, "xyz", 3));
    EXPECT_TRUE(Write(h, "", 0));
    EXPECT_TRUE(Close(h));
    QFile f(home + "/w.bin");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("abcdxyz"));

    EXPECT_FALSE(Write(h, "abc", 3));
    EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::RemoteFileNotOpen});
}

TEST_F(RemoteFileGrpcTest, MapSendsTheRangeAsOneGzipStreamWithoutMappingTheFile)
{
    const qint64 mib = 1024 * 1024;
    const QByteArray data = Pattern(mib + 4096, 7);
    WriteFile(home + "/m.bin", data);
    WriteFile(home + "/zeros.bin", QByteArray(int(mib), '\0'));
    const quint32 h = Open("HOME/m.bin", 1).handle();
    ASSERT_NE(h, 0u);

    struct Case
    {
        qint64 offset;
        qint32 size;
    } cases[] = {{0, qint32(mib)}, {12345, 100}, {4096, qint32(mib)}, {mib + 4095, 1}};
    // The file has 1048576 + 4096 = 1052672 bytes. The third range ends exactly there, the fourth
    // is the last byte at offset 1052671, and the second starts away from a page boundary.
    for (const Case& c : cases) {
        const zelGrpc::FileMapReply r = Map(h, c.offset, c.size);
        ASSERT_TRUE(r.success()) << c.offset << "+" << c.size << ": " << LastErrorText().toStdString();
        EXPECT_EQ(r.size(), qint32(r.buf().size()));
        QByteArray plain;
        ASSERT_TRUE(Gunzip(r.buf(), plain)) << c.offset;
        EXPECT_EQ(plain, data.mid(int(c.offset), c.size)) << c.offset;
    }
    // The position is left alone, and no page of the file is mapped, where another
    // process that cuts the file short could make it vanish under the server.
    EXPECT_EQ(QByteArray::fromStdString(Read(h, 8).data()), data.left(8));
    EXPECT_FALSE(Mapped(home + "/m.bin"));
    EXPECT_TRUE(Close(h));

    const quint32 z = Open("HOME/zeros.bin", 1).handle();
    const zelGrpc::FileMapReply zeros = Map(z, 0, qint32(mib));
    ASSERT_TRUE(zeros.success());
    // 1 MiB of zeros has to fit in less than 10485 bytes, so the data must really be compressed; a
    // valid gzip stream could also store it as it is.
    EXPECT_LT(zeros.buf().size(), size_t(mib / 100));
    EXPECT_EQ(zeros.size(), qint32(zeros.buf().size()));
    EXPECT_TRUE(Close(z));
}

TEST_F(RemoteFileGrpcTest, MapRefusesHandlesNotOpenAndRangesOutsideTheFile)
{
    WriteFile(home + "/m.bin", Pattern(1000));
    const quint32 h = Open("HOME/m.bin", 1).handle();
    ASSERT_NE(h, 0u);
    struct Case
    {
        quint32 handle;
        qint64 offset;
        qint32 size;
        quint32 code;
    } cases[] = {
        {h + 100, 0, 10, KsErr::RemoteFileNotOpen},
        // Pages past the end of the file would kill the server when read.
        {h, 0, 1001, KsErr::RemoteFileMapFailed},
        {h, 999, 2, KsErr::RemoteFileMapFailed},
        {h, -1, 10, KsErr::RemoteFileMapFailed},
        {h, 0, 0, KsErr::RemoteFileMapFailed},
        {h, 0, -5, KsErr::RemoteFileMapFailed},
        {h, std::numeric_limits<qint64>::max(), 10, KsErr::RemoteFileMapFailed},
        {h, 0, std::numeric_limits<qint32>::max(), KsErr::RemoteFileMapFailed},
    };
    // For the 1000 bytes here, 0 + 1001 and 999 + 2 both end one byte too far. With the largest
    // offset, adding 10 would overflow 64 bits, and a sum that wrapped round to a negative number
    // would look like a range inside the file.
    for (const Case& c : cases) {
        const zelGrpc::FileMapReply r = Map(c.handle, c.offset, c.size);
        EXPECT_FALSE(r.success()) << c.offset << "+" << c.size;
        EXPECT_TRUE(r.buf().empty());
        EXPECT_EQ(r.size(), 0);
        EXPECT_EQ(LastErrorCodes(), QList<quint32>{c.code}) << c.offset << "+" << c.size;
    }
    EXPECT_TRUE(Close(h));
}

TEST_F(RemoteFileGrpcTest, ACloseDuringAMapWaitsUntilTheBytesAreCompressed)
{
    const QByteArray data = Pattern(16 * 1024 * 1024, 3);
    WriteFile(home + "/big.bin", data);
    // The close comes about 0, 20 and 40 ms after the map's thread starts, to meet it at different
    // points. The handle is closed each time, so each round opens the file anew.
    for (int round = 0; round < 3; ++round) {
        const quint32 h = Open("HOME/big.bin", 1).handle();
        ASSERT_NE(h, 0u);
        zelGrpc::FileMapReply mapped;
        std::thread mapper([&] { mapped = Map(h, 0, data.size()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        // An EXPECT, so that the join below is reached even if the close fails. mapped belongs to
        // the thread until then and is read only afterwards.
        EXPECT_TRUE(Close(h));
        mapper.join();
        // Either the close came first, or the map saw whole, still mapped bytes.
        if (mapped.success()) {
            QByteArray plain;
            ASSERT_TRUE(Gunzip(mapped.buf(), plain));
            EXPECT_EQ(plain, data);
        } else {
            EXPECT_TRUE(mapped.buf().empty());
        }
    }
}

TEST_F(RemoteFileGrpcTest, ConcurrentOpensOfOnePathShareOneHandle)
{
    WriteFile(home + "/one", "x");
    std::vector<quint32> got(8, 0);
    std::vector<std::thread> threads;
    // Each thread writes its own element, and got keeps its size, so no lock is needed. i is
    // copied because the loop changes it while the threads run.
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = Open("HOME/one", 1).handle(); });
    for (std::thread& t : threads)
        t.join();
    // Without this check eight failed opens, all 0, would count as equal.
    EXPECT_NE(got[0], 0u);
    for (quint32 h : got)
        EXPECT_EQ(h, got[0]);
    EXPECT_TRUE(Close(got[0]));
}

TEST_F(RemoteFileGrpcTest, SizeExistsAndTheTwoRemoves)
{
    WriteFile(home + "/u/f.txt", "12345");
    WriteFile(home + "/tree/a/b/c.txt", "x");
    WriteFile(home + "/tree/d.txt", "y");

    zelGrpc::FileSizeReply size = Size("HOME/u/f.txt");
    EXPECT_EQ(size.size(), 5);
    EXPECT_TRUE(size.success());
    size = Size("HOME/u/none");
    EXPECT_EQ(size.size(), 0);
    EXPECT_FALSE(size.success());
    EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::RemoteFileNotFound});
    // A missing name is an answer here, not a failure: success stays true and exists says no. A
    // folder counts as existing.
    for (const char* name : {"HOME/u/f.txt", "HOME/u", "HOME/u/none"}) {
        const zelGrpc::FileExistsReply exists = Exists(name);
        EXPECT_TRUE(exists.success()) << name;
        EXPECT_EQ(exists.exists(), std::string(name) != "HOME/u/none") << name;
    }
    // The word in lower case is no home root, and a path outside it is refused.
    const zelGrpc::FileExistsReply lowerCase = Exists("home/u/f.txt");
    EXPECT_FALSE(lowerCase.exists());
    EXPECT_FALSE(lowerCase.success());

    // The two removes differ on a missing file: FileRemove fails, while RemoveFile takes it as
    // done.
    EXPECT_FALSE(FileRemove("HOME/u/none").success());
    EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::RemoteFileNotFound});
    EXPECT_TRUE(RemoveFile("HOME/u/none").success());

    EXPECT_TRUE(FileRemove("HOME/tree").success());
    EXPECT_FALSE(QFileInfo::exists(home + "/tree"));
    EXPECT_TRUE(RemoveFile("HOME/u/f.txt").success());
    EXPECT_FALSE(QFileInfo::exists(home + "/u/f.txt"));

    // The home root holds every user's folder and is never deleted.
    EXPECT_FALSE(FileRemove("HOME").success());
    EXPECT_FALSE(RemoveFile("HOME/").success());
    EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::RemoteFolderDeleteFailed});
    EXPECT_TRUE(QFileInfo(home + "/u").isDir());
}

TEST_F(RemoteFileGrpcTest, ErrorsAreLoggedAndWarningsAreNot)
{
    QMutex mutex;
    QStringList lines;
    QObject::connect(
        io.get(), &RemoteFileIo::Log, io.get(),
        [&](const QString& text, VelLog::MessageType type, bool) {
            // A direct connection runs this on the thread that emits, which can be one of the
            // server's, so lines needs the lock.
            QMutexLocker lock(&mutex);
            lines << text;
            EXPECT_EQ(type, VelLog::Error);
        },
        Qt::DirectConnection);

    WriteFile(home + "/f", "x");
    const quint32 h = Open("HOME/f", 1).handle();
    EXPECT_TRUE(Open("HOME/f", 1).success());
    EXPECT_TRUE(Close(h));
    EXPECT_TRUE(Close(h));
    EXPECT_FALSE(RemoveFile("/etc/passwd").success());
    {
        // The lock must end with this block: the failing opens below can log on another thread
        // before they reply, and holding the mutex while waiting for those replies would block
        // both sides.
        QMutexLocker lock(&mutex);
        EXPECT_TRUE(lines.isEmpty()) << lines.join('|').toStdString();
    }

    EXPECT_FALSE(Open("HOME/missing", 1).success());
    // A path of the client's never starts a log line of its own.
    EXPECT_FALSE(Open("HOME/x\nError : forged\r", 1).success());
    QMutexLocker lock(&mutex);
    // The line break and the carriage return come out as a backslash and a letter, so each failed
    // open stays one line.
    EXPECT_EQ(lines, (QStringList{"Failed to open remote file HOME/missing.",
                                  "Failed to open remote file HOME/x\\nError : forged\\r."}));
}

TEST_F(RemoteFileGrpcTest, NothingOutsideTheHomeRootIsReachable)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    WriteFile(outside.path() + "/secret", "secret");
    WriteFile(home + "/u/own.txt", "own");
    ASSERT_TRUE(QFile::link(outside.path(), home + "/u/out"));
    ASSERT_TRUE(QFile::link(outside.path() + "/secret", home + "/u/secret-link"));

    // The names leave home by climbing with "..", by an absolute path, by a linked folder, by a
    // linked file, or by not starting with HOME at all. "HOME/u/../../x" goes up from u to home
    // and then one above it.
    const std::string names[] = {
        "HOME/../../etc/passwd", "/etc/passwd", "HOME/u/out/secret", "HOME/u/secret-link",
        "HOME/u/../../x",        "etc/passwd",  "HOME/u/out"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const zelGrpc::FileOpenReply open = Open(name, 3);
        EXPECT_FALSE(open.success());
        EXPECT_EQ(open.handle(), 0u);
        EXPECT_FALSE(LastErrorCodes().isEmpty());

        const zelGrpc::FileSizeReply size = Size(name);
        EXPECT_FALSE(size.success());
        EXPECT_EQ(size.size(), 0);
        EXPECT_FALSE(Exists(name).exists());
        EXPECT_FALSE(FileRemove(name).success());
        EXPECT_FALSE(RemoveFile(name).success());
        const Stream download = Download(name);
        EXPECT_TRUE(download.replies.empty());
        // A refused download ends with a good status and no reply, so the status alone does not
        // tell a client that it was refused.
        EXPECT_TRUE(download.ok);
        const zelGrpc::DirInfoReply dir = DirInfo(name);
        EXPECT_FALSE(dir.success());
        EXPECT_EQ(dir.dirinfoitem().dirinfoitem_size(), 0);
        const zelGrpc::GetFolderInfoReply folder = FolderInfo(name);
        EXPECT_FALSE(folder.success());
        EXPECT_EQ(folder.files_size() + folder.folders_size(), 0);
    }
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/secret"));
    EXPECT_TRUE(QFileInfo::exists("/etc/passwd"));

    // Listings and folder downloads of home leave the links out.
    const zelGrpc::DirInfoReply dir = DirInfo("HOME/u");
    ASSERT_EQ(dir.dirinfoitem().dirinfoitem_size(), 1);
    EXPECT_EQ(dir.dirinfoitem().dirinfoitem(0).name(), "own.txt");

    const zelGrpc::GetFolderInfoReply folder = FolderInfo("HOME/u");
    EXPECT_EQ(folder.folders_size(), 0);
    ASSERT_EQ(folder.files_size(), 1);
    EXPECT_EQ(folder.files(0).filename(), "own.txt");

    const Stream download = Download("HOME/u");
    QStringList sent;
    // Only the reply that starts a file counts, so a file sent in several replies is listed once.
    for (const zelGrpc::DownloadFileReply& reply : download.replies)
        if (reply.startoffile())
            sent << QString::fromStdString(reply.filename());
    EXPECT_TRUE(download.ok);
    EXPECT_EQ(sent, QStringList{"HOME/u/own.txt"});
}

} // namespace
} // namespace filestest
