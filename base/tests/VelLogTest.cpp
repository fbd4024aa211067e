/*
 * Checks how VelLog turns a message into lines in a file and on the console, and how
 * LoggingQObject passes its Log signal up to a parent. The VelLog tests write to a file below the
 * per-user data folder, which the fixture clears around each test, and read it back by name once
 * Log has returned, while a subclass collects the console lines. The LoggingQObject tests use no
 * log: a QSignalSpy on a root object with the same signal shows what arrives. Messages from
 * another thread are queued, so those tests must run the event loop before they look.
 */
#include "base/VelLog.h"
#include "base/LoggingQObject.h"
#include "base/VelVersion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// A pattern, not a literal: it matches a prefix such as "May 3 14:05:09 - ". It goes into the
// expressions below as it is, while expected texts with special characters are escaped first.
const QString kTime = "[A-Z][a-z]+ \\d{1,2} \\d\\d:\\d\\d:\\d\\d - ";

// A file that cannot be opened reads as an empty string, just like an empty file, so tests that
// care about the difference ask QFile::exists.
QString ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A log that keeps its console lines instead of printing them.
class CapturingLog : public VelLog
{
public:
    CapturingLog() : VelLog(nullptr) {}
    // The line arrives as HTML and is rendered here, so the tests compare the plain text a reader
    // would see.
    void WriteConsole(const QString& line) override { console.append(HtmlToPlainText(line)); }
    QStringList console;
};

class VelLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log lives in the application folder of the (temporary) per-user location.
        appFolder =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/halvern/" + kVelVersion;
        ASSERT_TRUE(appFolder.startsWith(qEnvironmentVariable("XDG_DATA_HOME")) ||
                    appFolder.contains("qttest"))
            << appFolder.toStdString();
        QDir(appFolder).removeRecursively();
        path = appFolder + "/log/KarvoManLog.html";
        log.SetConsole(true);
        // This names the file but does not create it; the first Log does. Rotation finds nothing
        // to move, as the folder has just been removed.
        log.SetFile(true, path, true, VelLog::Html);
    }
    void TearDown() override { QDir(appFolder).removeRecursively(); }

    // Each line ends in "<br>", so "x<br>y<br>" splits into x, y and an empty rest, which is
    // dropped. A missing file gives a single empty part and therefore no lines.
    QStringList FileLines() const
    {
        QStringList lines = ReadFile(path).split("<br>");
        lines.removeLast(); // after the last "<br>"
        return lines;
    }

    QString appFolder;
    QString path;
    CapturingLog log;
};

TEST_F(VelLogTest, ConstructionDefaults)
{
    // File and console both start switched off, which is why the fixture turns on each of them
    // before it logs.
    VelLog fresh(nullptr);
    EXPECT_FALSE(fresh.getFileEnabled());
    EXPECT_TRUE(fresh.getFilePath().isEmpty());
    EXPECT_FALSE(fresh.getRotate());
    EXPECT_FALSE(fresh.getConsole());
    EXPECT_TRUE(fresh.getTimestamps());
    EXPECT_EQ(fresh.getFormat(), VelLog::Html);
    const struct
    {
        VelLog::MessageType type;
        const char* name;
        const char* color;
    } cases[] = {{VelLog::Info, "Info", "darkGreen"},     {VelLog::Warning, "Warning", "blue"},
                 {VelLog::Error, "Error", "darkRed"},     {VelLog::CriticalError, "Critical error", "red"},
                 {VelLog::Debug, "Debug", "darkMagenta"}, {VelLog::Broadcast, "Broadcast", "gold"}};
    for (const auto& c : cases) {
        EXPECT_EQ(fresh.getName(c.type), QString(c.name));
        EXPECT_EQ(fresh.getColor(c.type), QString(c.color));
    }
}

