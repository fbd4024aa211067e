/*
 * Tests the download stream, in which each file arrives as a first reply with its name, followed
 * by gzip chunks of at most one mebibyte of plain data. Most tests fetch a stream through the
 * fixture's Download and pass it to FileSeries, which checks one file's replies, unpacks them and
 * moves the index on to the next file. The abort test reads the stream by hand so that it can stop
 * in the middle, and the last test bypasses the server by giving KsGrpcGetFile a writer that
 * fails. Thread pool size and listing bounds are process-wide and are restored after use.
 */
#include "FilesTestSupport.h"

#include "common/KsErrorCodes.h"
#include "services/KsGrpcGetFile.h"

#include <QRandomGenerator>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace filestest {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

class FileDownloadGrpcTest : public FilesGrpcTest
{
protected:
    // Checks one file's series from index i on and returns the bytes it carries.
    static QByteArray FileSeries(const Stream& s, size_t& i, const std::string& name,
                                 const std::vector<int>& progress)
    {
        // EXPECT is used throughout, since the ASSERT macros work only in functions that return
        // void. If the stream ends early, the bytes so far are returned and the caller's
        // comparison fails as well.
        QByteArray bytes;
        EXPECT_LT(i, s.replies.size());
        if (i >= s.replies.size())
            return bytes;
        // The first reply just announces the file: it has a name and progress 0 but no data.
        const zelGrpc::DownloadFileReply& first = s.replies[i++];
        EXPECT_TRUE(first.startoffile());
        EXPECT_EQ(first.filename(), name);
        EXPECT_TRUE(first.filedata().empty());
        EXPECT_EQ(first.progress(), 0);
        EXPECT_TRUE(first.success());
        EXPECT_FALSE(first.endoffile());
        // The length of progress sets how many chunks are read. Surplus chunks go unnoticed here,
        // so callers compare the index with the number of replies afterwards.
        for (size_t k = 0; k < progress.size(); ++k, ++i) {
            EXPECT_LT(i, s.replies.size());
            if (i >= s.replies.size())
                return bytes;
            const zelGrpc::DownloadFileReply& chunk = s.replies[i];
            EXPECT_FALSE(chunk.startoffile());
            EXPECT_TRUE(chunk.filename().empty());
            EXPECT_EQ(chunk.progress(), progress[k]) << name << " chunk " << k;
            EXPECT_EQ(chunk.endoffile(), k + 1 == progress.size());
            EXPECT_TRUE(chunk.success());
            EXPECT_FALSE(chunk.aborted());
            QByteArray plain;
            EXPECT_TRUE(Gunzip(chunk.filedata(), plain)) << name << " chunk " << k;
            // The limit holds for the unpacked bytes; the gzip data of a chunk that hardly
            // compresses can be slightly longer.
            EXPECT_LE(plain.size(), kMiB);
            bytes += plain;
        }
        return bytes;
    }
};

TEST_F(FileDownloadGrpcTest, FilesComeAsAFirstReplyAndOneGzipChunkPerMebibyte)
{
    struct Case
    {
        qint64 size;
        // Progress is the share of plain bytes sent so far, rounded down. For 2.5 MiB the chunks
        // end at 1, 2 and 2.5 MiB, giving 40, 80 and 100; for one byte over a mebibyte the first
        // chunk stops at 99 and the last byte makes it 100.
        std::vector<int> progress;
    } cases[] = {
        {kMiB * 5 / 2, {40, 80, 100}},
        {kMiB, {100}},
        {kMiB + 1, {99, 100}},
        // An empty file still gives one chunk: a valid gzip stream of nothing.
        {0, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray data = Pattern(c.size, quint32(c.size));
        WriteFile(home + "/u/file.bin", data);
        const Stream s = Download("HOME/u/file.bin");
        EXPECT_TRUE(s.ok);
        size_t i = 0;
        EXPECT_EQ(FileSeries(s, i, "HOME/u/file.bin", c.progress), data);
        // Nothing may follow the chunk that ends the file.
        EXPECT_EQ(i, s.replies.size());
        if (c.size == 0) {
            EXPECT_FALSE(s.replies.back().filedata().empty());
        }
    }
    EXPECT_TRUE(LastErrorCodes().isEmpty());
}

TEST_F(FileDownloadGrpcTest, AFolderSendsEveryFileBelowIt)
{
    const QByteArray top = Pattern(1000, 1);
    const QByteArray a = Pattern(kMiB + 10, 2);
    const QByteArray b = Pattern(10, 3);
    WriteFile(home + "/u/top.txt", top);
    WriteFile(home + "/u/sub/a.bin", a);
    WriteFile(home + "/u/sub/b.bin", b);
    WriteFile(home + "/u/.hidden", "h");

    const Stream s = Download("HOME/u");
    EXPECT_TRUE(s.ok);
    QMap<std::string, QByteArray> got;
    size_t i = 0;
    // Files may come in any order, so each is stored under its name. FileSeries takes at least one
    // reply per call, so the loop ends even if the stream is malformed.
    while (i < s.replies.size()) {
        const std::string name = s.replies[i].filename();
        // This file is 10 bytes longer than a mebibyte and so needs two chunks; the others fit in
        // one.
        const bool big = name == "HOME/u/sub/a.bin";
        got[name] = FileSeries(s, i, name, big ? std::vector<int>{99, 100} : std::vector<int>{100});
    }
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got["HOME/u/top.txt"], top);
    EXPECT_EQ(got["HOME/u/sub/a.bin"], a);
    EXPECT_EQ(got["HOME/u/sub/b.bin"], b);
}

