#include "resmgmt/RmCmdHandler.h"

#include "resmgmt/RmCmdShutDownApp.h"

#include <QCoreApplication>
#include <QTimer>

#include <limits>

void RmCmdHandler::Handle(VelCmd* cmd)
{
    if (!cmd || cmd->getHandled())
        return;
    if (cmd->getType() == RmCmdShutDownApp::kType) {
        auto* c = static_cast<RmCmdShutDownApp*>(cmd);
        const qint32 delay = c->getDelay();
        emit Log(QString("Received shut down command.\nThe application will shut down in %1 seconds...")
                     .arg(delay),
                 VelLog::Info, false);
        // A negative delay means at once; a huge one is capped at the longest timer. The
        // timer must live on the application's thread: this worker runs no event loop.
        const int ms = int(qMin<qint64>(qMax<qint64>(0, delay) * 1000, std::numeric_limits<int>::max()));
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [ms] { QTimer::singleShot(ms, QCoreApplication::instance(), &QCoreApplication::quit); },
                Qt::QueuedConnection);
        }
        cmd->setHandled(true);
    }
}