// A message is split at its newlines and each part becomes a complete line with colour, time and
// type name. The part after a trailing newline counts too: "x\n" gives "Info : x" and then "Info :
// " with nothing behind it.
TEST_F(VelLogTest, LineFormatInFileAndConsole)
{
    struct Case
    {
        const char* name;
        QString text;
        VelLog::MessageType type;
        QStringList file;    // after the time prefix, inside the font tag
        QStringList console; // after the time prefix
    };
    // The unknown type has an empty name, so the file shows " : u" right after the blank that ends
    // the time prefix. Rendering collapses those two blanks into one, which leaves ": u" for the
    // console.
    const QList<Case> cases = {
        {"one line", "hello", VelLog::Warning, {"Warning : hello"}, {"Warning : hello"}},
        {"two lines", "a\nb", VelLog::Error, {"Error : a", "Error : b"}, {"Error : a", "Error : b"}},
        {"trailing newline", "x\n", VelLog::Info, {"Info : x", "Info : "}, {"Info : x", "Info : "}},
        {"empty", "", VelLog::Debug, {"Debug : "}, {"Debug : "}},
        {"angle brackets", "<b>x</b>", VelLog::Info, {"Info : &lt;b&gt;x&lt;/b&gt;"}, {"Info : <b>x</b>"}},
        {"ampersand stays", "a & b", VelLog::Info, {"Info : a & b"}, {"Info : a & b"}},
        // The console gets the HTML rendering: non-breaking spaces become
        // blanks and runs of blanks collapse.
        {"tab", "a\tb", VelLog::Info, {"Info : a&nbsp;&nbsp;&nbsp;b"}, {"Info : a   b"}},
        {"blank runs", "a  b", VelLog::Info, {"Info : a  b"}, {"Info : a b"}},
        {"markers stay",
         "%1 %2",
         VelLog::CriticalError,
         {"Critical error : %1 %2"},
         {"Critical error : %1 %2"}},
        {"unknown type", "u", static_cast<VelLog::MessageType>(9), {" : u"}, {": u"}},
    };
    for (const Case& c : cases) {
        // Deleting the file under the running log is enough for a clean start, since the next Log
        // creates it again by name.
        QFile::remove(path);
        log.console.clear();
        log.Log(c.text, c.type);
        const QStringList lines = FileLines();
        ASSERT_EQ(lines.size(), c.file.size()) << c.name;
        ASSERT_EQ(log.console.size(), c.console.size()) << c.name;
        // Asked of the log rather than listed in the table, so the unknown type needs no colour of
        // its own there.
        const QString color = log.getColor(c.type);
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpression fileRe("^<font color=\"" + QRegularExpression::escape(color) + "\">" +
                                            kTime + QRegularExpression::escape(c.file[i]) + "</font>$");
            EXPECT_TRUE(fileRe.match(lines[i]).hasMatch()) << c.name << ": " << lines[i].toStdString();
            const QRegularExpression consoleRe("^" + kTime + QRegularExpression::escape(c.console[i]) + "$");
            EXPECT_TRUE(consoleRe.match(log.console[i]).hasMatch())
                << c.name << ": " << log.console[i].toStdString();
        }
    }
}

// The file holds exactly the lines, each in full, as soon as Log returns: the log keeps its
// file open between lines and must neither buffer nor add anything.
TEST_F(VelLogTest, EveryLineIsInTheFileExactlyWhenLogReturns)
{
    // Patterns with a place for the message. Joined between "^" and "$" they must account for the
    // whole file, so a line written twice, cut off or missing its "<br>" fails the match.
    const QString info = "<font color=\"darkGreen\">" + kTime + "Info : %1</font><br>";
    const QString warning = "<font color=\"blue\">" + kTime + "Warning : %1</font><br>";
    log.Log("a\nb");
    EXPECT_TRUE(
        QRegularExpression("^" + info.arg("a") + info.arg("b") + "$").match(ReadFile(path)).hasMatch())
        << ReadFile(path).toStdString();
    log.Log("c", VelLog::Warning);
    EXPECT_TRUE(QRegularExpression("^" + info.arg("a") + info.arg("b") + warning.arg("c") + "$")
                    .match(ReadFile(path))
                    .hasMatch())
        << ReadFile(path).toStdString();
}

