#include "server/app/UlServerMain.h"

#include "server/app/KarvoServer.h"
#include "server/app/internal/KsSignalNotifier.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The process-wide server pointer: null while there is none.
KarvoServer* server = nullptr;
// Set while the server object is being deleted: its shut-down processes events, and an
// interrupt that arrives meanwhile must not delete it a second time.
bool deleting = false;
bool interrupted = false;

void DeleteServer()
{
    if (!server || deleting)
        return;
    deleting = true;
    delete server;
    server = nullptr;
    deleting = false;
}

void OnInterrupt()
{
    interrupted = true;
    if (deleting)
        return;
    DeleteServer();
    QCoreApplication::exit(1);
}

// Every client connection holds a descriptor, so the usual soft limit of 1024 open files
// would refuse clients long before the machine runs short: the server takes what the hard
// limit allows.
void RaiseOpenFileLimit()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int UlServerMain(int argc, char* argv[], int runMode)
{
    RaiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    // Both builds keep their files in the one application folder of UlServer.
    app.setApplicationName("UlServer");
    KsSignalNotifier notifier;
    QObject::connect(&notifier, &KsSignalNotifier::Interrupted, &app, OnInterrupt);

    server = new KarvoServer(true, nullptr);
    server->setRunMode(runMode);
    VelRes res = server->Start(true, true, true);

    // An interrupt during the start is handled once the start has returned.
    if (KsSignalNotifier::Pending()) {
        DeleteServer();
        return 1;
    }
    if (res.HasError()) {
        // Ends at once: neither the server object nor the application is destroyed.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(-1);
    }

    const int code = app.exec();
    DeleteServer();
    return interrupted ? 1 : code;
}
