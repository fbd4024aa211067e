#include "base/LoggingQObject.h"

#include <QThread>

#include <mutex>

namespace {

QObject* ChildOf(QObject* parent)
{
    return parent && parent->thread() == QThread::currentThread() ? parent : nullptr;
}

} // namespace

LoggingQObject::LoggingQObject(QObject* parent) : QObject(ChildOf(parent))
{
    RegisterLogTypes();
    // String form on purpose: the parent may be any object that declares the same signal, not
    // only another LoggingQObject. A parent without it is not a log parent.
    if (parent && parent->metaObject()->indexOfSignal("Log(QString,VelLog::MessageType,bool)") >= 0) {
        connect(this, SIGNAL(Log(QString, VelLog::MessageType, bool)), parent,
                SIGNAL(Log(QString, VelLog::MessageType, bool)));
    }
}

void LoggingQObject::LogResult(VelRes& res)
{
    if (!res.HasError())
        return;
    VelLog::MessageType type = VelLog::Info;
    bool showDialog = true;
    const QString text = res.ToString(true, &type, &showDialog);
    if (!text.isEmpty())
        emit Log(text, type, showDialog);
}

void LoggingQObject::RegisterLogTypes()
{
    static std::once_flag once;
    std::call_once(once, [] { qRegisterMetaType<VelLog::MessageType>("VelLog::MessageType"); });
}