// The time prefix is that of the moment the line is written, also when the log wrote lines
// in an earlier second.
TEST_F(VelLogTest, ALineCarriesTheTimeOfItsOwnSecond)
{
    // The C locale gives English month names whatever the locale of the user running the test.
    auto prefix = [] { return QLocale::c().toString(QDateTime::currentDateTime(), "MMMM d hh:mm:ss - "); };
    log.Log("first");
    // Taken after the first line was written, so that line's second is this one or an earlier one.
    // Sleeping until 10 ms into the next second puts the second line in a later one: with the
    // first logged at 12.4 s, the test wakes at 13.01 s.
    const qint64 first = QDateTime::currentMSecsSinceEpoch() / 1000;
    std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::seconds(first + 1)) +
                                  std::chrono::milliseconds(10));
    // The clock may turn to a new second during Log, so the prefix is taken on both sides of it
    // and the line may carry either.
    const QString before = prefix();
    log.Log("second");
    const QString after = prefix();
    const QStringList lines = FileLines();
    ASSERT_EQ(lines.size(), 2);
    // Cuts the prefix out of the HTML: what follows the ">" of the font tag, up to the first " -
    // ", which is then put back.
    const QString written = lines[1].mid(lines[1].indexOf('>') + 1).section(" - ", 0, 0) + " - ";
    EXPECT_TRUE(written == before || written == after)
        << written.toStdString() << " is neither " << before.toStdString() << " nor " << after.toStdString();
    // Shows that the wait really crossed into another second; with equal prefixes the check above
    // would prove nothing.
    EXPECT_NE(lines[0].mid(lines[0].indexOf('>') + 1).section(" - ", 0, 0) + " - ", written);
}

// Whatever was done to the file between two messages, the next message goes to a file of the
// log's name, and what was written before stays where it went.
TEST_F(VelLogTest, AFileMovedOrReplacedWhileTheLogRunsIsWrittenByNameAgain)
{
    const struct
    {
        const char* name;
        std::function<void(const QString& path)> change;
        const char* before; // what the file of that name holds before the next message
    } cases[] = {
        {"moved away", [](const QString& p) { QFile::rename(p, p + ".moved"); }, ""},
        {"replaced",
         [](const QString& p) {
             // The new file takes the log's name while the log may still hold the old one open.
             // Its content must survive, so the log has to append to it and not truncate it. It is
             // closed, and so flushed, when the function returns.
             QFile::rename(p, p + ".moved");
             QFile other(p);
             other.open(QIODevice::WriteOnly);
             other.write("other ");
         },
         "other "},
    };
    for (const auto& c : cases) {
        QFile::remove(path);
        // QFile::rename does not overwrite, so a moved file left by the case before would make the
        // next rename fail.
        QFile::remove(path + ".moved");
        log.Log("one");
        c.change(path);
        // A rename does not close an open file: writing on through the old handle would put "two"
        // into the moved file, where the second check below allows "one" alone.
        log.Log("two");
        EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(c.before) + "<font[^>]*>" + kTime +
                                       "Info : two</font><br>$")
                        .match(ReadFile(path))
                        .hasMatch())
            << c.name << ": " << ReadFile(path).toStdString();
        EXPECT_TRUE(QRegularExpression("^<font[^>]*>" + kTime + "Info : one</font><br>$")
                        .match(ReadFile(path + ".moved"))
                        .hasMatch())
            << c.name << ": " << ReadFile(path + ".moved").toStdString();
    }
}