TEST_F(FileDownloadGrpcTest, AFolderDownloadEntersEachFolderOnceAndStopsAtItsBound)
{
    WriteFile(home + "/u/a/one.txt", "1");
    WriteFile(home + "/u/b/two.txt", "2");
    // Links do not lead into folders, so no folder is sent twice, nor round a cycle.
    ASSERT_TRUE(QFile::link(home + "/u/b", home + "/u/a/to-b"));
    // This link closes a cycle through u. Unlike DirInfo, a download does not enter linked
    // folders, so each file is expected once, under its real path.
    ASSERT_TRUE(QFile::link(home + "/u", home + "/u/b/up"));
    Stream s = Download("HOME/u");
    QStringList names;
    for (const zelGrpc::DownloadFileReply& r : s.replies) {
        if (r.startoffile())
            names << QString::fromStdString(r.filename());
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"HOME/u/a/one.txt", "HOME/u/b/two.txt"}));

    for (int i = 0; i < 4; ++i)
        WriteFile(QString("%1/u/c/%2.txt").arg(home).arg(i), "x");
    // The folder holds four files and the bound allows three. A download sends what fits before it
    // reports the error, whereas a listing past its bounds comes back empty.
    RemoteFileIo::SetListingBounds(3, RemoteFileIo::kMaxListingBytes);
    s = Download("HOME/u/c");
    RemoteFileIo::SetListingBounds(RemoteFileIo::kMaxListingEntries, RemoteFileIo::kMaxListingBytes);
    int files = 0;
    for (const zelGrpc::DownloadFileReply& r : s.replies)
        files += r.startoffile() ? 1 : 0;
    EXPECT_EQ(files, 3);
    EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::FileDownloadFailed});
    EXPECT_TRUE(LastErrorText().contains("takes at most 3")) << LastErrorText().toStdString();
}

TEST_F(FileDownloadGrpcTest, AMissingNameSendsNothing)
{
    const Stream s = Download("HOME/none");
    // The RPC itself ends with status OK; the failure shows only in the LastError entry.
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(s.replies.empty());
    EXPECT_EQ(LastErrorCodes(), QList<quint32>{KsErr::RemoteFileNotFound});
    EXPECT_TRUE(LastErrorText().contains("Remote file HOME/none was not found."))
        << LastErrorText().toStdString();
}

TEST_F(FileDownloadGrpcTest, AbortEndsTheStreamWithAnAbortedChunk)
{
    // Random bytes hardly compress, so the stream's flow control holds the sender back
    // while this client does not read.
    const qint64 size = 48 * kMiB;
    QByteArray data(int(size), Qt::Uninitialized);
    QRandomGenerator rng(42);
    // The array is created uninitialized and filled in 4-byte units, which covers it completely
    // because the size is a multiple of 4. The fixed seed gives the same bytes in every run.
    rng.fillRange(reinterpret_cast<quint32*>(data.data()), int(size / 4));
    WriteFile(home + "/u/big.bin", data);

    auto abort = [&] { return Call(&Stub::DownloadFileAbort, zelGrpc::Empty()).success(); };
    // No download running: nothing happens, and that is success.
    EXPECT_TRUE(abort());

    grpc::ClientContext ctx;
    zelGrpc::DownloadFileRequest q;
    q.set_filename("HOME/u/big.bin");
    auto reader = stub->DownloadFile(&ctx, q);
    zelGrpc::DownloadFileReply r;
    ASSERT_TRUE(reader->Read(&r));
    ASSERT_TRUE(r.startoffile());
    // Once the first chunk has arrived, the download is certainly under way, so the abort below
    // meets a running one.
    ASSERT_TRUE(reader->Read(&r));
    EXPECT_FALSE(r.aborted());
    EXPECT_TRUE(abort());
    // Starts at 1 for the chunk already read; the first reply with the name is not counted. A
    // complete download would reach 48.
    int chunks = 1;
    bool aborted = false;
    bool endOfFile = false;
    while (reader->Read(&r)) {
        EXPECT_FALSE(aborted) << "a message after the aborted one";
        ++chunks;
        // Overwritten with each message, not accumulated, so after the loop it tells whether the
        // last message was the aborted one.
        aborted = r.aborted();
        endOfFile = endOfFile || r.endoffile();
    }
    // An abort is a regular end of the stream, not an error status.
    EXPECT_TRUE(reader->Finish().ok());
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(endOfFile);
    EXPECT_LT(chunks, 48);

    // The next download starts with a fresh flag.
    WriteFile(home + "/u/small.bin", "abc");
    const Stream s = Download("HOME/u/small.bin");
    size_t i = 0;
    EXPECT_EQ(FileSeries(s, i, "HOME/u/small.bin", {100}), QByteArray("abc"));
}

