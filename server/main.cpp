// UlServer program entry. For now it fills the error-code table, opens the
// log, writes the welcome line and runs the event loop until the operator
// stops it with Ctrl+C (or SIGTERM), which ends the process with exit code 1.

#include "base/VelBaseIcons.h"
#include "base/VelLog.h"
#include "server/KsAppFolder.h"
#include "server/KsErrorTable.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kProductName[] = "KarvoMan";
const char kVersion[] = "2.1.0";
const char kBuild[] = "241218";

// Written by the signal handler, read by the event loop: the only thing a
// handler may safely do is write to a descriptor.
int stopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char byte = 1;
    ssize_t written = ::write(stopPipe[0], &byte, 1);
    (void)written;
}

bool InstallStopHandler()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, stopPipe) != 0) {
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    VelBaseIcons::Register();
    if (!InstallStopHandler()) {
        return -1;
    }
    QSocketNotifier stopNotifier(stopPipe[1], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(1); });

    KsErrorTable::Table();

    VelLog log(nullptr);
    log.SetColor(VelLog::Info, QColor(12, 219, 12, 255));
    log.SetColor(VelLog::Warning, QColor(135, 205, 222, 255));
    log.SetColor(VelLog::Error, QColor(255, 85, 85, 255));
    log.SetColor(VelLog::CriticalError, QColor(255, 85, 85, 255));
    log.SetConsole(true);
    log.SetFile(true, KsAppFolder() + "/log/KarvoManLog.html", true, VelLog::Html);

    log.Log(QString("Welcome to %1 v%3 (%4) for Client\n")
                .arg(QString(kProductName), QString(kVersion), QString(kBuild)));

    const int code = app.exec();
    VelBaseIcons::Unregister();
    return code;
}
