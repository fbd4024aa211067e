#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

// Reads what the program prints into output until it holds text, the program has ended or
// timeoutMs has passed; says whether the text came.
inline bool WaitForProcessOutput(QProcess& process, QString& output, const QString& text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!output.contains(text) && clock.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        output += QString::fromUtf8(process.readAll());
    }
    output += QString::fromUtf8(process.readAll());
    return output.contains(text);
}

// A program killed is gone, and its ports with it, only once it has been reaped: a loaded
// machine takes its time over the end of a large process.
inline void KillAndReap(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(60000);
}