// The chunks of every download are compressed on the global pool: with the pool at one thread
// and more downloads at once than it has threads, a download that held a pool thread while it
// waited for its chunks would wait for ever.
TEST_F(FileDownloadGrpcTest, DownloadsEndWithMoreOfThemAtOnceThanPoolThreads)
{
    constexpr int kDownloads = 3;
    std::vector<QByteArray> data;
    for (int i = 0; i < kDownloads; ++i) {
        // Three mebibytes and 7 bytes make four chunks, with progress 33, 66, 99 and 100. Each
        // file has its own seed, so data mixed up between the streams would show.
        data.push_back(Pattern(3 * kMiB + 7, quint32(20 + i)));
        WriteFile(QString("%1/u/%2.bin").arg(home).arg(i), data.back());
    }
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // The server runs in this process and so uses this same global pool.
    pool->setMaxThreadCount(1);
    // Sized before the threads start, so no element moves. Each thread writes just its own
    // element, and the test reads them after joining, so they need no lock.
    std::vector<Stream> streams(kDownloads);
    std::mutex mutex; // guards ended
    std::condition_variable changed;
    int ended = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < kDownloads; ++i) {
        // The index is captured by value because the loop changes it; everything else outlives the
        // threads, which are joined below.
        clients.emplace_back([&, i] {
            streams[size_t(i)] = Download("HOME/u/" + std::to_string(i) + ".bin");
            std::lock_guard<std::mutex> lock(mutex);
            ++ended;
            changed.notify_all();
        });
    }
    bool allEnded = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The time limit turns a deadlock into a failed test. The predicate also covers downloads
        // that ended before the wait began.
        allEnded = changed.wait_for(lock, std::chrono::seconds(60), [&] { return ended == kDownloads; });
    }
    // The pool's threads back: downloads stuck on it get their chunks compressed and end, and
    // so does the test.
    pool->setMaxThreadCount(threads);
    for (std::thread& client : clients)
        client.join();
    EXPECT_TRUE(allEnded) << "the downloads waited for the pool thread they held";
    for (int i = 0; i < kDownloads; ++i) {
        SCOPED_TRACE(i);
        const Stream& s = streams[size_t(i)];
        EXPECT_TRUE(s.ok);
        size_t at = 0;
        EXPECT_EQ(FileSeries(s, at, "HOME/u/" + std::to_string(i) + ".bin", {33, 66, 99, 100}),
                  data[size_t(i)]);
        EXPECT_EQ(at, s.replies.size());
    }
}

// A stream whose client has gone: every write fails.
class LostClientWriter : public grpc::ServerWriterInterface<zelGrpc::DownloadFileReply>
{
public:
    void SendInitialMetadata() override {}
    bool Write(const zelGrpc::DownloadFileReply&, grpc::WriteOptions) override
    {
        ++writes;
        // False is how gRPC reports that the stream can take no more messages.
        return false;
    }
    std::atomic<int> writes{0};
};

TEST_F(FileDownloadGrpcTest, ALostClientEndsTheDownloadInsteadOfReadingOn)
{
    // 20 MiB, or twenty chunks, so a download that carried on would make far more than two writes.
    WriteFile(home + "/u/big.bin", Pattern(200 * kMiB / 10, 5));
    LostClientWriter writer;
    KsGrpcGetFile download;
    const VelRes res = download.Download("HOME/u/big.bin", &writer);
    // A client that has gone away is not reported as an error.
    EXPECT_FALSE(res.HasError());
    // The first reply and the first chunk; reading stops once the sender has ended.
    EXPECT_EQ(writer.writes.load(), 2);
}

} // namespace
} // namespace filestest