TEST_F(VelLogTest, SetColorWritesLowerCaseHex)
{
    log.SetColor(VelLog::Info, VelLog::Color{12, 219, 12});
    log.SetColor(VelLog::Warning, VelLog::Color{135, 205, 222});
    log.SetColor(VelLog::Error, VelLog::Color{255, 85, 85});
    // Values below 16 need a leading zero to keep two digits each: 0, 1 and 10 become 00, 01 and
    // 0a.
    log.SetColor(VelLog::Debug, VelLog::Color{0, 1, 10});
    EXPECT_EQ(log.getColor(VelLog::Info), QString("#0cdb0c"));
    EXPECT_EQ(log.getColor(VelLog::Warning), QString("#87cdde"));
    EXPECT_EQ(log.getColor(VelLog::Error), QString("#ff5555"));
    EXPECT_EQ(log.getColor(VelLog::Debug), QString("#00010a"));
    log.Log("green", VelLog::Info);
    EXPECT_TRUE(ReadFile(path).startsWith("<font color=\"#0cdb0c\">"));
}

// The console and the text file show a line as a browser renders the HTML line.
TEST(VelLogPlainText, RendersTheHtmlLineAsABrowserShowsIt)
{
    // A run of white space becomes one blank and vanishes at the start, yet one blank stays at the
    // end. Non-breaking spaces are kept one by one, while blanks written as &#32; collapse like
    // typed ones. Numbers may be decimal or hexadecimal: &#65; is A and &#x42; is 66, thus B. An
    // entity that is unknown, has bad digits or lacks its semicolon stays as written.
    const struct
    {
        const char* html;
        const char* plain;
    } cases[] = {
        {"<font color=\"red\">May 3 - Info : a  b</font>", "May 3 - Info : a b"},
        {"  lead", "lead"},
        {"tail  ", "tail "},
        {"a \t\r\n b", "a b"},
        {"a&nbsp;&nbsp;b", "a  b"},
        {"&nbsp; a", "  a"},
        {"&lt;b&gt; &amp; &quot;&apos;", "<b> & \"'"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"&#32;&#32;x", "x"},
        {"a &b; &; &#; &#x; &#1x; & c", "a &b; &; &#; &#x; &#1x; & c"},
        {"a&ltb", "a&ltb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelLog::HtmlToPlainText(QString::fromUtf8(c.html)), QString::fromUtf8(c.plain)) << c.html;
}

TEST_F(VelLogTest, FileNameFromPathAndFormat)
{
    // An ending that suits the format is kept, .html or .htm for Html and .txt or .log for Text;
    // others give way to .html or .log. With several dots, all after the first goes: a.b.html
    // becomes a.html.
    const QString dir = appFolder + "/names";
    const struct
    {
        const char* given;
        VelLog::Format format;
        const char* derived;
    } cases[] = {
        {"/a.html", VelLog::Html, "/a.html"}, {"/a.htm", VelLog::Html, "/a.htm"},
        {"/a.dat", VelLog::Html, "/a.html"},  {"/a.dat", VelLog::Text, "/a.log"},
        {"/a.txt", VelLog::Text, "/a.txt"},   {"/a.log", VelLog::Text, "/a.log"},
        {"/a.txt", VelLog::Html, "/a.html"},  {"/a.b.html", VelLog::Html, "/a.html"},
        {"/a", VelLog::Text, "/a.log"},
    };
    for (const auto& c : cases) {
        VelLog l(nullptr);
        // The name is derived even with the file switched off, so these cases need not write
        // anything.
        l.SetFile(false, dir + c.given, false, c.format);
        EXPECT_EQ(l.getFilePath(), dir + c.derived) << c.given;
    }
}

TEST_F(VelLogTest, TextFormatWritesPlainLines)
{
    // Nothing in the test creates the "plain" folder, so the log has to make it.
    const QString textPath = appFolder + "/plain/run.txt";
    VelLog l(nullptr);
    l.SetFile(true, textPath, false, VelLog::Text);
    l.Log("a<b>\tc", VelLog::Error);
    // No font tag and no entities here, and a newline in place of "<br>"; the tab still becomes
    // three blanks, as in the HTML file.
    const QRegularExpression re("^" + kTime + "Error : a<b>   c\n$");
    EXPECT_TRUE(re.match(ReadFile(textPath)).hasMatch()) << ReadFile(textPath).toStdString();
}

TEST_F(VelLogTest, RotationKeepsFiveGenerations)
{
    // Six runs after the first: the file of each run moves down one place and
    // the oldest generation drops out.
    for (int run = 1; run <= 7; ++run) {
        // A new log object for each pass acts as a new run of the program; it is destroyed at the
        // end of the pass.
        CapturingLog l;
        l.SetFile(true, path, true, VelLog::Html);
        // SetFile has moved the old file away by now, and the new one does not exist before the
        // first message.
        EXPECT_FALSE(QFile::exists(path)) << run;
        l.Log(QString("run %1").arg(run));
    }
    EXPECT_TRUE(ReadFile(path).contains("run 7"));
    // After run 7, generation 1 holds run 6 and generation 5 holds run 2; run 1 has dropped out.
    for (int gen = 1; gen <= 5; ++gen) {
        EXPECT_TRUE(ReadFile(QString("%1.%2").arg(path).arg(gen)).contains(QString("run %1").arg(7 - gen)))
            << gen;
    }
    EXPECT_FALSE(QFile::exists(path + ".6"));
}

TEST_F(VelLogTest, RotationWithoutOlderGenerationsOnlyMovesTheFile)
{
    log.Log("first");
    CapturingLog again;
    again.SetFile(true, path, true, VelLog::Html);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(ReadFile(path + ".1").contains("first"));
    // With no .1 there beforehand, nothing may move on to .2.
    EXPECT_FALSE(QFile::exists(path + ".2"));
}

TEST_F(VelLogTest, WithoutRotationANewNameStartsEmptyAndTheSameNameAppends)
{
    log.Log("kept");
    log.SetFile(true, path, false, VelLog::Html);
    log.Log("more");
    EXPECT_EQ(FileLines().size(), 2);

    // Whether a name is new depends on the log object, not on the disk: the log above was given
    // the same path again and kept the file, while this one gets it for the first time and clears
    // it.
    VelLog other(nullptr);
    other.SetFile(true, path, false, VelLog::Html);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(VelLogTest, DeletedFileIsCreatedAgainAndDisabledFileIsNotWritten)
{
    log.Log("one");
    QFile::remove(path);
    log.Log("two");
    // Only "two" is left, as "one" went with the deleted file.
    EXPECT_EQ(FileLines().size(), 1);
    log.SetFile(false, path, false, VelLog::Html);
    log.Log("three");
    // Still the one line: switching the file off neither writes "three" nor clears what is there.
    EXPECT_EQ(FileLines().size(), 1);
}

// Stands at the top of the chain. The SIGNAL strings below find Log by its written parameter
// types, so a change of the signature here must be made there too. Because Q_OBJECT is used in a
// .cpp file, the .moc include at the end is needed.
class Parent : public QObject
{
    Q_OBJECT
signals:
    void Log(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);
};

TEST(LoggingQObject, ForwardsUpTheParentChain)
{
    Parent root;
    QSignalSpy spy(&root, SIGNAL(Log(QString, VelLog::MessageType, bool)));
    LoggingQObject middle(&root);
    LoggingQObject leaf(&middle);
    emit leaf.Log("short");
    emit leaf.Log("typed", VelLog::Warning);
    emit leaf.Log("full", VelLog::CriticalError, true);
    // Three emits, three arrivals: the way through middle neither drops nor doubles a message. The
    // arguments left out travel as their defaults, Info and false.
    ASSERT_EQ(spy.size(), 3);
    EXPECT_EQ(spy[0][0].toString(), QString("short"));
    EXPECT_EQ(spy[0][1].value<VelLog::MessageType>(), VelLog::Info);
    EXPECT_FALSE(spy[0][2].toBool());
    EXPECT_EQ(spy[1][1].value<VelLog::MessageType>(), VelLog::Warning);
    EXPECT_EQ(spy[2][1].value<VelLog::MessageType>(), VelLog::CriticalError);
    EXPECT_TRUE(spy[2][2].toBool());

    // Without a parent there is nobody to pass the message to, but the signal itself is still
    // emitted and the earlier root sees nothing of it.
    LoggingQObject orphan;
    QSignalSpy orphanSpy(&orphan, SIGNAL(Log(QString, VelLog::MessageType, bool)));
    emit orphan.Log("alone");
    EXPECT_EQ(orphanSpy.size(), 1);
    EXPECT_EQ(spy.size(), 3);
}

TEST(LoggingQObject, MessageFromAWorkerThreadArrivesOnTheParentsThread)
{
    Parent root;
    QThread* arrivedOn = nullptr;
    QObject::connect(&root, &Parent::Log, &root, [&arrivedOn] { arrivedOn = QThread::currentThread(); });
    QSignalSpy spy(&root, SIGNAL(Log(QString, VelLog::MessageType, bool)));
    LoggingQObject forwarder(&root);
    QThread worker;
    worker.start();
    // Objects moved to a worker thread have no parent; their owner connects them.
    LoggingQObject* remote = new LoggingQObject;
    QObject::connect(remote, SIGNAL(Log(QString, VelLog::MessageType, bool)), &forwarder,
                     SIGNAL(Log(QString, VelLog::MessageType, bool)));
    // The connection made before the move stays valid: an automatic connection chooses between a
    // direct and a queued call at each emission, and from here on the two ends live on different
    // threads.
    remote->moveToThread(&worker);
    // The function runs on the worker, where remote now lives, so the signal is emitted there and
    // the call to forwarder is queued for this thread.
    QMetaObject::invokeMethod(remote, [remote] { emit remote->Log("from worker", VelLog::Error); });
    // Waiting runs this thread's event loop, which delivers the queued message; it cannot have
    // arrived before, so the wait does not miss it.
    EXPECT_TRUE(spy.wait(5000));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toString(), QString("from worker"));
    EXPECT_EQ(spy[0][1].value<VelLog::MessageType>(), VelLog::Error);
    EXPECT_EQ(arrivedOn, QThread::currentThread());
    // The object is deleted on its own thread while that thread's event loop still runs. The
    // blocking call makes sure it is gone before quit.
    QMetaObject::invokeMethod(
        remote, [remote] { delete remote; }, Qt::BlockingQueuedConnection);
    // A QThread must not be destroyed while it runs, so the test waits for its end before worker
    // goes out of scope.
    worker.quit();
    worker.wait();
}

TEST(LoggingQObject, MadeOnAnotherThreadItLogsThroughItsParentWithoutBeingItsChild)
{
    Parent root;
    QSignalSpy spy(&root, SIGNAL(Log(QString, VelLog::MessageType, bool)));
    QObject* madeWithParent = nullptr;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // A QObject cannot be the child of one that lives on another thread, so the parent given
        // here serves only as the target of the messages.
        LoggingQObject task(&root);
        madeWithParent = task.parent();
        emit task.Log("from the pool", VelLog::CriticalError);
    }));
    worker->start();
    // This wait blocks without running the event loop, so the message stays queued, although task
    // is already destroyed, until spy.wait delivers it. It also makes madeWithParent, written by
    // the worker, ready to be read.
    ASSERT_TRUE(worker->wait(5000));
    EXPECT_EQ(madeWithParent, nullptr);
    EXPECT_TRUE(root.children().isEmpty());
    EXPECT_TRUE(spy.wait(5000));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toString(), QString("from the pool"));
}

} // namespace

#include "VelLogTest.moc"
