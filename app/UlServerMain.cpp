#include "app/UlServerMain.h"

#include "app/KarvoServer.h"
#include "app/internal/KsSignalNotifier.h"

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

// The server is deleted once the event loop has returned, never from here: the interrupt may
// come in a loop that the server turns inside one of its own steps (a capture port's stop),
// and the shut-down would then wait for the step it interrupted.
void OnInterrupt()
{
    interrupted = true;
    if (deleting)
        return;
    QCoreApplication::exit(1);
}

// Every client connection holds a descriptor, so the usual soft limit of 1024 open files
// would refuse clients long before the machine runs short: the server takes what the hard
// limit allows.
// Test settings of the environment, for tests that run the program beside other tests on one
// machine: the ports (KsPorts::kTestEnvironment) and the box's settings file (kBoxSettingsFile).
// Without them the program keeps its own ports and KsBoxCfg.ini next to the executable. False,
// with what is wrong in error, when the ports are not of their form.
constexpr const char* kBoxSettingsFile = "ULS_TEST_BOX_CFG";

bool TestSettings(KsPorts& ports, QString& boxSettingsFile, QString& error)
{
    if (qEnvironmentVariableIsSet(KsPorts::kTestEnvironment) &&
        !ports.Apply(qEnvironmentVariable(KsPorts::kTestEnvironment), error))
        return false;
    boxSettingsFile = qEnvironmentVariable(kBoxSettingsFile);
    return true;
}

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

    KsPorts ports;
    QString boxSettingsFile;
    QString error;
    if (!TestSettings(ports, boxSettingsFile, error)) {
        // As a failed start: the server object is never made.
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(-1);
    }
    server = new KarvoServer(true, nullptr, ports);
    server->setRunMode(runMode);
    server->setBoxSettingsFile(boxSettingsFile);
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
