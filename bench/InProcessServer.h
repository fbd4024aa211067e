#pragma once

// The real server in the benchmark's own process, as scripts/run-server.sh starts it: client
// mode, its log on (file and console), a simulated USB bus with one probe, the management
// port 5000. Its application folder, home and bus live in a temporary folder. The server's
// console goes into a file there, so that the figures on standard output stay readable:
// print them with Out().
//
// The server object and the Qt event loop live on the main thread; the benchmark's clients
// run on threads of their own (RunBeside).

#include "app/KarvoServer.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "resources/ProbeBundle.h"
#include "testsupport/NetTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace bench {

// The benchmark's standard output, kept before the server's console takes it over.
inline FILE*& OutFile()
{
    static FILE* out = stdout;
    return out;
}

inline FILE* Out()
{
    return OutFile();
}

// Latencies of calls in nanoseconds.
struct Latencies
{
    std::vector<double> ns;

    void Add(double value) { ns.push_back(value); }
    void Merge(const Latencies& other) { ns.insert(ns.end(), other.ns.begin(), other.ns.end()); }
    // q in [0, 1]; the nearest-rank value.
    double Quantile(double q)
    {
        if (ns.empty())
            return 0;
        std::sort(ns.begin(), ns.end());
        const size_t rank = size_t(q * double(ns.size() - 1) + 0.5);
        return ns[std::min(rank, ns.size() - 1)];
    }
    double Mean() const
    {
        double sum = 0;
        for (double v : ns)
            sum += v;
        return ns.empty() ? 0 : sum / double(ns.size());
    }
};

inline double NowNs()
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// A channel of its own connection: channels with equal arguments would share one.
inline std::shared_ptr<grpc::Channel> OwnChannel(int port)
{
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(),
                                     args);
}

class InProcessServer
{
public:
    // Before the application object exists: the environment the server reads at its start.
    InProcessServer()
    {
        root = std::make_unique<QTemporaryDir>();
        const QByteArray path = QFile::encodeName(root->path());
        setenv("HOME", path.constData(), 1);
        setenv("XDG_DATA_HOME", (path + "/data").constData(), 1);
        setenv("ULS_USB", "sim", 1);
        setenv("ULS_USB_SIM_DIR", (path + "/usb").constData(), 1);
        setenv("ULS_USB_SIM_PROBES", "1", 1);
        QDir().mkpath(root->path() + "/usb");
        const int kept = dup(STDOUT_FILENO);
        if (kept >= 0)
            OutFile() = fdopen(kept, "w");
        if (!std::freopen((path + "/console.txt").constData(), "w", stdout))
            OutFile() = stdout;
    }

    ~InProcessServer() { Stop(); }

    // On the main thread: takes the fixed-port lock, starts the server and waits until its
    // probe is up. False with the reason on Out() otherwise. Without logging the server writes
    // no log at all (for a comparison only: the program always logs).
    bool Start(int timeoutMs = 60000, bool logging = true)
    {
        portLock = std::make_unique<nettest::FixedPortLock>();
        if (!portLock->isLocked()) {
            std::fprintf(Out(), "the fixed-port lock was not free within %d s\n",
                         nettest::FixedPortLock::kWaitMs / 1000);
            return false;
        }
        ProbeBundle::Register();
        server = new KarvoServer(logging, nullptr);
        QObject::connect(server, &KarvoServer::Log, [this](QString text, VelLog::MessageType, bool) {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines << text;
            linesChanged.notify_all();
        });
        server->setRunMode(KarvoServer::kRunModeClient);
        VelRes res = server->Start(true, true, true);
        if (res.HasError()) {
            std::fprintf(Out(), "the server did not start: %s\n", qPrintable(res.ToString()));
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs && !Logged(QRegularExpression("System up and running\\.")))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!Logged(QRegularExpression("System up and running\\."))) {
            std::fprintf(Out(), "the server's probe did not come up within %d s\n", timeoutMs / 1000);
            return false;
        }
        return true;
    }

    void Stop()
    {
        delete server;
        server = nullptr;
        ProbeBundle::Unregister();
        portLock.reset();
    }

    KarvoServer* Server() const { return server; }
    QString Root() const { return root->path(); }

    bool Logged(const QRegularExpression& pattern)
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        return !lines.filter(pattern).isEmpty();
    }

    // From a thread other than the main one, while the main thread runs the event loop.
    bool WaitForLine(const QRegularExpression& pattern, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(linesMutex);
        return linesChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return !lines.filter(pattern).isEmpty(); });
    }

private:
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<nettest::FixedPortLock> portLock;
    KarvoServer* server = nullptr;
    std::mutex linesMutex; // guards lines
    std::condition_variable linesChanged;
    QStringList lines;
};

// Runs work on a thread of its own while this (the main) thread runs the event loop; the
// loop ends when the work has. Returns the work's code.
inline int RunBeside(QCoreApplication& app, const std::function<int()>& work)
{
    int code = 0;
    std::thread worker([&] {
        code = work();
        QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    return code;
}

} // namespace bench
