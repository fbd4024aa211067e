// Runs the real UlServer program with a temporary per-user data folder, on the test program's
// own ports.

#include "base/VelVersion.h"
#include "testsupport/NetTestSupport.h"
#include "testsupport/TestPorts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QString ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class UlServerEntryTest : public ::testing::Test
{
protected:
    // Starts the program, waits for the welcome line of this run (the file of
    // an earlier run has moved to generation 1 by then), stops the program
    // with a signal and returns the exit code.
    int RunOnce(int signal, bool earlierRun)
    {
        QProcess proc;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert(KsPorts::kTestEnvironment, nettest::TestPorts().ToText());
        proc.setProcessEnvironment(env);
        proc.start(ULSERVER_PATH, QStringList());
        EXPECT_TRUE(proc.waitForStarted(10000));
        QElapsedTimer timer;
        timer.start();
        while (
            !(ReadFile(LogPath()).contains("Welcome") && (!earlierRun || QFile::exists(LogPath() + ".1"))) &&
            timer.elapsed() < 20000) {
            QThread::msleep(10);
        }
        ::kill(static_cast<pid_t>(proc.processId()), signal);
        EXPECT_TRUE(proc.waitForFinished(20000));
        console = QString::fromLocal8Bit(proc.readAllStandardOutput());
        return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1000;
    }

    QString LogPath() const
    {
        return home.path() + "/data/UlServer/halvern/" + kVelVersion + "/log/KarvoManLog.html";
    }

    QTemporaryDir home;
    QString console;
};

TEST_F(UlServerEntryTest, WritesTheWelcomeLineAndEndsWithCodeOneOnSignal)
{
    EXPECT_EQ(RunOnce(SIGINT, false), 1);
    const QString log = ReadFile(LogPath());
    EXPECT_TRUE(log.startsWith("<font color=\"#0cdb0c\">")) << log.toStdString();
    const QString welcome =
        QString("Info : Welcome to KarvoMan v%1 (%2) for Client").arg(kVelVersion, kVelBuild);
    EXPECT_TRUE(log.contains(welcome + "</font><br>")) << log.toStdString();
    EXPECT_TRUE(console.contains(welcome + "\n")) << console.toStdString();

    EXPECT_EQ(RunOnce(SIGTERM, true), 1);
    EXPECT_TRUE(QFile::exists(LogPath() + ".1"));
    EXPECT_FALSE(QFile::exists(LogPath() + ".2"));
}

} // namespace
